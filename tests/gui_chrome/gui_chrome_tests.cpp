// Tests of "Search files" (the folder search of the main dialog), the Help
// menu, the about box and the chrome the three dialogs share: Enter and Escape
// that do nothing, the caption close button, dragging by the surface.
// Message boxes and pickers are answered by fakes; desktop links are recorded.
#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/app.h"
#include "common/platform/platform.h"
#include "convert/dialog/des_path_dialog.h"
#include "gui/fakes.h"
#include "source/log_file.h"
#include "source/main_dialog.h"
#include "source/pst_list_ctrl.h"
#include "ui/about_dialog.h"
#include "ui/elided_label.h"
#include "ui/frameless_dialog.h"
#include "ui/help_menu.h"
#include "ui/theme.h"

CQuenlorPST2EmlMsgProjApp theApp;

using corvalis::ui::MessageAnswer;
using corvalis::ui::MsgButtons;
using corvalis::ui::MsgIcon;
using corvalis::ui::MsgResult;

namespace {

MessageAnswer Answer(MsgResult result) {
    MessageAnswer a;
    a.result = result;
    return a;
}

// Remembers the folder picker's title and how often it was opened.
class RecordingFileDialogs : public FakeFileDialogs {
  public:
    std::optional<QString> ChooseFolder(QWidget* owner, const QString& title) override {
        ++folderPickers;
        folderTitle = title;
        return FakeFileDialogs::ChooseFolder(owner, title);
    }
    int folderPickers = 0;
    QString folderTitle;
};

QStringList Rows(const CQuenlorPST2EmlMsgProjDlg& dlg) {
    return dlg.m_lstFiles->GetAllPaths();
}

[[maybe_unused]] QSet<QString> AsSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

// Presses the left button on `target` at `local`, moves by `by`, releases.
void Drag(QWidget* target, QPoint local, QPoint by) {
    const QPoint global = target->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent move(QEvent::MouseMove, local + by, global + by, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local + by, global + by, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

}  // namespace

class ChromeTests : public QObject {
    Q_OBJECT

  public slots:
    void openUrl(const QUrl& url) { m_openedUrls << url; }

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // Folder search.
    void extensionRule_data();
    void extensionRule();
    void searchListsEveryLevelHiddenIncludedAndLogsEachPath();
    void searchListsEachFolderByNameFilesFirst();
    void secondSearchOfSameFolderAddsAndLogsNoPath();
    void searchShowsTheLastRowWhole();
    void unusableChoiceChangesNothing_data();
    void unusableChoiceChangesNothing();
    void searchRefusedWhileRunIsActive();
    void stopMidSearchKeepsRowsAndLogsTotals();
    void symlinkLoopsEndAndLinkedFoldersAreNotFollowed();
    void foldersBeyondThePathLimitAreSkipped();
    void timerStepMovesBarWithinItsRange_data();
    void timerStepMovesBarWithinItsRange();

    // Chrome and about box.
    void enterAndEscapeIgnored_data();
    void enterAndEscapeIgnored();
    void aboutBoxClosesThroughOkAndTitleBar();
    void captionCloseBehavesLikeClose_data();
    void captionCloseBehavesLikeClose();
    void helpMenuDismissedDoesNothing_data();
    void helpMenuDismissedDoesNothing();
    void helpMenuCommandsWorkWhileRunIsActive_data();
    void helpMenuCommandsWorkWhileRunIsActive();
    void aboutBoxTextsFontAndLinks();
    void helpDocumentShipsBesideTheExecutable();
    void draggingLabelsPicturesAndGroupBoxesMovesDialogs();
    void messageBoxIconsAreDrawnForTheScreensScale();
    void platformFontsOfWidgetKindsGiveWayToTheDialogFont();

  private:
    std::unique_ptr<CQuenlorPST2EmlMsgProjDlg> NewMain();
    // The destination page over a new main dialog (kept in m_main).
    CQuenlorDesPathDlg* NewPage();
    QString MakeDir(const QString& relative);
    QString MakeFile(const QString& relative);
    void Search(CQuenlorPST2EmlMsgProjDlg& dlg, const QString& folder);
    // Closes the session log and returns its lines after the header.
    QStringList CloseAndReadLog();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CQuenlorPST2EmlMsgProjDlg> m_main;
    FakeMessageBoxes m_boxes;
    RecordingFileDialogs m_files;
    int m_quits = 0;
    QList<QUrl> m_openedUrls;
};

void ChromeTests::initTestCase() {
    corvalis::ui::ApplyTheme(*qobject_cast<QApplication*>(qApp));
    corvalis::ui::SetMessageBoxes(&m_boxes);
    corvalis::ui::SetFileDialogs(&m_files);
    theApp.SetQuitHandler([this] { ++m_quits; });
    for (const char* scheme : {"file", "https", "mailto"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "openUrl");
}

void ChromeTests::cleanupTestCase() {
    for (const char* scheme : {"file", "https", "mailto"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void ChromeTests::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    theApp.SetExecutableFolder(m_dir->path() + QStringLiteral("/exe"));
    QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/exe")));
    theApp.SetProcessRunning(0);
    m_boxes = FakeMessageBoxes();
    m_files = RecordingFileDialogs();
    m_quits = 0;
    m_openedUrls.clear();
}

void ChromeTests::cleanup() {
    m_main.reset();
    CloseLogFile();
    theApp.SetProcessRunning(0);
}

std::unique_ptr<CQuenlorPST2EmlMsgProjDlg> ChromeTests::NewMain() {
    return std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
}

CQuenlorDesPathDlg* ChromeTests::NewPage() {
    m_main = NewMain();
    auto* page = new CQuenlorDesPathDlg(m_main.get());
    return page;
}

QString ChromeTests::MakeDir(const QString& relative) {
    const QString path = m_dir->filePath(relative);
    if (!QDir().mkpath(path)) qFatal("cannot create %s", qPrintable(path));
    return path;
}

// The path as the list shows it: with the system's separators.
QString ChromeTests::MakeFile(const QString& relative) {
    const QString path = m_dir->filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(path));
    return QDir::toNativeSeparators(path);
}

void ChromeTests::Search(CQuenlorPST2EmlMsgProjDlg& dlg, const QString& folder) {
    m_files.folder = folder;
    dlg.OnBnClickedSearchFiles();
    dlg.WaitForWorker();
}

QStringList ChromeTests::CloseAndReadLog() {
    const QString path = QString::fromStdString(theApp.m_logFile.path());
    CloseLogFile();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll().mid(2);  // after the byte-order mark
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines.mid(2);  // the header: a line of asterisks and an empty line
}

// ---------------------------------------------------------------- folder search

void ChromeTests::extensionRule_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::newRow("upper case") << "x.PST" << true;
    QTest::newRow("mixed case") << "x.Pst" << true;
    QTest::newRow("lower case") << "x.pst" << true;
    QTest::newRow("dot pst alone") << ".pst" << true;
    QTest::newRow("two dots") << "archive.2019.pst" << true;
    QTest::newRow("blank in name") << "Outlook data file.pst" << true;
    QTest::newRow("pst then another extension") << "x.pst.bak" << false;
    QTest::newRow("longer extension") << "x.pstx" << false;
    QTest::newRow("pst without dot") << "xpst" << false;
    QTest::newRow("no dot at all") << "pst" << false;
#ifndef _WIN32
    // Windows drops a name's trailing dot: "x.pst." is made as x.pst there.
    QTest::newRow("ends with dot") << "x.pst." << false;
#endif
    QTest::newRow("other store kind") << "x.ost" << false;
}

void ChromeTests::extensionRule() {
    QFETCH(QString, name);
    QFETCH(bool, found);
    const QString folder = MakeDir(QStringLiteral("tree"));
    const QString file = MakeFile(QStringLiteral("tree/") + name);
    auto dlg = NewMain();
    Search(*dlg, folder);
    QCOMPARE(Rows(*dlg), found ? QStringList{file} : QStringList{});
    // A folder named like a PST file is searched, never listed.
    QVERIFY(m_boxes.shown.empty());
}

void ChromeTests::searchListsEveryLevelHiddenIncludedAndLogsEachPath() {
    const QString root = MakeDir(QStringLiteral("mail"));
    const QStringList expected = {
        MakeFile(QStringLiteral("mail/top.pst")),
        MakeFile(QStringLiteral("mail/.hidden/secret.pst")),
        MakeFile(QStringLiteral("mail/2019/a.pst")),
        MakeFile(QStringLiteral("mail/2019/q1/deep/Archive.PST")),
        MakeFile(QStringLiteral("mail/2020/b.pst")),
        MakeFile(QStringLiteral("mail/2020/q2/c.pst")),
        MakeFile(QStringLiteral("mail/folder.pst/inner.pst")),
    };
    MakeFile(QStringLiteral("mail/2019/notes.txt"));
    MakeFile(QStringLiteral("mail/2019/q1/old.pst.bak"));
    MakeDir(QStringLiteral("mail/empty"));

    auto dlg = NewMain();
    // The picker's path comes with blanks around it: they are trimmed.
    Search(*dlg, QStringLiteral("  ") + root + QStringLiteral(" \t"));
    QCOMPARE(m_files.folderTitle, QStringLiteral("Select folder to search file(s)"));
    // Depth first, a folder's files before its subfolders, each by name.
    const QStringList rows = Rows(*dlg);
    QCOMPARE(rows, expected);

    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [7]"));
    QCOMPARE(dlg->m_stcHint->text(), QStringLiteral("Click next to continue the process."));
    QVERIFY(dlg->m_btnStop->isHidden());
    QVERIFY(dlg->m_progress->isHidden());
    QCOMPARE(theApp.IsProcessRunning(), 0);
    QVERIFY(dlg->m_searchTimer && !dlg->m_searchTimer->isActive());
    QVERIFY(m_boxes.shown.empty());

    // The log holds each listed path in list order, then the totals; nothing
    // is logged when the search starts.
    QCOMPARE(CloseAndReadLog(), rows + QStringList{QStringLiteral("Total number of files: [7]")});
}

// Each folder's files by name, numbers by their value (f2 before f10),
// letters without regard to case; then its folders, in the same order. The
// order in which the entries were made plays no part.
void ChromeTests::searchListsEachFolderByNameFilesFirst() {
    const QString root = MakeDir(QStringLiteral("mail"));
    for (const char* name : {"dir10/z.pst", "f056.pst", "f38.pst", "f2.pst", "dir2/y.pst", "F3.pst",
                             "f027.pst", "dir2/x.pst", "f10.pst", "f1.pst"})
        MakeFile(QStringLiteral("mail/") + QString::fromLatin1(name));
    auto dlg = NewMain();
    Search(*dlg, root);
    QStringList rows;
    for (const QString& row : Rows(*dlg)) rows << QDir(root).relativeFilePath(row);
    QCOMPARE(rows, (QStringList{"f1.pst", "f2.pst", "F3.pst", "f10.pst", "f027.pst", "f38.pst",
                                "f056.pst", "dir2/x.pst", "dir2/y.pst", "dir10/z.pst"}));
}

void ChromeTests::secondSearchOfSameFolderAddsAndLogsNoPath() {
    const QString root = MakeDir(QStringLiteral("mail"));
    const QString a = MakeFile(QStringLiteral("mail/a.pst"));
    const QString b = MakeFile(QStringLiteral("mail/sub/b.pst"));
    auto dlg = NewMain();
    // Listed already under another spelling of its path: the same file.
    const QString listed = m_dir->filePath(QStringLiteral("mail/sub/../a.pst"));
    dlg->m_lstFiles->InsertItem(0, listed);
    Search(*dlg, root);
    QCOMPARE(Rows(*dlg), (QStringList{listed, b}));
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [2]"));

    // The second search adds no row at all.
    QStringList shown;
    connect(dlg->m_lstFiles->model(), &QAbstractItemModel::rowsInserted, this,
            [&] { shown << QStringLiteral("row added"); });
    Search(*dlg, root);
    QCOMPARE(Rows(*dlg), (QStringList{listed, b}));
    QVERIFY(shown.isEmpty());
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [2]"));
    QCOMPARE(dlg->m_stcHint->text(), QStringLiteral("Click next to continue the process."));
    QVERIFY(m_boxes.shown.empty());  // duplicates are skipped without a message

    QCOMPARE(CloseAndReadLog(), (QStringList{b, QStringLiteral("Total number of files: [2]"),
                                             QStringLiteral("Total number of files: [2]")}));
}

// Found rows come to the list in batches; after each the list shows its last
// row whole, also when the rows above it no longer fit.
void ChromeTests::searchShowsTheLastRowWhole() {
    const QString root = MakeDir(QStringLiteral("mail"));
    for (int i = 0; i < 60; ++i) MakeFile(QStringLiteral("mail/f%1/file%2.pst").arg(i % 7).arg(i));
    auto dlg = NewMain();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    int batches = 0, lastRowWhole = 0;
    connect(dlg->m_lstFiles->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        // Checked once the batch is in: the next event of the list's thread.
        QTimer::singleShot(0, this, [&] {
            CPstListCtrl* list = dlg->m_lstFiles;
            const QRect last = list->visualRect(list->model()->index(list->rowCount() - 1, 0));
            ++batches;
            if (list->viewport()->rect().contains(last)) ++lastRowWhole;
        });
    });
    m_files.folder = root;
    QTest::mouseClick(dlg->m_btnSearchFiles, Qt::LeftButton);
    QTRY_VERIFY(!dlg->IsWorkerActive() || theApp.IsProcessRunning() == 0);
    dlg->WaitForWorker();
    QCoreApplication::processEvents();
    QCOMPARE(dlg->m_lstFiles->rowCount(), 60);
    QVERIFY(batches > 0);
    QCOMPARE(lastRowWhole, batches);
    CPstListCtrl* list = dlg->m_lstFiles;
    QVERIFY(list->viewport()->rect().contains(list->visualRect(list->model()->index(59, 0))));
}

void ChromeTests::unusableChoiceChangesNothing_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("picker cancelled") << 0;
    QTest::newRow("a file, not a folder") << 1;
    QTest::newRow("no such folder") << 2;
    QTest::newRow("only blanks") << 3;
}

void ChromeTests::unusableChoiceChangesNothing() {
    QFETCH(int, kind);
    const QString file = MakeFile(QStringLiteral("x.pst"));
    auto dlg = NewMain();
    const QString status = dlg->m_stcStatus->text();
    const QString hint = dlg->m_stcHint->text();
    switch (kind) {
        case 0:
            m_files.folder.reset();
            break;
        case 1:
            m_files.folder = file;
            break;
        case 2:
            m_files.folder = m_dir->filePath(QStringLiteral("missing"));
            break;
        default:
            m_files.folder = QStringLiteral("  \t ");
            break;
    }
    dlg->OnBnClickedSearchFiles();
    QCOMPARE(m_files.folderPickers, 1);
    QVERIFY(!dlg->IsWorkerActive());
    QCOMPARE(theApp.IsProcessRunning(), 0);
    QVERIFY(Rows(*dlg).isEmpty());
    QCOMPARE(dlg->m_stcStatus->text(), status);
    QCOMPARE(dlg->m_stcHint->text(), hint);
    QVERIFY(dlg->m_btnStop->isHidden());
    QVERIFY(m_boxes.shown.empty());
    QCOMPARE(CloseAndReadLog(), QStringList{});
}

void ChromeTests::searchRefusedWhileRunIsActive() {
    MakeFile(QStringLiteral("mail/a.pst"));
    auto dlg = NewMain();
    theApp.SetProcessRunning(1);
    m_files.folder = m_dir->filePath(QStringLiteral("mail"));
    dlg->m_btnSearchFiles->click();
    QCOMPARE(m_boxes.Texts(),
             QStringList{QStringLiteral("Please stop the running process to search pst files")});
    QCOMPARE(m_boxes.shown[0].request.icon, MsgIcon::Information);
    QCOMPARE(m_boxes.shown[0].request.caption, QStringLiteral("Corvalis"));
    QCOMPARE(m_files.folderPickers, 0);
    QVERIFY(!dlg->IsWorkerActive());
    QVERIFY(Rows(*dlg).isEmpty());
    QCOMPARE(CloseAndReadLog(), QStringList{});  // no log line for the refusal
}

void ChromeTests::stopMidSearchKeepsRowsAndLogsTotals() {
    const QString root = MakeDir(QStringLiteral("mail"));
    for (int i = 0; i < 20; ++i)
        MakeFile(QStringLiteral("mail/f%1/g%2/file%3.pst").arg(i % 4).arg(i % 3).arg(i));

    auto dlg = NewMain();
    bool timerRanDuringSearch = false;
    QString hintDuringSearch;
    bool stopShownDuringSearch = false;
    m_boxes.answers = {Answer(MsgResult::Yes)};
    // "Stop" is confirmed as soon as the first file is listed.
    connect(dlg->m_lstFiles->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        if (dlg->m_lstFiles->rowCount() != 1) return;
        timerRanDuringSearch = dlg->m_searchTimer && dlg->m_searchTimer->isActive();
        hintDuringSearch = dlg->m_stcHint->text();
        stopShownDuringSearch = !dlg->m_btnStop->isHidden() && !dlg->m_progress->isHidden();
        dlg->m_btnStop->click();
    });
    Search(*dlg, root);

    QCOMPARE(m_boxes.Texts(),
             QStringList{QStringLiteral("Are you sure to stop the conversion of files?")});
    QVERIFY(timerRanDuringSearch);
    QVERIFY(stopShownDuringSearch);
    QCOMPARE(hintDuringSearch, QStringLiteral("Please wait while process is running."));

    // Every level unwound at once: only the file listed before the stop stays.
    const QStringList rows = Rows(*dlg);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [1]"));
    QCOMPARE(dlg->m_stcHint->text(), QStringLiteral("Click next to continue the process."));
    QVERIFY(dlg->m_btnStop->isHidden());
    QVERIFY(dlg->m_progress->isHidden());
    QVERIFY(!dlg->m_searchTimer->isActive());
    QCOMPARE(theApp.IsProcessRunning(), 0);
    QCOMPARE(CloseAndReadLog(), rows + QStringList{QStringLiteral("Total number of files: [1]")});
}

void ChromeTests::symlinkLoopsEndAndLinkedFoldersAreNotFollowed() {
#ifdef _WIN32
    QSKIP("symbolic links and FIFOs are made the POSIX way");
#else
    const QString root = MakeDir(QStringLiteral("tree"));
    const QString inTree = MakeFile(QStringLiteral("tree/sub/a.pst"));
    MakeFile(QStringLiteral("elsewhere/b.pst"));
    const auto link = [&](const QString& target, const QString& name) {
        QVERIFY2(::symlink(qPrintable(target), qPrintable(m_dir->filePath(name))) == 0,
                 qPrintable(name));
    };
    link(QStringLiteral(".."), QStringLiteral("tree/sub/up"));          // loop to the parent
    link(root, QStringLiteral("tree/sub/self"));                        // loop to the root
    link(QStringLiteral("../elsewhere"), QStringLiteral("tree/away"));  // a folder outside
    link(QStringLiteral("sub"), QStringLiteral("tree/sub.pst"));        // a folder named .pst
    link(inTree, QStringLiteral("tree/alias.pst"));                     // a link to a PST file
    link(QStringLiteral("gone.pst"), QStringLiteral("tree/dangling.pst"));
    // A FIFO named like a PST file: listing it would make a conversion wait on
    // it for ever.
    QVERIFY(::mkfifo(qPrintable(m_dir->filePath(QStringLiteral("tree/pipe.pst"))), 0600) == 0);

    auto dlg = NewMain();
    Search(*dlg, root);
    // A link to a file is the file: whichever of the two is met first is
    // listed. Links to folders are not followed, so neither loop nor the
    // outside folder is searched.
    const QStringList rows = Rows(*dlg);
    QCOMPARE(rows.size(), 1);
    QVERIFY(AsSet({inTree, m_dir->filePath(QStringLiteral("tree/alias.pst"))}).contains(rows[0]));
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [1]"));
    QCOMPARE(theApp.IsProcessRunning(), 0);
#endif
}

void ChromeTests::foldersBeyondThePathLimitAreSkipped() {
#ifdef _WIN32
    QSKIP("the chain of folders is made through POSIX folder descriptors");
#else
    // A chain of folders whose paths grow past PATH_MAX, made through folder
    // descriptors (a path that long cannot be handed to the system at all).
    const QString root = MakeDir(QStringLiteral("deep"));
    const QString shallow = MakeFile(QStringLiteral("deep/near.pst"));
    const std::string level(200, 'd');
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(fd >= 0);
    std::size_t length = static_cast<std::size_t>(QFile::encodeName(root).size());
    int levels = 0;
    while (length < PATH_MAX + 400) {
        QVERIFY(::mkdirat(fd, level.c_str(), 0700) == 0);
        const int child = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        QVERIFY(child >= 0);
        fd = child;
        length += 1 + level.size();
        ++levels;
        // A PST file at every level: the ones within the limit are found.
        const int file = ::openat(fd, "x.pst", O_WRONLY | O_CREAT, 0600);
        QVERIFY(file >= 0);
        ::close(file);
    }
    ::close(fd);

    auto dlg = NewMain();
    Search(*dlg, root);
    const QStringList rows = Rows(*dlg);
    QVERIFY(rows.contains(shallow));
    QVERIFY(rows.size() > 1);
    QVERIFY(rows.size() < levels + 1);  // the deepest levels were skipped
    for (const QString& row : rows) QVERIFY(QFile::encodeName(row).size() < PATH_MAX);
    QVERIFY(m_boxes.shown.empty());
    QCOMPARE(theApp.IsProcessRunning(), 0);

    // QTemporaryDir cannot remove paths that long; rm walks by descriptors.
    QCOMPARE(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), root}), 0);
#endif
}

void ChromeTests::timerStepMovesBarWithinItsRange_data() {
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("pos");
    QTest::addColumn<int>("newMaximum");
    QTest::addColumn<int>("newPos");
    QTest::newRow("climbs") << 100 << 0 << 100 << 1;
    QTest::newRow("full bar stays full") << 100 << 100 << 100 << 100;
    QTest::newRow("climbs to 1000") << 1000 << 999 << 1000 << 1000;
    QTest::newRow("wraps at 1000") << 1000 << 1000 << 1000 << 0;
    QTest::newRow("large range wraps at 1000") << 5000 << 1000 << 1000 << 0;
    QTest::newRow("above 1000 stays") << 5000 << 1200 << 5000 << 1200;
}

void ChromeTests::timerStepMovesBarWithinItsRange() {
    QFETCH(int, maximum);
    QFETCH(int, pos);
    QFETCH(int, newMaximum);
    QFETCH(int, newPos);
    auto dlg = NewMain();
    dlg->m_progress->setRange(0, maximum);
    dlg->m_progress->setValue(pos);
    dlg->OnSearchTimer();
    QCOMPARE(dlg->m_progress->minimum(), 0);
    QCOMPARE(dlg->m_progress->maximum(), newMaximum);
    QCOMPARE(dlg->m_progress->value(), newPos);
}

// ---------------------------------------------------------------- chrome

void ChromeTests::enterAndEscapeIgnored_data() {
    QTest::addColumn<QString>("dialog");
    QTest::newRow("main") << "main";
    QTest::newRow("destination") << "destination";
    QTest::newRow("about") << "about";
}

void ChromeTests::enterAndEscapeIgnored() {
    QFETCH(QString, dialog);
    std::unique_ptr<QWidget> owned;
    QWidget* window = nullptr;
    QList<QWidget*> targets;
    if (dialog == QLatin1String("main")) {
        m_main = NewMain();
        window = m_main.get();
        targets = {m_main->m_btnSearchFiles, m_main->m_btnClose, m_main->m_btnNext,
                   m_main->m_lstFiles};
    } else if (dialog == QLatin1String("destination")) {
        CQuenlorDesPathDlg* page = NewPage();
        window = page;
        targets = {page->m_btnConvert, page->m_btnClose, page->m_btnBack, page->m_edtDestPath,
                   page->m_btnBrowse};
    } else {
        auto* about = new CQuenlorAboutDlg;
        owned.reset(about);
        window = about;
        targets = {about->m_btnOk, about->m_btnWebsite, about->m_btnSales};
    }
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    targets.prepend(window);
    for (QWidget* w : targets) {
        w->setFocus();
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(w, Qt::Key(key));
    }
    QTest::qWait(20);
    QVERIFY(window->isVisible());
    QVERIFY(m_boxes.shown.empty());
    QVERIFY(m_openedUrls.isEmpty());
    QCOMPARE(m_files.folderPickers + m_files.opened, 0);
    if (auto* about = qobject_cast<QDialog*>(owned.get())) QCOMPARE(about->result(), 0);
    if (dialog == QLatin1String("destination")) delete window;
}

void ChromeTests::aboutBoxClosesThroughOkAndTitleBar() {
    {
        CQuenlorAboutDlg about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(about.m_btnOk, Qt::LeftButton);
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }
    {
        CQuenlorAboutDlg about;
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QVERIFY(about.close());  // the title bar's close box (or Alt+F4)
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(QDialog::Rejected));
    }
    QVERIFY(m_openedUrls.isEmpty());
    QCOMPARE(m_quits, 0);  // dismissing the about box never ends the program
}

void ChromeTests::captionCloseBehavesLikeClose_data() {
    QTest::addColumn<QString>("dialog");
    QTest::newRow("main") << "main";
    QTest::newRow("destination") << "destination";
}

void ChromeTests::captionCloseBehavesLikeClose() {
    QFETCH(QString, dialog);
    // Each way of closing goes through the same three situations: a run is
    // active, the question answered No, then Yes.
    const auto run = [&](const std::function<void()>& close) {
        m_boxes = FakeMessageBoxes();
        m_boxes.answers = {Answer(MsgResult::Ok), Answer(MsgResult::No), Answer(MsgResult::Yes)};
        m_quits = 0;
        QList<int> quitsAfterEach;
        theApp.SetProcessRunning(1);
        close();
        quitsAfterEach << m_quits;
        theApp.SetProcessRunning(0);
        close();
        quitsAfterEach << m_quits;
        close();
        quitsAfterEach << m_quits;
        QList<std::tuple<QString, int, int>> asked;
        for (const auto& s : m_boxes.shown)
            asked << std::make_tuple(s.request.text, int(s.request.icon), int(s.request.buttons));
        return std::make_pair(asked, quitsAfterEach);
    };

    QPushButton* closeButton = nullptr;
    QToolButton* captionClose = nullptr;
    CQuenlorDesPathDlg* page = nullptr;
    if (dialog == QLatin1String("main")) {
        m_main = NewMain();
        closeButton = m_main->m_btnClose;
        captionClose = m_main->CaptionCloseButton();
    } else {
        page = NewPage();
        closeButton = page->m_btnClose;
        captionClose = page->CaptionCloseButton();
    }
    QCOMPARE(captionClose->toolTip(), QStringLiteral("Close the application"));
    const auto byButton = run([&] { closeButton->click(); });
    const auto byCaption = run([&] { captionClose->click(); });

    const QList<std::tuple<QString, int, int>> expected = {
        {QStringLiteral("Please stop the running process to close the application."),
         int(MsgIcon::Information), int(MsgButtons::Ok)},
        {QStringLiteral("Do you want to close the application?"), int(MsgIcon::Question),
         int(MsgButtons::YesNo)},
        {QStringLiteral("Do you want to close the application?"), int(MsgIcon::Question),
         int(MsgButtons::YesNo)},
    };
    QCOMPARE(byButton.first, expected);
    QCOMPARE(byButton.second, (QList<int>{0, 0, 1}));
    QCOMPARE(byCaption.first, byButton.first);
    QCOMPARE(byCaption.second, byButton.second);
    delete page;
}

void ChromeTests::helpMenuDismissedDoesNothing_data() {
    QTest::addColumn<QString>("dialog");
    QTest::newRow("main") << "main";
    QTest::newRow("destination") << "destination";
}

void ChromeTests::helpMenuDismissedDoesNothing() {
    QFETCH(QString, dialog);
    QWidget* window = nullptr;
    QPushButton* help = nullptr;
    if (dialog == QLatin1String("main")) {
        m_main = NewMain();
        window = m_main.get();
        help = m_main->m_btnHelp;
    } else {
        CQuenlorDesPathDlg* page = NewPage();
        window = page;
        help = page->m_btnHelp;
    }
    window->move(0, 0);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    theApp.SetProcessRunning(1);  // the menu works during a run as well

    QMenu* menu = help->menu();
    QVERIFY(menu);
    bool shown = false;
    QPoint menuPos;
    QTimer::singleShot(0, this, [&] {
        shown = menu->isVisible();
        menuPos = menu->pos();
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    help->showMenu();
    QVERIFY(shown);
    // It dropped down from the button's bottom-left corner.
    QCOMPARE(menuPos, help->mapToGlobal(QPoint(0, help->height())));
    QVERIFY(!menu->isVisible());
    QTest::qWait(50);  // chosen commands run queued: give them their chance
    QVERIFY(m_boxes.shown.empty());
    QVERIFY(m_openedUrls.isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(window->isVisible());
    QCOMPARE(theApp.IsProcessRunning(), 1);
    if (dialog == QLatin1String("destination")) delete window;
}

void ChromeTests::helpMenuCommandsWorkWhileRunIsActive_data() {
    QTest::addColumn<QString>("dialog");
    QTest::newRow("main") << "main";
    QTest::newRow("destination") << "destination";
}

void ChromeTests::helpMenuCommandsWorkWhileRunIsActive() {
    QFETCH(QString, dialog);
    std::unique_ptr<CQuenlorDesPathDlg> page;
    QWidget* window = nullptr;
    QPushButton* help = nullptr;
    if (dialog == QLatin1String("main")) {
        m_main = NewMain();
        window = m_main.get();
        help = m_main->m_btnHelp;
    } else {
        page.reset(NewPage());
        window = page.get();
        help = page->m_btnHelp;
    }
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QMenu* menu = help->menu();
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    QCOMPARE(texts, (QStringList{QStringLiteral("Help"), QStringLiteral("Software Homepage"),
                                 QStringLiteral("About")}));

    theApp.SetProcessRunning(1);
    QString aboutTitle;
    QWidget* aboutParent = nullptr;
    int aboutBoxes = 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto* about = qobject_cast<CQuenlorAboutDlg*>(QApplication::activeModalWidget())) {
            ++aboutBoxes;
            aboutTitle = about->windowTitle();
            aboutParent = about->parentWidget();
            about->m_btnOk->click();
        }
    });
    poll.start(10);
    QTimer::singleShot(0, this, [&] {
        menu->actions().at(2)->trigger();
        menu->hide();
    });
    help->showMenu();
    QTRY_COMPARE(aboutBoxes, 1);
    poll.stop();
    QCOMPARE(aboutTitle, QStringLiteral("Corvalis"));
    QCOMPARE(aboutParent, window);
    QTest::qWait(20);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(theApp.IsProcessRunning(), 1);
    QCOMPARE(m_quits, 0);
    QVERIFY(m_boxes.shown.empty());

    // "Help" and "Software Homepage" through the menu as well.
    MakeFile(QStringLiteral("exe/Corvalis.html"));
    for (int item : {0, 1}) {
        QTimer::singleShot(0, this, [&, item] {
            menu->actions().at(item)->trigger();
            menu->hide();
        });
        help->showMenu();
    }
    QTRY_COMPARE(m_openedUrls.size(), 2);
    QCOMPARE(m_openedUrls,
             (QList<QUrl>{QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("exe/Corvalis.html"))),
                          QUrl(QString::fromLatin1(kHomepageUrl))}));
}

void ChromeTests::aboutBoxTextsFontAndLinks() {
    CQuenlorAboutDlg about;
    about.move(50, 50);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.size(), corvalis::ui::DluToPixels(0, 0, 263, 166).size());
    QCOMPARE(about.windowTitle(), QStringLiteral("Corvalis"));
    QCOMPARE(about.m_stcProduct->text(), QStringLiteral("Corvalis"));
    QVERIFY(about.m_stcLegal->text().contains(QStringLiteral("Corvalis")));
    QCOMPARE(about.m_banner->pixmap().size(), QSize(395, 85));

    // The about font: an Arial-metric face with a cell height of 15 px (ascent
    // plus descent, the internal leading included), semibold; both texts fit.
    // Every Windows has Arial; wine has no face of its metrics.
    const bool faceThere =
        !corvalis::platform::kWindows || QFontDatabase::hasFamily(QStringLiteral("Arial"));
    if (!faceThere) qInfo("no Arial here: the about font's face, size and fit are not checked");
    for (QLabel* label : {about.m_stcProduct, about.m_stcLegal}) {
        QCOMPARE(label->font().weight(), QFont::DemiBold);
        if (!faceThere) continue;
        const QFontMetrics metrics(label->font());
        QCOMPARE(metrics.ascent() + metrics.descent(), 15);
        const QString family = QFontInfo(label->font()).family();
        QVERIFY2(family == QLatin1String("Arial") || family == QLatin1String("Liberation Sans"),
                 qPrintable(family));
        QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->text()));
    }

    const struct {
        corvalis::ui::CUrlLinkButton* button;
        QRect templateBox;
        QString caption;
        QString tip;
        QUrl opens;
    } links[] = {
        {about.m_btnWebsite, corvalis::ui::DluToPixels(89, 82, 98, 11),
         QStringLiteral("https://www.corvalis.example"), QStringLiteral("Company website"),
         QUrl(QStringLiteral("https://www.corvalis.example"))},
        {about.m_btnSupport, corvalis::ui::DluToPixels(89, 92, 90, 12),
         QStringLiteral("support@corvalis.example"), QStringLiteral("Support email address"),
         QUrl(QStringLiteral("mailto:support@corvalis.example"))},
        {about.m_btnSales, corvalis::ui::DluToPixels(89, 103, 81, 11),
         QStringLiteral("sales@corvalis.example"), QStringLiteral("Sales email address"),
         QUrl(QStringLiteral("mailto:sales@corvalis.example"))},
    };
    for (const auto& link : links) {
        QCOMPARE(link.button->text(), link.caption);
        QCOMPARE(link.button->toolTip(), link.tip);
        // Sized to the caption, from the template's top-left corner.
        QCOMPARE(link.button->pos(), link.templateBox.topLeft());
        const QFontMetrics metrics(link.button->font());
        QCOMPARE(link.button->width(), metrics.horizontalAdvance(link.caption) + 6);
        if (faceThere) QVERIFY(link.button->geometry().right() < about.width());
        m_openedUrls.clear();
        QTest::mouseClick(link.button, Qt::LeftButton);
        QCOMPARE(m_openedUrls, QList<QUrl>{link.opens});
    }
    QVERIFY(about.isVisible());  // a link leaves the box open
}

void ChromeTests::helpDocumentShipsBesideTheExecutable() {
    // The build puts the help document beside the executables; "Help" opens
    // it there.
    theApp.SetExecutableFolder(QCoreApplication::applicationDirPath());
    const QString document =
        QCoreApplication::applicationDirPath() + QStringLiteral("/Corvalis.html");
    QVERIFY(QFileInfo::exists(document));
    theApp.OpenHelpFile();
    QCOMPARE(m_openedUrls, QList<QUrl>{QUrl::fromLocalFile(document)});
    QVERIFY(m_boxes.shown.empty());

    // A compiled help file alone is opened as well (the desktop picks its
    // viewer); with both present the HTML document wins, except on Windows,
    // whose compiled-help viewer comes with the system.
    theApp.SetExecutableFolder(m_dir->path());
    const QString chm = MakeFile(QStringLiteral("Corvalis.chm"));
    m_openedUrls.clear();
    theApp.OpenHelpFile();
    QCOMPARE(m_openedUrls, QList<QUrl>{QUrl::fromLocalFile(chm)});
    const QString html = MakeFile(QStringLiteral("Corvalis.html"));
    m_openedUrls.clear();
    theApp.OpenHelpFile();
    QCOMPARE(m_openedUrls,
             QList<QUrl>{QUrl::fromLocalFile(corvalis::platform::kWindows ? chm : html)});
    QFile::remove(chm);
    QFile::remove(html);

    // An installed program (bin/ beside the data folder share/corvalis/):
    // Help opens the installed document, and one beside the executable still
    // comes first.
    const QString installed = MakeFile(QStringLiteral("usr/share/corvalis/Corvalis.html"));
    const QString bin = m_dir->filePath(QStringLiteral("usr/bin"));
    QDir().mkpath(bin);
    theApp.SetExecutableFolder(bin);
    m_openedUrls.clear();
    theApp.OpenHelpFile();
    QCOMPARE(m_openedUrls, QList<QUrl>{QUrl::fromLocalFile(installed)});
    const QString beside = MakeFile(QStringLiteral("usr/bin/Corvalis.html"));
    m_openedUrls.clear();
    theApp.OpenHelpFile();
    QCOMPARE(m_openedUrls, QList<QUrl>{QUrl::fromLocalFile(beside)});
    QVERIFY(m_boxes.shown.empty());

    // Neither file present: the re-install message, nothing opened.
    theApp.SetExecutableFolder(m_dir->path());
    m_openedUrls.clear();
    theApp.OpenHelpFile();
    QCOMPARE(m_boxes.Texts(),
             QStringList{
                 QStringLiteral("Corvalis help file not found, please re-install the software.")});
    QVERIFY(m_openedUrls.isEmpty());
}

void ChromeTests::draggingLabelsPicturesAndGroupBoxesMovesDialogs() {
    // The about box: banner picture and labels drag; OK keeps its press.
    {
        CQuenlorAboutDlg about;
        about.move(100, 100);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        const QPoint start = about.pos();
        Drag(about.m_banner, {30, 30}, {10, 5});
        QCOMPARE(about.pos(), start + QPoint(10, 5));
        Drag(about.m_stcProduct, {5, 5}, {-4, 6});
        QCOMPARE(about.pos(), start + QPoint(6, 11));
        Drag(&about, {5, about.height() - 5}, {3, 3});  // the bare surface
        QCOMPARE(about.pos(), start + QPoint(9, 14));
        Drag(about.m_btnOk, {5, 5}, {20, 20});
        QCOMPARE(about.pos(), start + QPoint(9, 14));
    }
    // The destination page: its group boxes and labels drag the page.
    {
        CQuenlorDesPathDlg* page = NewPage();
        page->move(100, 100);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        const QPoint start = page->pos();
        const auto boxes = page->findChildren<QGroupBox*>();
        QVERIFY(!boxes.isEmpty());
        Drag(boxes.first(), {boxes.first()->width() - 4, boxes.first()->height() - 4}, {7, 3});
        QCOMPARE(page->pos(), start + QPoint(7, 3));
        Drag(page->m_stcStatus, {4, 4}, {-2, 2});
        QCOMPARE(page->pos(), start + QPoint(5, 5));
        Drag(page->m_edtDestPath, {4, 4}, {30, 30});  // an edit box keeps its presses
        QCOMPARE(page->pos(), start + QPoint(5, 5));
        delete page;
    }
    // The main dialog: the hint and status labels drag it.
    {
        m_main = NewMain();
        m_main->move(100, 100);
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
        const QPoint start = m_main->pos();
        Drag(m_main->m_stcHint, {4, 4}, {6, 6});
        Drag(m_main->m_stcStatus, {4, 4}, {1, 2});
        QCOMPARE(m_main->pos(), start + QPoint(7, 8));
        Drag(m_main->m_btnSearchFiles, {4, 4}, {30, 30});
        QCOMPARE(m_main->pos(), start + QPoint(7, 8));
    }
}

// The message boxes' icons are drawn for the screen they are on: on a screen
// scaled to 200 % (the gui_chrome_tests_2x run) with twice the pixels, not
// blown up from a small bitmap.
void ChromeTests::messageBoxIconsAreDrawnForTheScreensScale() {
    corvalis::ui::SetMessageBoxes(nullptr);  // the real boxes
    auto fakesBack = qScopeGuard([this] { corvalis::ui::SetMessageBoxes(&m_boxes); });
    struct Seen {
        QString text;
        qreal boxRatio = 0;
        QPixmap icon;
        int side = 0;
    };
    QList<Seen> seen;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        seen.append({box->text(), box->devicePixelRatio(), box->iconPixmap(),
                     box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box)});
        QAbstractButton* answer = box->button(QMessageBox::No);
        (answer ? answer : box->button(QMessageBox::Ok))->click();
    });
    watch.start(10);
    auto main = NewMain();
    main->show();
    QTest::mouseClick(main->m_btnRemove, Qt::LeftButton);  // information
    QTest::mouseClick(main->m_btnClose, Qt::LeftButton);   // question
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].text, QStringLiteral("No file(s) is present in the list to remove."));
    QCOMPARE(seen[1].text, QStringLiteral("Do you want to close the application?"));
    for (const Seen& s : seen) {
        QCOMPARE(s.icon.devicePixelRatio(), s.boxRatio);
        QCOMPARE(s.icon.size(), QSize(s.side, s.side) * s.boxRatio);
    }
    if (seen[0].boxRatio < 2) qInfo("at scale %g: run it with QT_SCALE_FACTOR=2", seen[0].boxRatio);
}

void ChromeTests::platformFontsOfWidgetKindsGiveWayToTheDialogFont() {
    // Windows gives menus, message boxes and lists fonts of their own (the
    // Windows build runs this case on its own with "-platform windows"); the
    // theme, applied when the tests started, puts the dialog font in their
    // place.
    const QFont dialogFont = QApplication::font();
    QCOMPARE(dialogFont.pixelSize(), 11);
    for (const char* kind : {"QMenu", "QMessageBox", "QAbstractItemView", "QHeaderView"})
        QCOMPARE(QApplication::font(kind), dialogFont);
    QMenu menu;
    QMessageBox box;
    QTableWidget list;
    for (QWidget* w : std::initializer_list<QWidget*>{&menu, &box, &list}) {
        w->ensurePolished();
        QCOMPARE(w->font(), dialogFont);
    }
}

QTEST_MAIN(ChromeTests)
#include "gui_chrome_tests.moc"
