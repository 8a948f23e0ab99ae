// Tests of the destination and filter dialog: its layout and first state, the
// date-range controls, the refusals of its commands, real conversions through
// it (compared with corvalis-cli convert), Stop, "<<Back" and the end of a run
// while the dialog goes away. Message boxes and the folder picker are answered
// by fakes, so nothing runs modally.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <future>
#include <memory>
#include <system_error>

#include "app/app.h"
#include "common/ole_date.h"
#include "convert/date_filter.h"
#include "convert/dialog/des_path_dialog.h"
#include "gui/fakes.h"
#include "source/log_file.h"
#include "source/main_dialog.h"
#include "source/pst_list_ctrl.h"
#include "ui/elided_label.h"
#include "ui/theme.h"
#include "ui/worker_host.h"

CQuenlorPST2EmlMsgProjApp theApp;

using corvalis::OleDate;
using corvalis::ui::MessageAnswer;
using corvalis::ui::MsgButtons;
using corvalis::ui::MsgIcon;
using corvalis::ui::MsgResult;

namespace {

const QString kCompleted = QStringLiteral("Conversion of selected pst files has been completed.");
// The box after a run in which one PST file could not be opened.
const QString kOneNotOpened = QStringLiteral(
    "Conversion of selected pst files has been completed with problems: 1 pst file(s) could not "
    "be opened, 0 item(s) could not be saved. The session log lists them.");
const QString kWaitForRun = QStringLiteral("Please wait for the running process.");
const QString kInvalidDest =
    QStringLiteral("Please select valid folder path to process conversion.");
const QString kBadOrder = QStringLiteral(
    "Please enter proper date time range. Start date time cannot be greater or equal to End date "
    "time.");
const QString kDuplicate = QStringLiteral(
    "Selected time range is already present in the list, please select another time range.");

QString CorpusPst(const char* name) {
    return QDir::cleanPath(QStringLiteral(CORVALIS_CORPUS_PST "/") + QString::fromLatin1(name));
}

// A listed PST's path as the run shows it: whole and with "\" on Windows.
QString Shown(const QString& path) {
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
#else
    return path;
#endif
}

MessageAnswer Yes() {
    MessageAnswer a;
    a.result = MsgResult::Yes;
    return a;
}

int Field(const QDate& d, QDateTimeEdit::Section s) {
    return s == QDateTimeEdit::YearSection    ? d.year()
           : s == QDateTimeEdit::MonthSection ? d.month()
                                              : d.day();
}

// Sets `date` in a picker as a user does with the keyboard: a click into it,
// then for each field (year, month, day, whatever their order on screen) Home,
// Tab to the field and Up or Down until it reads the wanted value.
void PickDate(QDateTimeEdit* picker, const QDate& date) {
    QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(5, picker->height() / 2));
    for (auto section :
         {QDateTimeEdit::YearSection, QDateTimeEdit::MonthSection, QDateTimeEdit::DaySection}) {
        QTest::keyClick(picker, Qt::Key_Home);
        for (int i = 0; picker->currentSection() != section && i < picker->sectionCount(); ++i)
            QTest::keyClick(picker, Qt::Key_Tab);
        for (int guard = 0; guard < 400 && Field(picker->date(), section) != Field(date, section);
             ++guard)
            QTest::keyClick(picker, Field(date, section) > Field(picker->date(), section)
                                        ? Qt::Key_Up
                                        : Qt::Key_Down);
    }
    if (picker->date() != date) qFatal("the picker did not take %s", qPrintable(date.toString()));
}

// Relative path -> bytes of every file below `root`.
QMap<QString, QByteArray> Tree(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            files.insert(QDir(root).relativeFilePath(path), f.readAll());
    }
    return files;
}

QStringList Dirs(const QString& root) {
    QStringList dirs;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) dirs << QDir(root).relativeFilePath(it.next());
    dirs.sort();
    return dirs;
}

// By their names alone: a run may be writing them (Windows refuses a writer
// a file someone else has open).
int MsgCount(const QString& root) {
    int n = 0;
    QDirIterator it(root, {QStringLiteral("*.msg")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    for (; it.hasNext(); it.next()) ++n;
    return n;
}

// A UTF-16LE log as text.
QString ReadLog(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    QString text;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text += QChar(char16_t(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8)));
    return text;
}

}  // namespace

class GuiConvertTests : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pageHasTemplateLayoutTextsAndFirstState();
    void nextHidesMainDialogAndBackShowsItAgainWithAFreshPage();
    void backShowsAMinimisedMainPageRestoredAndActive();
    void mainDialogsModalLoopOutlivesNextAndBack();
    void modeSwitchesEmptyTheRangeListAndItsView();
    void clearingTheCheckBoxOnlyDisablesTheDateControls();
    void addRefusesBadOrderAndDuplicateDays_data();
    void addRefusesBadOrderAndDuplicateDays();
    void typedWholeDateIsTakenOrRefused_data();
    void typedWholeDateIsTakenOrRefused();
    void manualRangesTakeWholeDays_data();
    void manualRangesTakeWholeDays();
    void removeMessagesAndSelection();
    void removeTakesTheSelectedRowsOnly_data();
    void removeTakesTheSelectedRowsOnly();
    void commandsRefuseWhileRunning_data();
    void commandsRefuseWhileRunning();
    void closeAsksAndQuitsOnlyOnYes();
    void helpWorksDuringRunAndKeysDoNothing();
    void destinationCheck_data();
    void destinationCheck();
    void browseTakesOnlyExistingFolders();
    void predefinedPeriodIsComputedAtTheClick();
    void emptyPstListRunEndsAtOnceAndRestoresControls();
    void runSwitchesControlsForBothCheckBoxStates_data();
    void runSwitchesControlsForBothCheckBoxStates();
    void longStatusTextIsCutInTheMiddleOnOneLine();
    void tabMovesOnFromBothListsKeepingTheirSelection();
    void listsShowWhatMattersWithoutAScrollBar();
    void conversionMatchesCommandLine();
    void filterAppliesOnlyWhileSelectDateRangeIsTicked();
    void runNeverWaitsForTheGuiThread();
    void stoppedRunSaysItWasStoppedAndHowFarItGot();
    void stopQuestionClosesWhenItsRunEnds();
    void stopAnsweredAfterItsRunEndedDoesNothing();
    void namesDifferingInLetterCaseAreBothConverted();
    void timerAnimatesProgressWithinItsRange_data();
    void timerAnimatesProgressWithinItsRange();
    void threadThatCannotStartLeavesDialogUsable();
    void destroyingPageDuringARunStopsItAndShowsNothing();
    void destroyingPageFromTheRunsOwnMessageBoxDoesNotHang();

  private:
    // A main dialog listing `psts`, and its page opened by "Next>>".
    CQuenlorDesPathDlg* OpenPage(const QStringList& psts);
    CQuenlorDesPathDlg* FindPage() const;
    QString MakeDir(const QString& name);
    // Starts a conversion to `dest` and waits for its end.
    void Convert(CQuenlorDesPathDlg* page, const QString& dest);
    // Picks both days with the keyboard and clicks "Add".
    void AddRange(CQuenlorDesPathDlg* page, const QDate& start, const QDate& end);
    QList<QWidget*> FilterControls(CQuenlorDesPathDlg* page) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CQuenlorPST2EmlMsgProjDlg> m_main;
    FakeMessageBoxes m_boxes;
    FakeFileDialogs m_files;
    int m_quits = 0;
};

void GuiConvertTests::initTestCase() {
    corvalis::ui::ApplyTheme(*qobject_cast<QApplication*>(qApp));
    corvalis::ui::SetMessageBoxes(&m_boxes);
    corvalis::ui::SetFileDialogs(&m_files);
    theApp.SetQuitHandler([this] { ++m_quits; });
    CQuenlorPST2EmlMsgProjDlg::SetDestinationPageOpener(&CQuenlorDesPathDlg::OpenFrom);
}

void GuiConvertTests::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    theApp.SetExecutableFolder(m_dir->path());
    theApp.SetProcessRunning(0);
    m_boxes = FakeMessageBoxes();
    m_files = FakeFileDialogs();
    m_quits = 0;
}

void GuiConvertTests::cleanup() {
    if (CQuenlorDesPathDlg* page = FindPage()) page->WaitForWorker();
    m_main.reset();
    CloseLogFile();
    theApp.SetProcessRunning(0);
    corvalis::ui::WorkerHost::SetThreadStarter(nullptr);
}

CQuenlorDesPathDlg* GuiConvertTests::OpenPage(const QStringList& psts) {
    m_main = std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
    for (const QString& p : psts) m_main->m_lstFiles->InsertItem(m_main->m_lstFiles->rowCount(), p);
    m_main->show();
    m_main->m_btnNext->click();
    CQuenlorDesPathDlg* page = FindPage();
    if (!page) qFatal("\"Next>>\" opened no destination page");
    return page;
}

CQuenlorDesPathDlg* GuiConvertTests::FindPage() const {
    if (!m_main) return nullptr;
    // A page closed with "<<Back" may wait for its deferred deletion: skip it.
    for (CQuenlorDesPathDlg* page :
         m_main->findChildren<CQuenlorDesPathDlg*>(QString(), Qt::FindDirectChildrenOnly))
        if (page->isVisible()) return page;
    return nullptr;
}

QString GuiConvertTests::MakeDir(const QString& name) {
    const QString path = m_dir->filePath(name);
    QDir().mkpath(path);
    return path;
}

void GuiConvertTests::Convert(CQuenlorDesPathDlg* page, const QString& dest) {
    page->m_edtDestPath->setText(dest);
    page->m_btnConvert->click();
    page->WaitForWorker();
}

void GuiConvertTests::AddRange(CQuenlorDesPathDlg* page, const QDate& start, const QDate& end) {
    if (!page->isVisible()) page->show();
    PickDate(page->m_dtpStart, start);
    PickDate(page->m_dtpEnd, end);
    QTest::mouseClick(page->m_btnAdd, Qt::LeftButton);
}

QList<QWidget*> GuiConvertTests::FilterControls(CQuenlorDesPathDlg* page) const {
    return {page->m_radPredefined, page->m_cmbPeriod, page->m_radManual, page->m_dtpStart,
            page->m_dtpEnd,        page->m_btnAdd,    page->m_btnRemove, page->m_lstRanges};
}

// ---------------------------------------------------------------- layout, first state

void GuiConvertTests::pageHasTemplateLayoutTextsAndFirstState() {
    // Left over from an earlier page: the new page starts with an empty list.
    theApp.m_dateRanges.push_back({OleDate(1.0), OleDate(2.0)});
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    QVERIFY(page);
    QVERIFY(page->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(page->size(), QSize(623, 517));
    QCOMPARE(page->windowTitle(), QStringLiteral("Corvalis"));
    QCOMPARE(page->Banner()->pixmap().size(), QSize(620, 80));

    // Template positions (dialog units to pixels, inside the one-pixel border).
    const struct {
        QWidget* w;
        QRect dlu;
    } places[] = {
        {page->m_edtDestPath, {15, 68, 357, 14}}, {page->m_btnBrowse, {378, 67, 18, 16}},
        {page->m_chkDateRange, {6, 93, 75, 10}},  {page->m_radPredefined, {16, 107, 88, 10}},
        {page->m_radManual, {16, 140, 104, 10}},  {page->m_dtpStart, {77, 154, 85, 15}},
        {page->m_dtpEnd, {209, 154, 85, 15}},     {page->m_lstRanges, {35, 173, 265, 72}},
        {page->m_btnAdd, {305, 177, 45, 16}},     {page->m_btnRemove, {305, 196, 45, 16}},
        {page->m_stcStatus, {12, 262, 349, 16}},  {page->m_progress, {6, 282, 347, 10}},
        {page->m_btnStop, {358, 278, 50, 16}},    {page->m_btnHelp, {5, 297, 50, 16}},
        {page->m_btnBack, {228, 297, 50, 16}},    {page->m_btnConvert, {283, 297, 70, 16}},
        {page->m_btnClose, {358, 297, 50, 16}},
    };
    for (const auto& p : places) {
        const QRect px =
            corvalis::ui::DluToPixels(p.dlu.x(), p.dlu.y(), p.dlu.width(), p.dlu.height())
                .translated(1, 1);
        // Titles of check and radio boxes may grow to the right so they are never cut.
        const bool title = qobject_cast<QCheckBox*>(p.w) || qobject_cast<QRadioButton*>(p.w);
        if (title) {
            QCOMPARE(p.w->pos(), px.topLeft());
            QCOMPARE(p.w->height(), px.height());
            QVERIFY(p.w->width() >= px.width());
            QVERIFY(p.w->width() >= p.w->sizeHint().width());
        } else {
            QCOMPARE(p.w->geometry(), px);
        }
    }

    const struct {
        QAbstractButton* b;
        const char* text;
        const char* tip;
    } buttons[] = {
        {page->m_btnBrowse, "...", ""},
        {page->m_chkDateRange, "Select Date Range", ""},
        {page->m_radPredefined, "Predefined time period", ""},
        {page->m_radManual, "Define time period manually", ""},
        {page->m_btnAdd, "Add", ""},
        {page->m_btnRemove, "Remove", ""},
        {page->m_btnStop, "Stop", "Stop adding the file(s) in the list..."},
        {page->m_btnHelp, "Help", ""},
        {page->m_btnBack, "<<Back", ""},
        {page->m_btnConvert, "Convert Files>>", ""},
        {page->m_btnClose, "Close", "Close the application"},
    };
    for (const auto& b : buttons) {
        QCOMPARE(b.b->text(), QString::fromLatin1(b.text));
        QCOMPARE(b.b->toolTip(), QString::fromLatin1(b.tip));
    }
    QCOMPARE(page->MinimizeButton()->toolTip(), QStringLiteral("Minimize the application"));
    QCOMPARE(page->CaptionCloseButton()->toolTip(), QStringLiteral("Close the application"));
    QStringList groupTitles;
    for (auto* g : page->findChildren<QGroupBox*>()) groupTitles << g->title();
    QVERIFY(groupTitles.contains(QStringLiteral("Select directory path to save output files")));
    QStringList labels;
    for (auto* l : page->findChildren<QLabel*>()) labels << l->text();
    QVERIFY(labels.contains(QStringLiteral("Start date :")));
    QVERIFY(labels.contains(QStringLiteral("End date :")));

    // The list view: two columns sharing its width (two of 200 pixels would be
    // a little wider), one row selectable at a time.
    QCOMPARE(page->m_lstRanges->columnCount(), 2);
    QCOMPARE(page->m_lstRanges->horizontalHeaderItem(0)->text(), QStringLiteral("Start Date Time"));
    QCOMPARE(page->m_lstRanges->horizontalHeaderItem(1)->text(), QStringLiteral("End Date Time"));
    QVERIFY(qAbs(page->m_lstRanges->columnWidth(0) - page->m_lstRanges->columnWidth(1)) <= 1);
    QCOMPARE(page->m_lstRanges->columnWidth(0) + page->m_lstRanges->columnWidth(1),
             page->m_lstRanges->viewport()->width());
    QCOMPARE(page->m_lstRanges->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(page->m_lstRanges->selectionBehavior(), QAbstractItemView::SelectRows);

    // The periods at positions 0..10, "All Time" selected.
    QCOMPARE(page->m_cmbPeriod->count(), 11);
    const char* periods[] = {"All Time",           "Last 1 week Items",  "Last 2 week Items",
                             "Last 3 week Items",  "Last 1 month Items", "Last 3 month Items",
                             "Last 6 month Items", "Last 9 month Items", "Last 1 Year Items",
                             "Last 2 Year Items",  "Last 3 Year Items"};
    for (int i = 0; i < 11; ++i)
        QCOMPARE(page->m_cmbPeriod->itemText(i), QString::fromLatin1(periods[i]));
    QCOMPARE(page->m_cmbPeriod->currentIndex(), 0);

    // First state.
    QVERIFY(page->m_edtDestPath->text().isEmpty());
    QVERIFY(page->m_edtDestPath->isEnabled());
    QVERIFY(!page->m_chkDateRange->isChecked());
    QVERIFY(page->m_chkDateRange->isEnabled());
    for (QWidget* w : FilterControls(page)) QVERIFY2(!w->isEnabled(), w->metaObject()->className());
    QVERIFY(page->m_radManual->isChecked());
    QVERIFY(!page->m_radPredefined->isChecked());
    QCOMPARE(page->m_lstRanges->rowCount(), 0);
    QVERIFY(theApp.m_dateRanges.empty());
    QVERIFY(page->m_btnStop->isHidden());
    QVERIFY(page->m_progress->isHidden());
    QCOMPARE(page->m_progress->value(), 0);
    QCOMPARE(page->m_dtpStart->date(), QDate::currentDate());
    QCOMPARE(page->m_dtpEnd->date(), QDate::currentDate());
    QVERIFY(page->m_strDestPath.isEmpty());
    QVERIFY(m_boxes.shown.empty());
}

void GuiConvertTests::nextHidesMainDialogAndBackShowsItAgainWithAFreshPage() {
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    QVERIFY(page);
    QCOMPARE(page->parentWidget(), m_main.get());
    QVERIFY(page->isVisible());
    QVERIFY(!m_main->isVisible());

    page->m_edtDestPath->setText(m_dir->path());
    page->m_chkDateRange->click();
    AddRange(page, QDate(2015, 3, 1), QDate(2015, 3, 5));
    QCOMPARE(theApp.m_dateRanges.size(), size_t(1));

    QPointer<CQuenlorDesPathDlg> old(page);
    page->m_btnBack->click();
    QVERIFY(m_main->isVisible());
    QVERIFY(!old || !old->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(old.isNull());  // the page released itself
    // The range list keeps its entries until the next page starts.
    QCOMPARE(theApp.m_dateRanges.size(), size_t(1));

    m_main->m_btnNext->click();
    CQuenlorDesPathDlg* fresh = FindPage();
    QVERIFY(fresh);
    QVERIFY(!m_main->isVisible());
    QVERIFY(fresh->m_edtDestPath->text().isEmpty());
    QVERIFY(!fresh->m_chkDateRange->isChecked());
    QCOMPARE(fresh->m_lstRanges->rowCount(), 0);
    QVERIFY(theApp.m_dateRanges.empty());
    QVERIFY(m_boxes.shown.empty());
}

void GuiConvertTests::backShowsAMinimisedMainPageRestoredAndActive() {
    m_main = std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
    m_main->m_lstFiles->InsertItem(0, QStringLiteral("/nowhere/a.pst"));
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    // Minimised once with its caption button: the page still says so when it
    // is next hidden for the destination page.
    QTest::mouseClick(m_main->MinimizeButton(), Qt::LeftButton);
    QVERIFY(m_main->isMinimized());
    QTest::mouseClick(m_main->m_btnNext, Qt::LeftButton);
    CQuenlorDesPathDlg* page = FindPage();
    QVERIFY(page);
    QVERIFY(!m_main->isVisible());

    QTest::mouseClick(page->m_btnBack, Qt::LeftButton);
    QVERIFY(m_main->isVisible());
    QVERIFY(!m_main->isMinimized());
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(m_main.get()));
}

void GuiConvertTests::mainDialogsModalLoopOutlivesNextAndBack() {
    // The program runs the main dialog modally: hiding it for the page must not
    // end that loop (and with it the program).
    m_main = std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
    m_main->m_lstFiles->InsertItem(0, QStringLiteral("/nowhere/a.pst"));
    // Each step runs from the loop's next round of events, after the one
    // before it.
    QStringList steps;
    QTimer::singleShot(0, this, [&] {
        m_main->m_btnNext->click();
        steps << QStringLiteral("next");
        QTimer::singleShot(0, this, [&] {
            CQuenlorDesPathDlg* page = FindPage();
            if (page && !m_main->isVisible()) steps << QStringLiteral("page shown");
            if (page) page->m_btnBack->click();
            QTimer::singleShot(0, this, [&] {
                if (m_main->isVisible()) steps << QStringLiteral("main shown");
                steps << QStringLiteral("done");
                // done() ends the loop of a shown dialog only (a hidden one's
                // goes on): shown first, so a step that failed ends the case
                // instead of holding it for ever.
                m_main->show();
                m_main->done(0);
            });
        });
    });
    m_main->exec();
    QCOMPARE(steps, (QStringList{QStringLiteral("next"), QStringLiteral("page shown"),
                                 QStringLiteral("main shown"), QStringLiteral("done")}));
}

// ---------------------------------------------------------------- the date filter's controls

void GuiConvertTests::modeSwitchesEmptyTheRangeListAndItsView() {
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    page->m_chkDateRange->click();
    QVERIFY(page->m_chkDateRange->isChecked());
    QVERIFY(page->m_radManual->isChecked());
    QVERIFY(!page->m_cmbPeriod->isEnabled());
    for (QWidget* w :
         QList<QWidget*>{page->m_radPredefined, page->m_radManual, page->m_dtpStart, page->m_dtpEnd,
                         page->m_btnAdd, page->m_btnRemove, page->m_lstRanges})
        QVERIFY(w->isEnabled());

    auto addTwo = [&] {
        AddRange(page, QDate(2015, 3, 1), QDate(2015, 3, 5));
        AddRange(page, QDate(2015, 4, 1), QDate(2015, 4, 5));
        QCOMPARE(theApp.m_dateRanges.size(), size_t(2));
        QCOMPARE(page->m_lstRanges->rowCount(), 2);
    };

    // The already checked manual button empties the list and its view.
    addTwo();
    page->m_radManual->click();
    QVERIFY(theApp.m_dateRanges.empty());
    QCOMPARE(page->m_lstRanges->rowCount(), 0);
    QVERIFY(page->m_radManual->isChecked());

    // The predefined mode: empty list, combo box on, manual controls off.
    addTwo();
    page->m_radPredefined->click();
    QVERIFY(theApp.m_dateRanges.empty());
    QCOMPARE(page->m_lstRanges->rowCount(), 0);
    QVERIFY(page->m_radPredefined->isChecked());
    QVERIFY(!page->m_radManual->isChecked());
    QVERIFY(page->m_cmbPeriod->isEnabled());
    for (QWidget* w : QList<QWidget*>{page->m_dtpStart, page->m_dtpEnd, page->m_btnAdd,
                                      page->m_btnRemove, page->m_lstRanges})
        QVERIFY(!w->isEnabled());

    // Back to the manual mode: "All Time" again, manual controls on.
    page->m_cmbPeriod->setCurrentIndex(5);
    page->m_radManual->click();
    QCOMPARE(page->m_cmbPeriod->currentIndex(), 0);
    QVERIFY(!page->m_cmbPeriod->isEnabled());
    QVERIFY(!page->m_radPredefined->isChecked());
    QVERIFY(page->m_btnAdd->isEnabled());
    QVERIFY(m_boxes.shown.empty());
}

void GuiConvertTests::clearingTheCheckBoxOnlyDisablesTheDateControls() {
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    page->m_chkDateRange->click();
    AddRange(page, QDate(2015, 3, 1), QDate(2015, 3, 5));

    page->m_chkDateRange->click();  // cleared
    for (QWidget* w : FilterControls(page)) QVERIFY(!w->isEnabled());
    QVERIFY(page->m_radManual->isChecked());
    QCOMPARE(theApp.m_dateRanges.size(), size_t(1));
    QCOMPARE(page->m_lstRanges->rowCount(), 1);

    // Ticking it again always starts over in the manual mode with no range.
    page->m_radPredefined->setChecked(true);
    page->m_chkDateRange->click();
    QVERIFY(page->m_radManual->isChecked());
    QVERIFY(theApp.m_dateRanges.empty());
    QCOMPARE(page->m_lstRanges->rowCount(), 0);
}

void GuiConvertTests::addRefusesBadOrderAndDuplicateDays_data() {
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<QString>("message");  // empty: added
    QTest::addColumn<QString>("startText");
    QTest::addColumn<QString>("endText");
    // Listed already: 1 March 2015 to 5 March 2015.
    QTest::newRow("one day") << QDate(2016, 2, 29) << QDate(2016, 2, 29) << QString()
                             << QStringLiteral("Monday, February 29, 2016")
                             << QStringLiteral("Monday, February 29, 2016");
    QTest::newRow("start day after end day")
        << QDate(2015, 5, 2) << QDate(2015, 5, 1) << kBadOrder << QString() << QString();
    QTest::newRow("start year after end year")
        << QDate(2016, 1, 1) << QDate(2015, 12, 31) << kBadOrder << QString() << QString();
    QTest::newRow("same days") << QDate(2015, 3, 1) << QDate(2015, 3, 5) << kDuplicate << QString()
                               << QString();
    QTest::newRow("overlapping") << QDate(2015, 3, 2) << QDate(2015, 3, 5) << QString()
                                 << QStringLiteral("Monday, March 02, 2015")
                                 << QStringLiteral("Thursday, March 05, 2015");
}

void GuiConvertTests::addRefusesBadOrderAndDuplicateDays() {
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(QString, message);
    QFETCH(QString, startText);
    QFETCH(QString, endText);
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    page->m_chkDateRange->click();
    AddRange(page, QDate(2015, 3, 1), QDate(2015, 3, 5));
    QCOMPARE(page->m_lstRanges->item(0, 0)->text(), QStringLiteral("Sunday, March 01, 2015"));
    QCOMPARE(page->m_lstRanges->item(0, 1)->text(), QStringLiteral("Thursday, March 05, 2015"));
    QVERIFY(m_boxes.shown.empty());

    AddRange(page, start, end);
    if (message.isEmpty()) {
        QVERIFY(m_boxes.shown.empty());
        QCOMPARE(page->m_lstRanges->rowCount(), 2);
        QCOMPARE(theApp.m_dateRanges.size(), size_t(2));
        QCOMPARE(page->m_lstRanges->item(1, 0)->text(), startText);
        QCOMPARE(page->m_lstRanges->item(1, 1)->text(), endText);
    } else {
        QCOMPARE(m_boxes.Texts(), QStringList{message});
        QCOMPARE(m_boxes.shown[0].request.icon, MsgIcon::Information);
        QCOMPARE(m_boxes.shown[0].request.caption, QStringLiteral("Corvalis"));
        QCOMPARE(page->m_lstRanges->rowCount(), 1);
        QCOMPARE(theApp.m_dateRanges.size(), size_t(1));
    }
    // Every listed range is made of whole days, whatever time the pickers hold.
    for (const auto& range : theApp.m_dateRanges) {
        QCOMPARE(range.dtStart.format("%H:%M:%S"), std::string("00:00:00"));
        QCOMPARE(range.dtEnd.format("%H:%M:%S"), std::string("23:59:59"));
    }
}

// Manual ranges over the corpus files dated in July 2012, days picked with the
// keyboard as a user does: each range takes every item of its days, the last
// day to its end.
void GuiConvertTests::manualRangesTakeWholeDays_data() {
    QTest::addColumn<QDate>("start");
    QTest::addColumn<QDate>("end");
    QTest::addColumn<int>("of23July");
    QTest::addColumn<int>("of24JulyAt1741");
    QTest::addColumn<int>("of24July");
    QTest::newRow("22 to 23 July") << QDate(2012, 7, 22) << QDate(2012, 7, 23) << 555 << 0 << 0;
    QTest::newRow("23 to 24 July") << QDate(2012, 7, 23) << QDate(2012, 7, 24) << 555 << 80 << 80;
    QTest::newRow("24 July alone") << QDate(2012, 7, 24) << QDate(2012, 7, 24) << 0 << 80 << 80;
}

void GuiConvertTests::manualRangesTakeWholeDays() {
    QFETCH(QDate, start);
    QFETCH(QDate, end);
    QFETCH(int, of23July);
    QFETCH(int, of24JulyAt1741);
    QFETCH(int, of24July);
    const QString corpus = QStringLiteral(CORVALIS_CORPUS_PST);
    if (!QFileInfo(corpus).isDir()) QSKIP("corpus PST files are not here");
    QStringList psts;
    for (const QFileInfo& f :
         QDir(corpus).entryInfoList({QStringLiteral("*.pst")}, QDir::Files, QDir::Name))
        psts << f.absoluteFilePath();
    CQuenlorDesPathDlg* page = OpenPage(psts);
    page->m_chkDateRange->click();
    AddRange(page, start, end);
    QCOMPARE(m_boxes.Texts(), QStringList{});
    const QString out = MakeDir(QStringLiteral("out"));
    Convert(page, out);

    // The file names carry each item's date.
    int dated23 = 0, dated24 = 0, dated24At1741 = 0, others = 0;
    for (const QString& path : Tree(out).keys()) {
        const QString name = QFileInfo(path).fileName();
        if (!name.endsWith(QStringLiteral(".msg"))) continue;
        if (name.startsWith(QStringLiteral("2012-07-23-")))
            ++dated23;
        else if (name.startsWith(QStringLiteral("2012-07-24-")))
            ++dated24;
        else
            ++others;
        if (name.startsWith(QStringLiteral("2012-07-24-17-41-"))) ++dated24At1741;
    }
    QCOMPARE(dated23, of23July);
    QCOMPARE(dated24At1741, of24JulyAt1741);
    QCOMPARE(dated24, of24July);
    QCOMPARE(others, 0);
}

void GuiConvertTests::removeMessagesAndSelection() {
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    page->m_chkDateRange->click();
    page->m_btnRemove->click();
    QCOMPARE(m_boxes.Texts(),
             QStringList{QStringLiteral("No item is present in the list to remove.")});

    AddRange(page, QDate(2015, 1, 1), QDate(2015, 1, 2));
    AddRange(page, QDate(2015, 2, 1), QDate(2015, 2, 2));
    AddRange(page, QDate(2015, 3, 1), QDate(2015, 3, 2));
    m_boxes.shown.clear();
    page->m_btnRemove->click();
    QCOMPARE(m_boxes.Texts(),
             QStringList{QStringLiteral("Please select item in the list to remove.")});
    QCOMPARE(theApp.m_dateRanges.size(), size_t(3));

    // A click on the middle row selects it; a click on the empty part below
    // the rows clears the selection, and "Remove" has nothing to take.
    m_boxes.shown.clear();
    page->show();
    QWidget* viewport = page->m_lstRanges->viewport();
    const QPoint middleRow =
        page->m_lstRanges->visualRect(page->m_lstRanges->model()->index(1, 0)).center();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, middleRow);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(5, viewport->height() - 3));
    page->m_btnRemove->click();
    QCOMPARE(m_boxes.Texts(),
             QStringList{QStringLiteral("Please select item in the list to remove.")});
    QCOMPARE(theApp.m_dateRanges.size(), size_t(3));
    m_boxes.shown.clear();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, middleRow);
    page->m_btnRemove->click();
    QVERIFY(m_boxes.shown.empty());
    QCOMPARE(page->m_lstRanges->rowCount(), 2);
    QCOMPARE(theApp.m_dateRanges.size(), size_t(2));
    QCOMPARE(page->m_lstRanges->item(1, 0)->text(), QStringLiteral("Sunday, March 01, 2015"));
    QCOMPARE(theApp.m_dateRanges[1].dtStart.format("%Y-%m-%d"), std::string("2015-03-01"));

    // After a removal no row is selected.
    page->m_btnRemove->click();
    QCOMPARE(m_boxes.Texts(),
             QStringList{QStringLiteral("Please select item in the list to remove.")});
    QCOMPARE(theApp.m_dateRanges.size(), size_t(2));
}

// Keyboard focus makes a list's first row current without selecting it:
// "Remove" then has nothing chosen to remove, on either page.
void GuiConvertTests::removeTakesTheSelectedRowsOnly_data() {
    QTest::addColumn<bool>("mainPage");
    QTest::addColumn<QString>("noSelection");
    QTest::newRow("main page") << true << QStringLiteral("No file(s) selected to remove.");
    QTest::newRow("destination page")
        << false << QStringLiteral("Please select item in the list to remove.");
}

void GuiConvertTests::removeTakesTheSelectedRowsOnly() {
    QFETCH(bool, mainPage);
    QFETCH(QString, noSelection);
    CQuenlorDesPathDlg* page = OpenPage(
        {m_dir->filePath(QStringLiteral("a.pst")), m_dir->filePath(QStringLiteral("b.pst"))});
    QWidget* window = page;
    QTableWidget* list = page->m_lstRanges;
    QPushButton* remove = page->m_btnRemove;
    if (mainPage) {
        QTest::mouseClick(page->m_btnBack, Qt::LeftButton);
        window = m_main.get();
        list = m_main->m_lstFiles;
        remove = m_main->m_btnRemove;
    } else {
        page->m_chkDateRange->click();
        AddRange(page, QDate(2015, 1, 1), QDate(2015, 1, 2));
        AddRange(page, QDate(2015, 2, 1), QDate(2015, 2, 2));
    }
    QCOMPARE(list->rowCount(), 2);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    for (int i = 0; i < 40 && QApplication::focusWidget() != list; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                        Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list));
    QCOMPARE(list->currentRow(), 0);

    m_boxes.shown.clear();
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(m_boxes.Texts(), QStringList{noSelection});
    QCOMPARE(list->rowCount(), 2);

    // A click on the second row selects it: that row goes.
    const QString first = list->item(0, 0)->text();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(1, 0)).center());
    m_boxes.shown.clear();
    QTest::mouseClick(remove, Qt::LeftButton);
    QVERIFY(m_boxes.shown.empty());
    QCOMPARE(list->rowCount(), 1);
    QCOMPARE(list->item(0, 0)->text(), first);
    if (!mainPage) QCOMPARE(theApp.m_dateRanges.size(), size_t(1));
}

// ---------------------------------------------------------------- refusals, Close

void GuiConvertTests::commandsRefuseWhileRunning_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");
    QTest::newRow("Convert Files>>") << "convert" << kWaitForRun;
    QTest::newRow("<<Back") << "back" << kWaitForRun;
    QTest::newRow("...") << "browse"
                         << QStringLiteral(
                                "Please wait while email converting process is in progress.");
    QTest::newRow("Close") << "close"
                           << QStringLiteral(
                                  "Please stop the running process to close the application.");
    QTest::newRow("caption close")
        << "caption" << QStringLiteral("Please stop the running process to close the application.");
}

void GuiConvertTests::commandsRefuseWhileRunning() {
    QFETCH(QString, command);
    QFETCH(QString, message);
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    page->m_edtDestPath->setText(m_dir->path());
    m_files.folder = MakeDir(QStringLiteral("other"));
    theApp.SetProcessRunning(1);  // as another run would leave it

    if (command == "convert") page->m_btnConvert->click();
    if (command == "back") page->m_btnBack->click();
    if (command == "browse") page->m_btnBrowse->click();
    if (command == "close") page->m_btnClose->click();
    if (command == "caption") page->CaptionCloseButton()->click();

    QCOMPARE(m_boxes.Texts(), QStringList{message});
    QCOMPARE(m_boxes.shown[0].request.buttons, MsgButtons::Ok);
    QVERIFY(!page->IsWorkerActive());
    QVERIFY(page->m_strDestPath.isEmpty());
    QVERIFY(page->isVisible());
    QVERIFY(!m_main->isVisible());
    QCOMPARE(m_quits, 0);
    QCOMPARE(theApp.IsProcessRunning(), 1);
    QCOMPARE(page->m_edtDestPath->text(), m_dir->path());
    // The buttons stay enabled during a run.
    for (QWidget* w : QList<QWidget*>{page->m_btnConvert, page->m_btnBack, page->m_btnBrowse,
                                      page->m_btnClose, page->m_btnStop})
        QVERIFY(w->isEnabled());
}

void GuiConvertTests::closeAsksAndQuitsOnlyOnYes() {
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    QVERIFY(IsLogFileOpen());
    page->m_btnClose->click();  // answered No
    QCOMPARE(m_boxes.Texts(), QStringList{QStringLiteral("Do you want to close the application?")});
    QCOMPARE(m_boxes.shown[0].request.icon, MsgIcon::Question);
    QCOMPARE(m_boxes.shown[0].request.buttons, MsgButtons::YesNo);
    QCOMPARE(m_quits, 0);
    QVERIFY(IsLogFileOpen());

    m_boxes.answers.push_back(Yes());
    page->CaptionCloseButton()->click();
    QCOMPARE(m_quits, 1);
    QVERIFY(!IsLogFileOpen());
}

void GuiConvertTests::helpWorksDuringRunAndKeysDoNothing() {
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    page->m_edtDestPath->setText(m_dir->path());
    // Enter does not press "Convert Files>>", Escape does not close the page.
    QTest::keyClick(page->m_edtDestPath, Qt::Key_Return);
    QTest::keyClick(page->m_edtDestPath, Qt::Key_Escape);
    QTest::keyClick(page, Qt::Key_Escape);
    QVERIFY(page->isVisible());
    QVERIFY(!page->IsWorkerActive());
    QVERIFY(m_boxes.shown.empty());

    // The Help menu's commands are not refused while a run is active.
    theApp.SetProcessRunning(1);
    QVERIFY(page->m_btnHelp->menu());
    page->OnBnClickedHelp(CQuenlorDesPathDlg::kCmdHelp);  // no help file beside the program
    QCOMPARE(m_boxes.Texts(),
             QStringList{
                 QStringLiteral("Corvalis help file not found, please re-install the software.")});
}

// ---------------------------------------------------------------- destination

void GuiConvertTests::destinationCheck_data() {
    QTest::addColumn<QString>("text");    // {dir} is the temporary folder
    QTest::addColumn<QString>("stored");  // empty: refused
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("nothing of that name") << "{dir}/missing"
                                          << "";
    // A file cannot take the output tree: refused like a missing folder.
    QTest::newRow("existing file") << "{dir}/file.txt"
                                   << "";
    QTest::newRow("folder") << "{dir}/out"
                            << "{dir}/out/";
    QTest::newRow("folder ending with a separator") << "{dir}/out/"
                                                    << "{dir}/out/";
    QTest::newRow("root") << "/"
                          << "/";
}

void GuiConvertTests::destinationCheck() {
    QFETCH(QString, text);
    QFETCH(QString, stored);
    MakeDir(QStringLiteral("out"));
    QFile file(m_dir->filePath(QStringLiteral("file.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    text.replace(QStringLiteral("{dir}"), m_dir->path());
    // Kept with the system's separators ("\" on Windows).
    stored = QDir::toNativeSeparators(stored.replace(QStringLiteral("{dir}"), m_dir->path()));

    // An empty PST list: an accepted destination starts a run that ends at once.
    m_main = std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
    auto* page = new CQuenlorDesPathDlg(m_main.get());
    page->show();
    page->m_strDestPath = QStringLiteral("left over");
    Convert(page, text);
    QCOMPARE(page->m_strDestPath, stored);
    if (stored.isEmpty()) {
        QCOMPARE(m_boxes.Texts(), QStringList{kInvalidDest});
        QVERIFY(!page->IsWorkerActive());
    } else {
        QCOMPARE(m_boxes.Texts(), QStringList{kCompleted});
    }
    QCOMPARE(theApp.IsProcessRunning(), 0);
}

void GuiConvertTests::browseTakesOnlyExistingFolders() {
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    const QString out = MakeDir(QStringLiteral("out"));
    page->m_edtDestPath->setText(QStringLiteral("typed"));

    m_files.folder = std::nullopt;  // cancelled
    page->m_btnBrowse->click();
    QCOMPARE(page->m_edtDestPath->text(), QStringLiteral("typed"));
    m_files.folder = m_dir->filePath(QStringLiteral("missing"));
    page->m_btnBrowse->click();
    QCOMPARE(page->m_edtDestPath->text(), QStringLiteral("typed"));
    m_files.folder = QStringLiteral("  ") + out + QStringLiteral(" \t");
    page->m_btnBrowse->click();
    QCOMPARE(page->m_edtDestPath->text(), out);
    QVERIFY(m_boxes.shown.empty());
}

void GuiConvertTests::predefinedPeriodIsComputedAtTheClick() {
    const QString out = MakeDir(QStringLiteral("out"));
    m_main = std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
    auto* page = new CQuenlorDesPathDlg(m_main.get());
    page->m_chkDateRange->click();
    page->m_radPredefined->click();
    for (int period : {4, 8, 0, 1}) {
        page->m_cmbPeriod->setCurrentIndex(period);
        const OleDate before = OleDate::nowLocal();
        Convert(page, out);
        const OleDate after = OleDate::nowLocal();
        if (period == 0) {
            QVERIFY(theApp.m_dateRanges.empty());
            continue;
        }
        QCOMPARE(theApp.m_dateRanges.size(), size_t(1));
        const auto& r = theApp.m_dateRanges[0];
        bool matches = false;
        for (const OleDate& now : {before, after}) {
            const auto expected = corvalis::convert::ComputePredefinedPeriod(period, now);
            if (expected && expected->dtStart == r.dtStart && expected->dtEnd == r.dtEnd)
                matches = true;
        }
        QVERIFY2(matches, qPrintable(QString::number(period)));
    }
    // The view shows no predefined period.
    QCOMPARE(page->m_lstRanges->rowCount(), 0);
}

// ---------------------------------------------------------------- runs

void GuiConvertTests::emptyPstListRunEndsAtOnceAndRestoresControls() {
    const QString out = MakeDir(QStringLiteral("out"));
    m_main = std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
    const QString logPath = QString::fromStdString(theApp.m_logFile.path());
    auto* page = new CQuenlorDesPathDlg(m_main.get());
    page->show();
    // While the completion box is up, the log already holds the whole run.
    QString logAtTheBox;
    m_boxes.onShow = [&](const corvalis::ui::MessageRequest&) { logAtTheBox = ReadLog(logPath); };
    Convert(page, out);
    QVERIFY(logAtTheBox.endsWith(QStringLiteral("\r\nConversion of pst files completed.\r\n")));
    QCOMPARE(m_boxes.Texts(), QStringList{kCompleted});
    QCOMPARE(m_boxes.shown[0].request.owner, page);
    QVERIFY(m_boxes.shown[0].onGuiThread);
    QVERIFY(page->m_btnStop->isHidden());
    QVERIFY(page->m_progress->isHidden());
    QVERIFY(page->m_edtDestPath->isEnabled());
    QVERIFY(page->m_chkDateRange->isEnabled());
    CloseLogFile();
    const QString log = ReadLog(logPath);
    QVERIFY(log.contains(QStringLiteral("Conversion process start for pst file at: ")));
    QVERIFY(log.endsWith(QStringLiteral("\r\nConversion of pst files completed.\r\n")));
    QVERIFY(Tree(out).isEmpty());
}

void GuiConvertTests::runSwitchesControlsForBothCheckBoxStates_data() {
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("predefined");
    QTest::newRow("cleared") << false << false;
    QTest::newRow("checked, manual") << true << false;
    QTest::newRow("checked, predefined") << true << true;
}

void GuiConvertTests::runSwitchesControlsForBothCheckBoxStates() {
    QFETCH(bool, checked);
    QFETCH(bool, predefined);
    if (!QFileInfo::exists(CorpusPst("emk__pstsdk__sample1.pst")))
        QSKIP("corpus PST files are not here");
    const QString out = MakeDir(QStringLiteral("out"));
    CQuenlorDesPathDlg* page = OpenPage({CorpusPst("emk__pstsdk__sample1.pst")});
    if (checked) page->m_chkDateRange->click();
    if (predefined) page->m_radPredefined->click();

    // What the controls are while the run moves the progress bar (after it
    // has switched them, before it restores them).
    struct Seen {
        bool taken = false, stopShown = false, barShown = false, destEnabled = true,
             checkEnabled = true;
        QList<bool> filters;
    } during;
    auto take = [&] {
        if (during.taken) return;
        during.taken = true;
        during.stopShown = page->m_btnStop->isVisible();
        during.barShown = page->m_progress->isVisible();
        during.destEnabled = page->m_edtDestPath->isEnabled();
        during.checkEnabled = page->m_chkDateRange->isEnabled();
        for (QWidget* w : FilterControls(page)) during.filters << w->isEnabled();
    };
    connect(page->m_progress, &QProgressBar::valueChanged, this, take);
    Convert(page, out);
    QVERIFY(during.taken);

    QVERIFY(during.stopShown);
    QVERIFY(during.barShown);
    QVERIFY(!during.destEnabled);
    QVERIFY(!during.checkEnabled);
    QCOMPARE(during.filters, QList<bool>(8, false));

    QCOMPARE(m_boxes.Texts(), QStringList{kCompleted});
    QVERIFY(!page->m_btnStop->isVisible());
    QVERIFY(!page->m_progress->isVisible());
    QVERIFY(page->m_edtDestPath->isEnabled());
    QVERIFY(page->m_chkDateRange->isEnabled());
    QCOMPARE(page->m_chkDateRange->isChecked(), checked);
    // Checked: every filter control of both modes comes back at once.
    for (QWidget* w : FilterControls(page)) QCOMPARE(w->isEnabled(), checked);
    QCOMPARE(page->m_radPredefined->isChecked(), predefined);
    // The status text keeps the last file's completion line.
    QCOMPARE(page->m_stcStatus->text(), Shown(CorpusPst("emk__pstsdk__sample1.pst")) +
                                            QStringLiteral(" File Processing completed."));
}

// The run's texts name the PST file: a long path is shown on the status
// label's one line, cut in its middle so both of its ends stay in sight.
// Tab in a list goes on to the next control of the page, as from any other
// control, and leaves the list's selection (what "Remove" takes) as it was.
void GuiConvertTests::tabMovesOnFromBothListsKeepingTheirSelection() {
    CQuenlorDesPathDlg* page =
        OpenPage({QStringLiteral("/nowhere/a.pst"), QStringLiteral("/nowhere/b.pst"),
                  QStringLiteral("/nowhere/c.pst")});
    QTest::mouseClick(page->m_chkDateRange, Qt::LeftButton);
    for (int day : {1, 5, 9}) AddRange(page, QDate(2015, 3, day), QDate(2015, 3, day + 2));
    QCOMPARE(page->m_lstRanges->rowCount(), 3);

    struct Step {
        QWidget* window;
        QTableWidget* list;
        QWidget* next;  // the control after the list in the page's tab order
    };
    auto check = [](const Step& s) {
        s.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(s.window));
        const QRect row0 = s.list->visualRect(s.list->model()->index(0, 0));
        QTest::mouseClick(s.list->viewport(), Qt::LeftButton, {}, row0.center());
        QCOMPARE(QApplication::focusWidget(), s.list);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), s.next);
        QCOMPARE(s.list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(s.list->selectionModel()->selectedRows().front().row(), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), s.list);
    };
    check({page, page->m_lstRanges, page->m_btnAdd});
    if (QTest::currentTestFailed()) return;
    // "Remove" takes the row the user chose, not one Tab went through.
    QTest::mouseClick(page->m_btnRemove, Qt::LeftButton);
    QCOMPARE(page->m_lstRanges->item(0, 0)->text(), QStringLiteral("Thursday, March 05, 2015"));

    QTest::mouseClick(page->m_btnBack, Qt::LeftButton);
    check({m_main.get(), m_main->m_lstFiles, m_main->m_btnHelp});
    QTest::mouseClick(m_main->m_btnRemove, Qt::LeftButton);
    QCOMPARE(m_main->m_lstFiles->GetAllPaths(),
             (QStringList{QStringLiteral("/nowhere/b.pst"), QStringLiteral("/nowhere/c.pst")}));
}

// A path too long for the PST list keeps its file name in sight (cut in the
// middle); the range list's days fit its columns with no scroll bar, also
// once enough rows for a vertical scroll bar are listed.
void GuiConvertTests::listsShowWhatMattersWithoutAScrollBar() {
#ifdef Q_OS_WIN
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
        QSKIP("no Windows fonts on the offscreen platform: the widths measured are not Windows'");
#endif
    const QString longPath = QStringLiteral("/srv/exports/") +
                             QStringLiteral("a folder with a long name/").repeated(5) +
                             QStringLiteral("Archive of the year 2012.pst");
    CQuenlorDesPathDlg* page = OpenPage({longPath});
    CPstListCtrl* list = m_main->m_lstFiles;
    QVERIFY(QFontMetrics(list->font()).horizontalAdvance(longPath) > list->columnWidth(0));
    QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(list->item(0, 0)->toolTip(), longPath);

    QTest::mouseClick(page->m_chkDateRange, Qt::LeftButton);
    // The widest day texts: a long weekday and the longest month.
    for (int row = 0; row < 7; ++row) {
        AddRange(page, QDate(2015, 9, 2 + row), QDate(2015, 9, 30));
        QCOMPARE(page->m_lstRanges->rowCount(), row + 1);
        QTest::qWait(0);
        QVERIFY2(!page->m_lstRanges->horizontalScrollBar()->isVisible(),
                 qPrintable(QStringLiteral("%1 rows").arg(row + 1)));
        const QFontMetrics fm(page->m_lstRanges->font());
        for (int column : {0, 1}) {
            const QString text = page->m_lstRanges->item(row, column)->text();
            QVERIFY2(fm.horizontalAdvance(text) + 8 <= page->m_lstRanges->columnWidth(column),
                     qPrintable(text));
        }
    }
    QVERIFY(page->m_lstRanges->verticalScrollBar()->isVisible());
}

void GuiConvertTests::typedWholeDateIsTakenOrRefused_data() {
    QTest::addColumn<QDate>("typedDate");    // typed in the picker's own format
    QTest::addColumn<QString>("typedText");  // typed as it stands (with no date above)
    QTest::addColumn<bool>("taken");
    QTest::newRow("two-digit day") << QDate(2012, 7, 24) << QString() << true;
    QTest::newRow("one-digit day") << QDate(2012, 7, 4) << QString() << true;
    QTest::newRow("another year and month") << QDate(1999, 12, 31) << QString() << true;
    QTest::newRow("day and month only") << QDate() << QStringLiteral("24 Jul") << false;
    QTest::newRow("no date at all") << QDate() << QStringLiteral("yesterday") << false;
    QTest::newRow("a day February lacks") << QDate() << QStringLiteral("31 Feb 2012") << false;
}

// With all of a picker's text selected, a whole date typed in its format is
// the picker's date when the picker is left (Tab, or a click on "Add");
// anything else is refused: while typed it shows in red, and the picker then
// shows the date it had before.
void GuiConvertTests::typedWholeDateIsTakenOrRefused() {
    QFETCH(QDate, typedDate);
    QFETCH(QString, typedText);
    QFETCH(bool, taken);
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    QTest::mouseClick(page->m_chkDateRange, Qt::LeftButton);
    const QDate before(2015, 3, 4);
    page->show();
    PickDate(page->m_dtpStart, before);
    PickDate(page->m_dtpEnd, QDate(2020, 1, 1));
    page->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(page));
    const QString format = page->m_dtpStart->displayFormat();
    const QString typed =
        typedDate.isValid() ? page->m_dtpStart->locale().toString(typedDate, format) : typedText;

    auto typeInto = [&](QDateTimeEdit* picker, const QString& text) {
        QTest::mouseClick(picker->findChild<QLineEdit*>(), Qt::LeftButton);
        QTest::keyClick(picker, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(picker, text);
    };
    typeInto(page->m_dtpStart, typed);
    const QLineEdit* edit = page->m_dtpStart->findChild<QLineEdit*>();
    QCOMPARE(edit->text(), typed);
    const bool red = edit->palette().color(QPalette::Text).red() > 200 &&
                     edit->palette().color(QPalette::Text).green() < 150;
    QCOMPARE(red, !taken);
    QTest::keyClick(page->m_dtpStart, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), page->m_dtpEnd);
    const QDate start = taken ? typedDate : before;
    QCOMPARE(page->m_dtpStart->date(), start);
    QCOMPARE(page->m_dtpStart->text(), page->m_dtpStart->locale().toString(start, format));

    // Typed into the end picker, then "Add" clicked at once: the range takes it.
    const QDate end(2020, 2, 9);
    typeInto(page->m_dtpEnd, page->m_dtpEnd->locale().toString(end, format));
    QTest::mouseClick(page->m_btnAdd, Qt::LeftButton);
    QCOMPARE(page->m_lstRanges->rowCount(), 1);
    QCOMPARE(page->m_lstRanges->item(0, 0)->text(),
             QString::fromStdU16String(corvalis::convert::FormatRangeDay(
                 OleDate::fromCivil(start.year(), start.month(), start.day()))));
    QCOMPARE(page->m_lstRanges->item(0, 1)->text(), QStringLiteral("Sunday, February 09, 2020"));
}

void GuiConvertTests::longStatusTextIsCutInTheMiddleOnOneLine() {
    const QString deep = MakeDir(QStringLiteral("a folder with a rather long name/").repeated(6));
    const QString pst = QDir(deep).filePath(QStringLiteral("Archive of the year 2012.pst"));
    if (QFileInfo::exists(CorpusPst("emk__pstsdk__sample1.pst")))
        QFile::copy(CorpusPst("emk__pstsdk__sample1.pst"), pst);
    CQuenlorDesPathDlg* page = OpenPage({pst});
    QStringList seen;  // what the label showed when each of the run's boxes came
    m_boxes.onShow = [&](const corvalis::ui::MessageRequest&) {
        const auto* label = page->m_stcStatus;
        const QString text = label->text();
        const QString painted = label->ElidedText(label->contentsRect().width());
        QVERIFY2(!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')),
                 qPrintable(text));
        QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(text) > label->width(),
                 qPrintable(text));
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(painted) <=
                label->contentsRect().width());
        QVERIFY2(painted.contains(QChar(0x2026)), qPrintable(painted));
        QCOMPARE(painted.left(8), text.left(8));
        QCOMPARE(painted.right(8), text.right(8));
        seen << painted;
    };
    Convert(page, MakeDir(QStringLiteral("out")));
    QCOMPARE(seen.size(), 1);
}

void GuiConvertTests::conversionMatchesCommandLine() {
    const char* names[] = {"emk__pstsdk__sample1.pst",
                           "hughbe__PstReader__2007_default_a1sellers.pst",
                           "hughbe__PstReader__four_nesting_levels.pst"};
    QStringList psts;
    for (const char* n : names) psts << CorpusPst(n);
    for (const QString& p : psts)
        if (!QFileInfo::exists(p)) QSKIP("corpus PST files are not here");
    // A damaged file among them: the run goes on with the next one.
    const QString broken = m_dir->filePath(QStringLiteral("broken.pst"));
    {
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a store");
    }
    psts.insert(1, broken);

    const QString guiOut = MakeDir(QStringLiteral("gui"));
    const QString cliOut = MakeDir(QStringLiteral("cli"));
    CQuenlorDesPathDlg* page = OpenPage(psts);
    const QString guiLog = QString::fromStdString(theApp.m_logFile.path());
    Convert(page, guiOut);
    QCOMPARE(m_boxes.Texts(), QStringList{kOneNotOpened});
    CloseLogFile();

    const QString cliLog = m_dir->filePath(QStringLiteral("cli-log.txt"));
    QProcess cli;
    cli.start(QStringLiteral(CORVALIS_CLI),
              QStringList{QStringLiteral("convert"), QStringLiteral("--dest"), cliOut,
                          QStringLiteral("--log"), cliLog,
                          // one file at a time, so its log lists the files in
                          // list order as the dialog's does
                          QStringLiteral("--jobs"), QStringLiteral("1")}
                  << psts);
    QVERIFY(cli.waitForFinished(120000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    // Both write the same load file rows, in the order their files ended.
    const auto loadRows = [](const QString& out) {
        QStringList rows;
        for (const QString& name : QDir(out + QStringLiteral("/.corvalis"))
                                       .entryList({QStringLiteral("items-*.csv")}, QDir::Files)) {
            QFile f(out + QStringLiteral("/.corvalis/") + name);
            if (f.open(QIODevice::ReadOnly))
                rows << QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
        }
        rows.sort();
        return rows;
    };
    const QStringList guiRows = loadRows(guiOut);
    QVERIFY(guiRows.size() > 10);
    QCOMPARE(guiRows, loadRows(cliOut));
    // The command line's record of the run, which the dialog does not keep.
    QVERIFY(QDir(cliOut + QStringLiteral("/.corvalis")).removeRecursively());
    QVERIFY(QDir(guiOut + QStringLiteral("/.corvalis")).removeRecursively());

    QCOMPARE(Dirs(guiOut), Dirs(cliOut));
    const auto guiTree = Tree(guiOut);
    const auto cliTree = Tree(cliOut);
    QCOMPARE(guiTree.keys(), cliTree.keys());
    QVERIFY(MsgCount(guiOut) > 10);
    for (const QString& key : guiTree.keys())
        QVERIFY2(guiTree[key] == cliTree[key], qPrintable(key));

    // The same log, but for the destination and the start time.
    auto normalised = [](QString log, const QString& dest) {
        log.replace(dest, QStringLiteral("{dest}"));
        static const QRegularExpression start(
            QStringLiteral("Conversion process start for pst file at: [^\r]*"));
        log.replace(start, QStringLiteral("Conversion process start for pst file at: {now}"));
        return log;
    };
    const QString gui = normalised(ReadLog(guiLog), QDir::toNativeSeparators(guiOut));
    const QString fromCli = normalised(ReadLog(cliLog), QDir::toNativeSeparators(cliOut));
    QVERIFY(gui.contains(QStringLiteral(" is saving.\r\n")));
    QCOMPARE(gui.split(QStringLiteral("\r\n")), fromCli.split(QStringLiteral("\r\n")));
}

void GuiConvertTests::filterAppliesOnlyWhileSelectDateRangeIsTicked() {
    const QString pst = CorpusPst("hughbe__PstReader__2007_default_a1sellers.pst");
    if (!QFileInfo::exists(pst)) QSKIP("corpus PST files are not here");
    CQuenlorDesPathDlg* page = OpenPage({pst});
    // A range no item of the file falls into.
    page->m_chkDateRange->click();
    AddRange(page, QDate(1990, 1, 1), QDate(1990, 1, 2));

    const QString filtered = MakeDir(QStringLiteral("filtered"));
    Convert(page, filtered);
    QCOMPARE(MsgCount(filtered), 0);
    QVERIFY(!Dirs(filtered).isEmpty());  // the folders with items are still made

    // Cleared, the box switches the filter off: every item is converted.
    page->m_chkDateRange->click();
    QCOMPARE(theApp.m_dateRanges.size(), size_t(1));
    const QString all = MakeDir(QStringLiteral("all"));
    Convert(page, all);
    QVERIFY(MsgCount(all) >= 17);
}

// The run never waits for the GUI thread: it ends while the GUI thread
// serves nothing, and what it told is shown afterwards, on the GUI thread,
// the items of a folder coalesced into far fewer calls than items.
void GuiConvertTests::runNeverWaitsForTheGuiThread() {
    const QString pst = CorpusPst("hughbe__PstReader__97_outlook_pass12345.pst");
    if (!QFileInfo::exists(pst)) QSKIP("corpus PST files are not here");
    CQuenlorDesPathDlg* page = OpenPage({pst});
    GuiCallCounter counter;
    qApp->installEventFilter(&counter);
    bool offThread = false;
    connect(page->m_progress, &QProgressBar::valueChanged, this,
            [&](int) { offThread = offThread || QThread::currentThread() != qApp->thread(); });
    page->m_edtDestPath->setText(MakeDir(QStringLiteral("out")));
    page->m_btnConvert->click();
    QElapsedTimer clock;
    clock.start();
    while (theApp.IsProcessRunning() != 0 && clock.elapsed() < 120000) QThread::msleep(5);
    QCOMPARE(theApp.IsProcessRunning(), 0);
    QVERIFY(m_boxes.Texts().isEmpty());  // nothing shown yet
    page->WaitForWorker();
    qApp->removeEventFilter(&counter);
    QVERIFY(!offThread);
    QCOMPARE(m_boxes.Texts(), QStringList{kCompleted});
    QVERIFY(page->m_btnStop->isHidden());
    QCOMPARE(counter.calls, 0);
    QVERIFY2(counter.queued > 0 && counter.queued < 294,
             qPrintable(QString::number(counter.queued)));
}

// `count` copies of a corpus PST in the test's folder, for a run long enough
// to be stopped part-way; none when the corpus is not here.
static QStringList CopiesOf(const QString& pst, const QString& folder, int count) {
    QStringList copies;
    if (!QFileInfo::exists(pst)) return copies;
    for (int i = 0; i < count; ++i) {
        const QString copy = folder + QStringLiteral("/copy%1.pst").arg(i, 2, 10, QLatin1Char('0'));
        QFile::copy(pst, copy);
        copies << copy;
    }
    return copies;
}

void GuiConvertTests::stoppedRunSaysItWasStoppedAndHowFarItGot() {
    const QStringList psts = CopiesOf(CorpusPst("hughbe__PstReader__97_outlook_pass12345.pst"),
                                      MakeDir(QStringLiteral("in")), 20);
    if (psts.isEmpty()) QSKIP("corpus PST files are not here");
    const QString out = MakeDir(QStringLiteral("out"));
    CQuenlorDesPathDlg* page = OpenPage(psts);
    const QString logPath = QString::fromStdString(theApp.m_logFile.path());
    page->m_edtDestPath->setText(out);
    page->m_btnConvert->click();
    // Stop is clicked a few items into the run (which goes on without the GUI
    // thread): No keeps the run going, Yes stops it after the item in hand.
    QElapsedTimer clock;
    clock.start();
    while (MsgCount(out) < 5 && clock.elapsed() < 120000) QThread::msleep(1);
    page->m_btnStop->click();
    const int runningAfterNo = theApp.IsProcessRunning();
    m_boxes.answers.push_back(Yes());
    page->m_btnStop->click();
    const int runningAfterYes = theApp.IsProcessRunning();
    QCOMPARE(m_boxes.Texts().mid(0, 2),
             (QStringList{QStringLiteral("Are you sure to stop the conversion of files?"),
                          QStringLiteral("Are you sure to stop the conversion of files?")}));
    QCOMPARE(m_boxes.shown[0].request.buttons, MsgButtons::YesNo);
    QCOMPARE(runningAfterNo, 1);
    QCOMPARE(runningAfterYes, 0);
    // "<<Back" right away: it lets the run finish and show its last events first.
    QPointer<CQuenlorDesPathDlg> guard(page);
    page->m_btnBack->click();
    QVERIFY(m_main->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(guard.isNull());

    CloseLogFile();
    const QString log = ReadLog(logPath);
    // The files before the one Stop came in were converted to their end; the
    // last one was never started, and not every item was saved.
    const int converted = int(log.count(QStringLiteral(" File Processing completed.\r\n"))) - 1;
    QVERIFY(converted >= 0 && converted < 19);
    QVERIFY(!log.contains(Shown(psts.last()) + QStringLiteral(" File is processing.")));
    const int saved = MsgCount(out);
    QVERIFY(saved < 294 * 20);
    QCOMPARE(int(log.count(QStringLiteral(" is saving.\r\n"))), saved);
    // The box and the log say the run was stopped, and after how many of the
    // listed files.
    const QString howFar =
        QStringLiteral("stopped after %1 of 20 pst file(s) were converted.").arg(converted);
    QCOMPARE(m_boxes.Texts().mid(2),
             QStringList{QStringLiteral("Conversion of selected pst files has been ") + howFar});
    QVERIFY2(
        log.endsWith(QStringLiteral(" File Processing completed.\r\n Conversion of pst files ") +
                     howFar + QStringLiteral("\r\n")),
        qPrintable(log.right(300)));
}

// The run ends by itself while its "Stop" question is up (nobody answers it):
// the question closes before the completion box comes, and stops nothing.
void GuiConvertTests::stopQuestionClosesWhenItsRunEnds() {
    const QString pst = CorpusPst("hughbe__PstReader__97_outlook_pass12345.pst");
    if (!QFileInfo::exists(pst)) QSKIP("corpus PST files are not here");
    corvalis::ui::SetMessageBoxes(nullptr);  // the real boxes, each with its own loop
    auto fakesBack = qScopeGuard([this] { corvalis::ui::SetMessageBoxes(&m_boxes); });
    const QString out = MakeDir(QStringLiteral("out"));
    CQuenlorDesPathDlg* page = OpenPage({pst});

    QPointer<QMessageBox> question;
    QString completion;
    bool questionUpUnderCompletion = false;
    // The run is held until the question is up (it waits for nothing of the
    // GUI's and could otherwise end before "Stop" is clicked).
    auto held = std::make_shared<std::promise<void>>();
    std::shared_future<void> go = held->get_future().share();
    corvalis::ui::WorkerHost::SetThreadStarter([go](std::function<void()> body) {
        return std::thread([go, body = std::move(body)] {
            go.wait();
            body();
        });
    });
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        if (box->text() == QStringLiteral("Are you sure to stop the conversion of files?")) {
            question = box;
            if (held) std::exchange(held, nullptr)->set_value();
            // Left up by a run that is over: answered, so that the test ends.
            if (!completion.isEmpty()) box->button(QMessageBox::No)->click();
        } else if (completion.isEmpty()) {
            completion = box->text();
            questionUpUnderCompletion = question && question->isVisible();
            box->button(QMessageBox::Ok)->click();
        }
    });
    watch.start(10);
    page->m_edtDestPath->setText(out);
    page->m_btnConvert->click();
    // The held run has not shown its controls yet: Stop is pressed as a
    // keyboard user would (returns once the question has gone).
    page->m_btnStop->click();
    QVERIFY(question.isNull() || !question->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!completion.isEmpty(), 60000);
    QCOMPARE(completion, kCompleted);
    QVERIFY(!questionUpUnderCompletion);
    page->WaitForWorker();
    QCOMPARE(theApp.IsProcessRunning(), 0);
}

// The run asked about ends while the question is up (its completion box comes
// first) and another one starts: "Yes" then stops nothing.
void GuiConvertTests::stopAnsweredAfterItsRunEndedDoesNothing() {
    const QString out = MakeDir(QStringLiteral("out"));
    CQuenlorDesPathDlg* page = OpenPage({m_dir->filePath(QStringLiteral("none.pst"))});
    int runningAfterYes = -1;
    bool firstRunEnded = false;
    // The first run is held until the question is up (it waits for nothing
    // of the GUI's and could otherwise end before "Stop" is clicked).
    auto held = std::make_shared<std::promise<void>>();
    std::shared_future<void> go = held->get_future().share();
    std::promise<void> secondHeld;
    std::shared_future<void> second = secondHeld.get_future().share();
    corvalis::ui::WorkerHost::SetThreadStarter([go](std::function<void()> body) {
        return std::thread([go, body = std::move(body)] {
            go.wait();
            body();
        });
    });
    m_boxes.onShow = [&](const corvalis::ui::MessageRequest& r) {
        if (r.buttons != MsgButtons::YesNo) return;
        // The first run ends meanwhile: its completion box comes on top.
        if (held) std::exchange(held, nullptr)->set_value();
        QTRY_VERIFY_WITH_TIMEOUT(m_boxes.Texts().contains(kOneNotOpened), 30000);
        firstRunEnded = theApp.IsProcessRunning() == 0;
        // The second run is held too, so that it is surely still going when
        // the answer comes (on a busy machine it could otherwise be over).
        corvalis::ui::WorkerHost::SetThreadStarter([second](std::function<void()> body) {
            return std::thread([second, body = std::move(body)] {
                second.wait();
                body();
            });
        });
        QTest::mouseClick(page->m_btnConvert, Qt::LeftButton);
        m_boxes.answers = {Yes()};
    };
    page->m_edtDestPath->setText(out);
    QTest::mouseClick(page->m_btnConvert, Qt::LeftButton);
    QTest::mouseClick(page->m_btnStop, Qt::LeftButton);
    runningAfterYes = theApp.IsProcessRunning();
    secondHeld.set_value();
    QVERIFY(firstRunEnded);
    QCOMPARE(runningAfterYes, 1);
    page->WaitForWorker();
    QCOMPARE(m_boxes.Texts(),
             (QStringList{QStringLiteral("Are you sure to stop the conversion of files?"),
                          kOneNotOpened, kOneNotOpened}));
}

// A.pst and a.pst in one folder are two files: the search lists both, the
// page converts both, each into its own folder, and the log says so.
void GuiConvertTests::namesDifferingInLetterCaseAreBothConverted() {
    const QString good = CorpusPst("hughbe__PstReader__four_nesting_levels.pst");  // one item
    if (!QFileInfo::exists(good)) QSKIP("corpus PST files are not here");
    const QString in = MakeDir(QStringLiteral("in"));
    const QString dest = MakeDir(QStringLiteral("out"));
    // Windows names ignore letter case: there the second file sits a level
    // below, and its output folder must still be one of its own.
    const QStringList names{QStringLiteral("A.pst"),
#ifdef Q_OS_WIN
                            QStringLiteral("sub/a.pst")
#else
                            QStringLiteral("a.pst")
#endif
    };
    MakeDir(QStringLiteral("in/sub"));
    for (const QString& name : names) QVERIFY(QFile::copy(good, in + QLatin1Char('/') + name));

    // The files come in through "Search files", as a user gathers them.
    m_main = std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
    m_main->show();
    m_files.folder = in;
    QTest::mouseClick(m_main->m_btnSearchFiles, Qt::LeftButton);
    m_main->WaitForWorker();
    QCOMPARE(m_main->m_lstFiles->rowCount(), 2);
    QTest::mouseClick(m_main->m_btnNext, Qt::LeftButton);
    CQuenlorDesPathDlg* page = FindPage();
    QVERIFY(page);
    const QString logPath = QString::fromStdString(theApp.m_logFile.path());
    Convert(page, dest);
    QCOMPARE(m_boxes.Texts(), QStringList{kCompleted});

    const QString log = ReadLog(logPath);
    for (const QString& name : names) {
        const QString line =
            Shown(in + QLatin1Char('/') + name) + QStringLiteral(" File is processing.");
        QVERIFY2(log.contains(line), qPrintable(line));
    }
    // Every folder the log calls made is there and holds its file's one item.
    static const QRegularExpression made(
        QStringLiteral("\\n ?([^\\r\\n]*) output directory created\\."));
    int folders = 0;
    for (auto it = made.globalMatch(log); it.hasNext(); ++folders) {
        const QString folder = it.next().captured(1);
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
        QCOMPARE(MsgCount(folder), 1);
    }
    QCOMPARE(folders, 2);
}

void GuiConvertTests::timerAnimatesProgressWithinItsRange_data() {
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("newMax");
    QTest::addColumn<int>("newPos");
    QTest::newRow("advances") << 100 << 5 << 100 << 6;
    QTest::newRow("stays at the end of a short range") << 100 << 100 << 100 << 100;
    QTest::newRow("starts over at 1000") << 1000 << 1000 << 1000 << 0;
    QTest::newRow("wide range, past 1000: left alone") << 5000 << 1200 << 5000 << 1200;
    QTest::newRow("wide range, below 1000") << 5000 << 999 << 5000 << 1000;
}

void GuiConvertTests::timerAnimatesProgressWithinItsRange() {
    QFETCH(int, max);
    QFETCH(int, pos);
    QFETCH(int, newMax);
    QFETCH(int, newPos);
    m_main = std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
    auto* page = new CQuenlorDesPathDlg(m_main.get());
    page->m_progress->setRange(0, max);
    page->m_progress->setValue(pos);
    page->OnTimer(CQuenlorDesPathDlg::kCountTimerId + 1);  // another timer: nothing
    QCOMPARE(page->m_progress->value(), pos);
    page->OnTimer(CQuenlorDesPathDlg::kCountTimerId);
    QCOMPARE(page->m_progress->maximum(), newMax);
    QCOMPARE(page->m_progress->value(), newPos);
}

void GuiConvertTests::threadThatCannotStartLeavesDialogUsable() {
    const QString out = MakeDir(QStringLiteral("out"));
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    corvalis::ui::WorkerHost::SetThreadStarter([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    Convert(page, out);
    QCOMPARE(m_boxes.Texts(),
             QStringList{QStringLiteral("Conversion of selected pst files could not be started.")});
    QCOMPARE(theApp.IsProcessRunning(), 0);
    QVERIFY(page->m_btnStop->isHidden());
    QVERIFY(page->m_edtDestPath->isEnabled());

    // Nothing is stuck: the next click runs.
    corvalis::ui::WorkerHost::SetThreadStarter(nullptr);
    m_boxes.shown.clear();
    Convert(page, out);
    QCOMPARE(m_boxes.Texts(), QStringList{kOneNotOpened});
}

void GuiConvertTests::destroyingPageDuringARunStopsItAndShowsNothing() {
    const QStringList psts = CopiesOf(CorpusPst("hughbe__PstReader__97_outlook_pass12345.pst"),
                                      MakeDir(QStringLiteral("in")), 20);
    if (psts.isEmpty()) QSKIP("corpus PST files are not here");
    const QString out = MakeDir(QStringLiteral("out"));
    CQuenlorDesPathDlg* page = OpenPage(psts);
    const QString logPath = QString::fromStdString(theApp.m_logFile.path());
    page->m_edtDestPath->setText(out);
    page->m_btnConvert->click();
    // Serve nothing until the run is under way: its events wait in the queue.
    QElapsedTimer clock;
    clock.start();
    while (MsgCount(out) < 1 && clock.elapsed() < 120000) QThread::msleep(1);
    QVERIFY(page->IsWorkerActive());
    clock.restart();
    delete page;
    QVERIFY(clock.elapsed() < 20000);
    QCOMPARE(theApp.IsProcessRunning(), 0);
    // The run ended without showing anything for a dialog that has gone.
    QCoreApplication::processEvents();
    QVERIFY(m_boxes.shown.empty());
    CloseLogFile();
    // The log says it was stopped.
    const QString log = ReadLog(logPath);
    QVERIFY(log.contains(QStringLiteral("\r\n Conversion of pst files stopped after ")));
    QVERIFY(log.endsWith(QStringLiteral(" of 20 pst file(s) were converted.\r\n")));
    QVERIFY(MsgCount(out) < 294 * 20);
}

void GuiConvertTests::destroyingPageFromTheRunsOwnMessageBoxDoesNotHang() {
    const QString out = MakeDir(QStringLiteral("out"));
    CQuenlorDesPathDlg* page = OpenPage({QStringLiteral("/nowhere/a.pst")});
    QPointer<CQuenlorDesPathDlg> guard(page);
    // The completion message arrives while the run waits for it to be closed.
    bool deleted = false;
    m_boxes.onShow = [&](const corvalis::ui::MessageRequest& r) {
        if (r.text == kOneNotOpened && guard) {
            delete guard.data();
            deleted = true;
        }
    };
    page->m_edtDestPath->setText(out);
    page->m_btnConvert->click();
    QTRY_VERIFY_WITH_TIMEOUT(deleted, 20000);
    QVERIFY(guard.isNull());
    QCOMPARE(theApp.IsProcessRunning(), 0);
    // The main dialog goes on working.
    QVERIFY(m_main->m_lstFiles->GetItemCount() == 1);
}

QTEST_MAIN(GuiConvertTests)
#include "gui_convert_tests.moc"
