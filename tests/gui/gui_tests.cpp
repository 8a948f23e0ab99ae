// Tests of the Qt front end: the application object, the single-instance guard,
// the session log as the main dialog writes it, and the main dialog's commands.
// Message boxes and file dialogs are answered by fakes, so nothing runs modally.
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/app.h"
#include "app/instance_mutex.h"
#include "fakes.h"
#include "source/log_file.h"
#include "source/main_dialog.h"
#include "source/pst_list_ctrl.h"
#include "ui/elided_label.h"
#include "ui/frameless_dialog.h"
#include "ui/theme.h"
#include "ui/worker_host.h"

// The one application object of the test program; every dialog and test reaches it as theApp, and
// each test points its executable folder, quit handler and running flag at its own state.
CQuenlorPST2EmlMsgProjApp theApp;

using corvalis::ui::MessageAnswer;
using corvalis::ui::MsgButtons;
using corvalis::ui::MsgIcon;
using corvalis::ui::MsgResult;

namespace {

// UTF-16LE bytes of `text`, written out here independently of the program.
QByteArray Utf16(const QString& text) {
    // Each UTF-16 code unit is written low byte first, so "A" becomes 41 00 and "Ä" (U+00C4)
    // becomes C4 00; this lets the expected log bytes be built without the program's own writer.
    QByteArray bytes;
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// The CR LF is added before encoding, so every expected log line ends in the four bytes 0D 00 0A
// 00.
QByteArray Line(const QString& text) {
    return Utf16(text + QStringLiteral("\r\n"));
}

// The expected start of a fresh log: the two-byte UTF-16LE byte-order mark, a line of 149
// asterisks ((149 + 2) × 2 = 302 bytes) and an empty line (4 bytes), 308 bytes in all.
QByteArray Header() {
    return QByteArray("\xFF\xFE", 2) + Line(QString(149, QLatin1Char('*'))) + Line(QString());
}

// Builds a queued reply for FakeMessageBoxes; doNotShowAgain stands for the tick in the box's
// check box, which only matters where the request offers it.
MessageAnswer Answer(MsgResult result, bool doNotShowAgain = false) {
    MessageAnswer a;
    a.result = result;
    a.doNotShowAgain = doNotShowAgain;
    return a;
}

}  // namespace

// Qt Test runs the private slots in declaration order, with init before and cleanup after each
// one, so every test gets a fresh folder, fresh fakes and no open log.
class GuiTests : public QObject {
    Q_OBJECT

  public slots:
    // URL handler for QDesktopServices: records instead of starting a program.
    void openUrl(const QUrl& url) { m_openedUrls << url; }

  private slots:
    // Called once before the first test: installs the fakes and handlers that every test relies
    // on.
    void initTestCase();
    void cleanupTestCase();
    // Called before each test; the dialog constructor creates its log in the executable folder set
    // here.
    void init();
    void cleanup();

    // Each _data slot fills a table whose rows run the slot of the same name once each.
    void dialogUnitsMapToTemplatePixels_data();
    void dialogUnitsMapToTemplatePixels();
    void mainDialogHasTemplateGeometryAndTexts();
    void freshLogIsExactlyHeaderWithTimeStampedName();
    void logIsLockedWhileOpenAndReleasedOnClose();
    void logThatCannotBeCreatedIsReportedAndWritesAreSkipped();
    void addFilesListsExistingPathsAndLogsThem();
    void duplicatesAreRefused_data();
    void duplicatesAreRefused();
    void namesDifferingInLetterCaseFollowTheSystem();
    void typedNamesAreTakenAsTheyStand_data();
    void typedNamesAreTakenAsTheyStand();
    void cancelledFileDialogStillLogsTotals();
    void logCanBeReadAtTheEndOfEachRun_data();
    void logCanBeReadAtTheEndOfEachRun();
    void removeAndRemoveAllLogAndShowTheirTexts();
    void emptyListRefusals();
    void everyCommandRefusesWhileRunIsActive();
    void listRunsNeverWaitForTheGuiThread();
    void stopEndsAddRunBeforeNextPath();
    void stopAnsweredNoKeepsRunning();
    void stopAnsweredAfterItsRunEndedDoesNothing();
    void destroyingDialogDuringRunDoesNotDeadlock();
    void runWithoutAThreadEndsAtOnce_data();
    void runWithoutAThreadEndsAtOnce();
    void logWriteFailureDoesNotStopTheRun();
    void closeAsksAndClosesLogOnlyOnYes();
    void enterAndEscapeDoNothing();
    void draggingTheSurfaceMovesTheDialog();
    void helpFileAndHomepage();
    void helpAndHomepageThatCannotBeOpenedSaySo();
    void secondProcessRefusedUntilFirstIsKilled();
    void guardCoversOtherUsers();
    void secondInstanceShowsMessageAndCreatesNothing();
    void statusLineCutsAtWordBreak();
    // Keep last: the real quit ends every event loop of the thread for good.
    void confirmedCloseEndsTheModalLoop();

  private:
    // Constructing the dialog also creates the session log and registers the file list with
    // theApp.
    std::unique_ptr<CQuenlorPST2EmlMsgProjDlg> NewDialog();
    QString MakeFile(const QString& name);
    // The dialog argument is not used; the log is reached through theApp.
    QByteArray CloseAndReadLog(CQuenlorPST2EmlMsgProjDlg& dlg);
    // Blocks until the worker of the run has finished, so the list, status and log can be checked
    // right after.
    void RunAddFiles(CQuenlorPST2EmlMsgProjDlg& dlg, const QStringList& paths);

    // A fresh temporary folder per test, removed when replaced or at exit; it serves as the
    // executable folder, so logs and test files land in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Installed as the program's message boxes for the whole run; init replaces its contents, not
    // the object, so the installed pointer stays valid.
    FakeMessageBoxes m_boxes;
    FakeFileDialogs m_files;
    // Counts calls to the quit handler instead of quitting the application.
    int m_quits = 0;
    // URLs handed to QDesktopServices for the file and https schemes, recorded instead of opened.
    QList<QUrl> m_openedUrls;
};

void GuiTests::initTestCase() {
    // The theme is applied once, before any dialog is built, so fonts and metrics match in every
    // test.
    corvalis::ui::ApplyTheme(*qobject_cast<QApplication*>(qApp));
    corvalis::ui::SetMessageBoxes(&m_boxes);
    corvalis::ui::SetFileDialogs(&m_files);
    // Closing the application would otherwise end the test's event loop; the handler only counts,
    // except in the last test, which clears it.
    theApp.SetQuitHandler([this] { ++m_quits; });
    // QDesktopServices calls the slot by name, which is why openUrl is a public slot.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
}

void GuiTests::cleanupTestCase() {
    // Undoes the handlers so no later code calls into this object after the tests end.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void GuiTests::init() {
    // Replacing the pointer deletes the previous test's folder with everything in it.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The log is created in the executable folder, so pointing it at the temporary folder keeps
    // logs apart per test.
    theApp.SetExecutableFolder(m_dir->path());
    // A run flag left set by a failed test would make every command of the next test refuse.
    theApp.SetProcessRunning(0);
    // Assigning a fresh object clears recorded boxes, queued answers and the onShow hook while
    // keeping the object the program points at.
    m_boxes = FakeMessageBoxes();
    m_files = FakeFileDialogs();
    m_quits = 0;
    m_openedUrls.clear();
}

void GuiTests::cleanup() {
    // Closes any log a test left open, so the next dialog creates its own and the file lock is
    // released.
    CloseLogFile();
    theApp.SetProcessRunning(0);
}

std::unique_ptr<CQuenlorPST2EmlMsgProjDlg> GuiTests::NewDialog() {
    return std::make_unique<CQuenlorPST2EmlMsgProjDlg>();
}

// The path as the list shows it: with the system's separators.
QString GuiTests::MakeFile(const QString& name) {
    // The list shows paths with the system's separators, so expected paths are built the same way.
    const QString path = QDir::toNativeSeparators(m_dir->filePath(name));
    QFile f(path);
    // An empty file is enough: the add and search runs check existence, not content.
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(path));
    return path;
}

QByteArray GuiTests::CloseAndReadLog(CQuenlorPST2EmlMsgProjDlg&) {
    // The path is taken while the log is still open; closing writes out the buffer before the file
    // is read.
    const QString path = QString::fromStdString(theApp.m_logFile.path());
    CloseLogFile();
    QFile f(path);
    // A log that cannot be opened yields an empty array, which then fails the comparison with the
    // expected bytes.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void GuiTests::RunAddFiles(CQuenlorPST2EmlMsgProjDlg& dlg, const QStringList& paths) {
    // The fake file dialog returns this list as the user's selection.
    m_files.files = paths;
    dlg.OnBnClickedAddFiles();
    dlg.WaitForWorker();
}

// ---------------------------------------------------------------- layout

void GuiTests::dialogUnitsMapToTemplatePixels_data() {
    // A rectangle in dialog units and the pixel rectangle it must map to.
    QTest::addColumn<QRect>("dlu");
    QTest::addColumn<QRect>("px");
    // Each edge is rounded on its own, as the template's rectangles are mapped.
    QTest::newRow("banner") << QRect(0, 0, 413, 49) << QRect(0, 0, 620, 80);
    // 414 × 1.5 = 621 and 317 × 1.625 = 515.1, rounded to 515.
    QTest::newRow("dialog") << QRect(0, 0, 414, 317) << QRect(0, 0, 621, 515);
    QTest::newRow("list") << QRect(7, 80, 399, 173) << QRect(11, 130, 598, 281);
    QTest::newRow("add files") << QRect(7, 59, 55, 16) << QRect(11, 96, 82, 26);
    // Left 101 × 1.5 = 151.5 rounds up to 152, right 226 × 1.5 = 339, so the width is 187.
    QTest::newRow("hint") << QRect(101, 301, 125, 8) << QRect(152, 489, 187, 13);
    // Bottom 292 × 1.625 = 474.5 rounds to 475, top 283 × 1.625 ≈ 459.9 to 460, leaving a height
    // of 15.
    QTest::newRow("progress") << QRect(5, 283, 350, 9) << QRect(8, 460, 525, 15);
}

void GuiTests::dialogUnitsMapToTemplatePixels() {
    QFETCH(QRect, dlu);
    QFETCH(QRect, px);
    QCOMPARE(corvalis::ui::DluToPixels(dlu.x(), dlu.y(), dlu.width(), dlu.height()), px);
}

void GuiTests::mainDialogHasTemplateGeometryAndTexts() {
    auto dlg = NewDialog();
    // The dialog draws its own caption, so the system frame must be off.
    QVERIFY(dlg->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(dlg->size(), QSize(623, 517));  // 621 x 515 and a one-pixel border
    // The banner is 620 wide, one pixel less than the 621-pixel client area of the template.
    QCOMPARE(dlg->Banner()->pixmap().size(), QSize(620, 80));
    // The template's 11, 130 shifted by the one-pixel border of the frameless dialog.
    QCOMPARE(dlg->m_lstFiles->geometry(), QRect(12, 131, 598, 281));
    QCOMPARE(dlg->m_lstFiles->columnCount(), 1);
    QCOMPARE(dlg->m_lstFiles->horizontalHeaderItem(0)->text(), QStringLiteral("File Name"));
    QCOMPARE(dlg->m_lstFiles->columnWidth(0), 500);
    QCOMPARE(dlg->m_lstFiles->selectionMode(), QAbstractItemView::ExtendedSelection);

    // Text and tool tip each button must carry, checked in one loop.
    const struct {
        QWidget* w;
        const char* text;
        const char* tip;
    } buttons[] = {
        {dlg->m_btnAddFiles, "Add files", "Add file(s) to convert"},
        {dlg->m_btnSearchFiles, "Search files", "Search file(s) in selected folder"},
        {dlg->m_btnRemove, "Remove", "Remove selected file(s) from the list"},
        {dlg->m_btnRemoveAll, "Remove All", "Remove all files from the list"},
        {dlg->m_btnHelp, "Help", "Help for Corvalis"},
        {dlg->m_btnNext, "Next>>", "Click next button to continue the application"},
        {dlg->m_btnClose, "Close", "Close the application"},
        {dlg->m_btnStop, "Stop", "Stop adding the file(s) in the list..."},
    };
    for (const auto& b : buttons) {
        // The cast is only for text(); the tool tip is on QWidget.
        QCOMPARE(static_cast<QPushButton*>(b.w)->text(), QString::fromLatin1(b.text));
        QCOMPARE(b.w->toolTip(), QString::fromLatin1(b.tip));
    }
    QCOMPARE(dlg->MinimizeButton()->toolTip(), QStringLiteral("Minimize the application"));
    QCOMPARE(dlg->CaptionCloseButton()->toolTip(), QStringLiteral("Close the application"));
    // Stop and the progress bar appear only while a run is active.
    QVERIFY(dlg->m_btnStop->isHidden());
    QVERIFY(dlg->m_progress->isHidden());
    QCOMPARE(dlg->m_stcHint->text(), QStringLiteral("Add files to continue the process."));
    // The dialog registers its list with the application and removes it on destruction, so theApp
    // never keeps a pointer to a deleted list.
    QCOMPARE(theApp.GetPstList(), dlg->m_lstFiles);
    dlg.reset();
    QCOMPARE(theApp.GetPstList(), nullptr);
}

// ---------------------------------------------------------------- session log

void GuiTests::freshLogIsExactlyHeaderWithTimeStampedName() {
    // Times around construction bracket the moment the log name was taken.
    const std::time_t before = std::time(nullptr);
    auto dlg = NewDialog();
    const std::time_t after = std::time(nullptr);

    // The constructor must leave exactly one log file in the folder.
    const QStringList logs = QDir(m_dir->path()).entryList({QStringLiteral("log_*")});
    QCOMPARE(logs.size(), 1);
    const QString path = QDir::toNativeSeparators(m_dir->filePath(logs.front()));
    // The status line names the log with native separators.
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Log Created in path: ") + path);
    // The title is set only when the log was created; the failure test expects a different title.
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Corvalis"));

    // The name is the local time of creation, no field padded with zeros.
    bool nameMatches = false;
    // Construction may cross a second boundary, so every second in the bracket is tried; the name
    // matches if any one of them produces it.
    for (std::time_t t = before; t <= after; ++t) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(t);
        // Fields are day, month, year, hour, minute, second, none padded, so 5 March at 09:05:03
        // gives log_5-3-<year>-9-5-3.txt.
        const QString expected = QStringLiteral("log_%1-%2-%3-%4-%5-%6.txt")
                                     .arg(local.date().day())
                                     .arg(local.date().month())
                                     .arg(local.date().year())
                                     .arg(local.time().hour())
                                     .arg(local.time().minute())
                                     .arg(local.time().second());
        nameMatches = nameMatches || logs.front() == expected;
    }
    QVERIFY2(nameMatches, qPrintable(logs.front()));

    // Buffered: nothing is forced to disk before the log is closed.
    QCOMPARE(QFileInfo(path).size(), 0);
    // Close asks first; a Yes closes the log, and the quit handler only counts.
    m_boxes.answers = {Answer(MsgResult::Yes)};
    dlg->OnBnClickedClose();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // 2 bytes of byte-order mark, 302 for the asterisk line and 4 for the empty line.
    QCOMPARE(bytes.size(), 308);
    QCOMPARE(bytes, Header());
}

void GuiTests::logIsLockedWhileOpenAndReleasedOnClose() {
    auto dlg = NewDialog();
    // Taken while the dialog holds the log open.
    const QByteArray path = QByteArray::fromStdString(theApp.m_logFile.path());
    // Another opening of the file tries the whole-file lock and lets go.
    const auto lockable = [&] {
#ifdef _WIN32
        // Full sharing lets the open succeed even while the program has the file, so only the lock
        // attempt can fail.
        const HANDLE h = ::CreateFileW(QString::fromUtf8(path).toStdWString().c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        OVERLAPPED whole{};
        // Offset zero and the largest length in both halves cover the whole file; fail-immediately
        // makes a held lock return at once instead of waiting.
        const bool ok = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                     MAXDWORD, MAXDWORD, &whole) != 0;
        ::CloseHandle(h);
#else
        // A separate descriptor, so flock treats this as a different holder from the program's own
        // open file.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        // Non-blocking: while the program holds its lock this fails at once instead of hanging the
        // test.
        const bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
#endif
        // The handle or descriptor is closed before returning, releasing any lock just taken so
        // the check has no lasting effect.
        return ok;
    };
    // While the log is open, no other opener may lock it.
    QVERIFY(!lockable());
    m_boxes.answers = {Answer(MsgResult::Yes)};
    dlg->OnBnClickedClose();
    // After the confirmed close the lock is gone.
    QVERIFY(lockable());
}

void GuiTests::logThatCannotBeCreatedIsReportedAndWritesAreSkipped() {
    // A folder that does not exist, so the log cannot be created there.
    theApp.SetExecutableFolder(m_dir->filePath(QStringLiteral("no-such-folder")));
    const QString a = MakeFile(QStringLiteral("a.pst"));
    auto dlg = NewDialog();
    // The failure is reported once, at construction, with the program's caption.
    QCOMPARE(m_boxes.Texts(), QStringList{QStringLiteral("Log File Cannot be created")});
    QCOMPARE(m_boxes.shown[0].request.caption, QStringLiteral("Corvalis"));
    QCOMPARE(dlg->m_stcStatus->text(), QString());
    QVERIFY(dlg->windowTitle() != QStringLiteral("Corvalis"));
    // With no log open, the writes of later commands must be skipped rather than fail.
    QVERIFY(!IsLogFileOpen());

    // The commands that write go on without a log.
    RunAddFiles(*dlg, {a});
    // The run still lists the file and updates the status as with a log.
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), QStringList{a});
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [1]"));
    dlg->OnBnClickedRemoveAll();
    QCOMPARE(dlg->m_lstFiles->rowCount(), 0);
}

// ---------------------------------------------------------------- Add files

void GuiTests::addFilesListsExistingPathsAndLogsThem() {
    const QString a = MakeFile(QStringLiteral("a.pst"));
    const QString b = MakeFile(QStringLiteral("Ärger mit Post.pst"));
    // Never created, so the run must report it as not valid and skip it.
    const QString missing = m_dir->filePath(QStringLiteral("missing.pst"));
    const QString c = MakeFile(QStringLiteral("c.pst"));
    auto dlg = NewDialog();

    RunAddFiles(*dlg, {a, b, missing, c});

    // One run opens the file dialog exactly once.
    QCOMPARE(m_files.opened, 1);
    QCOMPARE(m_files.lastFilter, QStringLiteral("PST File(s) (*.pst)"));
    // The missing path is dropped; the order of the others is kept.
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), (QStringList{a, b, c}));
    QCOMPARE(m_boxes.Texts(), QStringList{QStringLiteral("Selected file is not valid.")});
    const auto& box = m_boxes.shown[0];
    // The box is shown on the GUI thread, though the run's work is done by a worker.
    QVERIFY(box.onGuiThread);
    // The dialog owns the box, so it is modal to it.
    QCOMPARE(box.request.owner, dlg.get());
    QCOMPARE(box.request.caption, QStringLiteral("Corvalis"));
    QCOMPARE(box.request.icon, MsgIcon::Information);
    QCOMPARE(box.request.buttons, MsgButtons::Ok);

    // Counts rows in the list, not paths offered: 4 offered, 1 invalid, 3 listed.
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [3]"));
    QCOMPARE(dlg->m_stcHint->text(), QStringLiteral("Click next to continue the process."));
    // After the run, Stop and the progress bar are hidden again.
    QVERIFY(dlg->m_btnStop->isHidden());
    QVERIFY(dlg->m_progress->isHidden());
    // The bar counts every path offered, invalid ones included: 4 of 4.
    QCOMPARE(dlg->m_progress->maximum(), 4);
    QCOMPARE(dlg->m_progress->value(), 4);
    // The running flag is cleared when the run ends, so commands are no longer refused.
    QCOMPARE(theApp.IsProcessRunning(), 0);

    // A second run appends after the existing rows and logs only what it added.
    const QString d = MakeFile(QStringLiteral("d.pst"));
    RunAddFiles(*dlg, {d});
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), (QStringList{a, b, c, d}));

    // Each run writes a heading, one line per path it added and the list's total; the second run
    // logs only d, but its total counts all four rows.
    QCOMPARE(CloseAndReadLog(*dlg),
             Header() + Line(QStringLiteral("Total number of pst files:")) + Line(a) + Line(b) +
                 Line(c) + Line(QStringLiteral("Total number of files: [3]")) +
                 Line(QStringLiteral("Total number of pst files:")) + Line(d) +
                 Line(QStringLiteral("Total number of files: [4]")));
}

void GuiTests::duplicatesAreRefused_data() {
    // Whether the first duplicate box is answered with "Do not show again" ticked.
    QTest::addColumn<bool>("tick");
    // How many duplicate boxes the run with four duplicates must show.
    QTest::addColumn<int>("boxesFirstRun");
    // Four duplicates in one run: each is reported unless "Do not show again"
    // was ticked on the first report.
    QTest::newRow("box answered plainly") << false << 4;
    QTest::newRow("do not show again") << true << 1;
}

void GuiTests::duplicatesAreRefused() {
    QFETCH(bool, tick);
    QFETCH(int, boxesFirstRun);
    // A duplicate is the same file: the same path, a link to it (on Windows,
    // where QFile::link makes a shortcut, which is a file of its own: its path
    // with the other separator), a hard link (another name of it), or another
    // spelling of its path. The message names the file as the list shows it.
    const QString a = MakeFile(QStringLiteral("Inbox.pst"));
#ifdef _WIN32
    // On Windows QFile::link makes a shortcut file, so the native-separator spelling of the same
    // path stands in as the second form of the same file.
    const QString link = QDir::toNativeSeparators(a);
#else
    const QString link = m_dir->filePath(QStringLiteral("link.pst"));
    // A symbolic link elsewhere on the system; it points at Inbox.pst.
    QVERIFY(QFile::link(a, link));
#endif
    const QString hard = m_dir->filePath(QStringLiteral("Other name.pst"));
    std::error_code linked;
    // Hard-link creation is checked with an error code so the message can say why it failed.
    std::filesystem::create_hard_link(a.toStdU16String(), hard.toStdU16String(), linked);
    QVERIFY2(!linked, linked.message().c_str());
    // A path through "." that names the same file.
    const QString spelled = m_dir->filePath(QStringLiteral("./Inbox.pst"));
    // No space before "already": the message joins the listed path and the text directly.
    const QString listed = a + QStringLiteral("already exist in the list.");
    auto dlg = NewDialog();
    // The first run lists the file; the boxes it may have shown are cleared so only the duplicates
    // count.
    RunAddFiles(*dlg, {a});
    m_boxes.shown.clear();

    // One answer for the first duplicate box; later boxes get the fake's default Ok.
    m_boxes.answers = {Answer(MsgResult::Ok, tick)};
    // Four spellings of the one listed file, none of them added.
    RunAddFiles(*dlg, {hard, link, a, spelled});
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), QStringList{a});
    QCOMPARE(int(m_boxes.shown.size()), boxesFirstRun);
    // With no tick, every duplicate is reported, and always under the path as listed, whatever
    // spelling was offered.
    if (!tick) QCOMPARE(m_boxes.Texts(), QStringList(4, listed));
    QCOMPARE(m_boxes.shown[0].request.text, listed);
    // Only the duplicate box offers "Do not show again".
    QVERIFY(m_boxes.shown[0].request.offerDoNotShowAgain);
    QCOMPARE(m_boxes.shown[0].request.caption, QStringLiteral("Corvalis"));
    QCOMPARE(m_boxes.shown[0].request.icon, MsgIcon::Information);

    // The choice lives for one run only.
    m_boxes.shown.clear();
    // A new run resets the choice, so the same duplicate is reported again.
    RunAddFiles(*dlg, {hard});
    QCOMPARE(m_boxes.Texts(), QStringList{listed});

    // Duplicates write nothing but the run's own lines.
    QCOMPARE(CloseAndReadLog(*dlg), Header() + Line(QStringLiteral("Total number of pst files:")) +
                                        Line(a) +
                                        Line(QStringLiteral("Total number of files: [1]")) +
                                        Line(QStringLiteral("Total number of pst files:")) +
                                        Line(QStringLiteral("Total number of files: [1]")) +
                                        Line(QStringLiteral("Total number of pst files:")) +
                                        Line(QStringLiteral("Total number of files: [1]")));
}

// Linux tells names apart by their letter case: files whose names differ only
// in it are different files, each listed and converted. Windows does not: the
// names are one file, listed once, and the others are refused as duplicates.
void GuiTests::namesDifferingInLetterCaseFollowTheSystem() {
    // Three names differing only in letter case; on Windows they are one file, made three times.
    const QStringList files = {MakeFile(QStringLiteral("Archive.pst")),
                               MakeFile(QStringLiteral("archive.pst")),
                               MakeFile(QStringLiteral("ARCHIVE.PST"))};
    auto dlg = NewDialog();
    // The first name is listed alone, so the others are measured against it.
    RunAddFiles(*dlg, {files[0]});
    RunAddFiles(*dlg, {files[1], files[2]});
#ifdef _WIN32
    const QStringList listed{files[0]};
    // Both later names are reported under the listed name, files[0].
    QCOMPARE(m_boxes.Texts(),
             QStringList(2, files[0] + QStringLiteral("already exist in the list.")));
    m_boxes.shown.clear();
#else
    const QStringList listed = files;
    // On Linux no duplicate boxes appear and all three are listed.
    QVERIFY(m_boxes.shown.empty());
#endif
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), listed);
    // A search of their folder finds nothing new, and says nothing.
    m_files.folder = m_dir->path();
    // A real click, so the button's connected slot runs as for a user.
    QTest::mouseClick(dlg->m_btnSearchFiles, Qt::LeftButton);
    dlg->WaitForWorker();
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), listed);
    // Files already listed are skipped silently during a search, unlike a chosen file that is a
    // duplicate.
    QVERIFY(m_boxes.shown.empty());
}

// The real file dialog, driven as a user does: names typed into its file name
// box, then "Open". Every typed name comes back: each one that does not exist
// gets its message, the others are listed.
void GuiTests::typedNamesAreTakenAsTheyStand_data() {
    // A typed name without a suffix, "b", is expected back as b.pst.
    QTest::addColumn<QStringList>("typed");   // in the folder, each typed in quotes
    QTest::addColumn<QStringList>("listed");  // in the folder
    // One box per typed name that does not exist.
    QTest::addColumn<int>("invalid");         // "Selected file is not valid." boxes
    QTest::newRow("one missing among others")
        << QStringList{"a.pst", "gone.pst", "b"} << QStringList{"a.pst", "b.pst"} << 1;
    QTest::newRow("all missing") << QStringList{"gone.pst", "lost"} << QStringList{} << 2;
    QTest::newRow("one missing alone") << QStringList{"gone.pst"} << QStringList{} << 1;
    QTest::newRow("all there") << QStringList{"b.pst", "a.pst"} << QStringList{"b.pst", "a.pst"}
                               << 0;
}

void GuiTests::typedNamesAreTakenAsTheyStand() {
    QFETCH(QStringList, typed);
    QFETCH(QStringList, listed);
    QFETCH(int, invalid);
    // The folder holds only a.pst and b.pst; every other typed name is missing.
    MakeFile(QStringLiteral("a.pst"));
    MakeFile(QStringLiteral("b.pst"));
    // Passing null makes the program use the real file dialog for this test.
    corvalis::ui::SetFileDialogs(nullptr);  // the real one
    // The destructor reinstalls the fake even when a check returns early, so later tests are not
    // left with the real dialog.
    struct Restore {
        FakeFileDialogs* fake;
        ~Restore() { corvalis::ui::SetFileDialogs(fake); }
    } restore{&m_files};

    auto dlg = NewDialog();
    dlg->show();
    QString text;
    // Each full path is quoted and followed by a space, the way a multi-file selection is typed
    // into the name box.
    for (const QString& name : typed) text += QStringLiteral("\"%1\" ").arg(m_dir->filePath(name));
    // Boxes the real dialog raises on its own, e.g. about a missing file, are closed and counted
    // here; none are expected.
    QStringList foreignBoxes;  // boxes the file dialog showed on its own
    bool typedIn = false;
    // The click below blocks in the file dialog's modal loop; this timer, polled every 20 ms
    // inside that loop, plays the user.
    QTimer user;
    user.setInterval(20);
    connect(&user, &QTimer::timeout, this, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // A visible message box is handled before anything else, since it blocks the file
            // dialog.
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                foreignBoxes << box->text();
                box->done(0);
                return;
            }
        }
        // Until the file dialog is up and active, ticks do nothing.
        auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!picker) return;
        auto* edit = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = picker->findChild<QDialogButtonBox*>();
        if (!edit || !buttons) return;
        // A second tick that still finds the dialog open means Open did not close it; rejecting
        // ends the modal loop so the test cannot hang.
        if (typedIn) {
            picker->reject();  // still open: the user gives up
            return;
        }
        typedIn = true;
        edit->setFocus();
        // The dialog's completion may take over a name while it is typed: the
        // user then types it all again.
        for (int attempt = 0; attempt < 5 && edit->text() != text; ++attempt) {
            // A completion popup left open would catch the typed keys.
            if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
            edit->selectAll();
            QTest::keyClicks(edit, text);
        }
        // The popup is hidden again so the click reaches the Open button.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->hide();
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    });
    user.start();
    // Returns only after the file dialog has closed and the run has been started.
    QTest::mouseClick(dlg->m_btnAddFiles, Qt::LeftButton);
    // Stopped so no tick touches a later dialog or box.
    user.stop();
    dlg->WaitForWorker();

    QStringList expected;
    for (const QString& name : listed) expected << QDir::toNativeSeparators(m_dir->filePath(name));
    // Proves the timer reached the file dialog.
    QVERIFY(typedIn);
    QCOMPARE(foreignBoxes, QStringList{});
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), expected);
    // QStringList(n, text) is n copies, and empty when n is 0.
    QCOMPARE(m_boxes.Texts(), QStringList(invalid, QStringLiteral("Selected file is not valid.")));
}

void GuiTests::cancelledFileDialogStillLogsTotals() {
    auto dlg = NewDialog();
    // An empty optional is a cancelled file dialog.
    m_files.files.reset();
    dlg->OnBnClickedAddFiles();
    // A cancelled dialog starts no worker, so there is nothing to wait for.
    QVERIFY(!dlg->IsWorkerActive());
    // The status line stays as it was, empty here before any file was listed.
    QCOMPARE(dlg->m_stcStatus->text(), QString());
    QCOMPARE(dlg->m_stcHint->text(), QStringLiteral("Add files to continue the process."));
    QCOMPARE(theApp.IsProcessRunning(), 0);

    const QString a = MakeFile(QStringLiteral("a.pst"));
    RunAddFiles(*dlg, {a});
    m_files.files.reset();
    dlg->OnBnClickedAddFiles();
    // A cancel after a run leaves that run's total in the status line.
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [1]"));
    // Every click of Add files logs the heading, even a cancelled one; only a completed choice
    // adds path lines and a total.
    QCOMPARE(CloseAndReadLog(*dlg), Header() + Line(QStringLiteral("Total number of pst files:")) +
                                        Line(QStringLiteral("Total number of pst files:")) +
                                        Line(a) +
                                        Line(QStringLiteral("Total number of files: [1]")) +
                                        Line(QStringLiteral("Total number of pst files:")) +
                                        Line(QStringLiteral("Total number of files: [1]")));
}

// The log is buffered, but what a run wrote can be read as soon as it ends,
// while the program goes on.
void GuiTests::logCanBeReadAtTheEndOfEachRun_data() {
    // Which of three runs to end before reading the log.
    QTest::addColumn<QString>("run");
    QTest::newRow("Add files") << QStringLiteral("add");
    QTest::newRow("Add files cancelled") << QStringLiteral("cancel");
    QTest::newRow("Search files") << QStringLiteral("search");
}

void GuiTests::logCanBeReadAtTheEndOfEachRun() {
    QFETCH(QString, run);
    const QString a = MakeFile(QStringLiteral("a.pst"));
    auto dlg = NewDialog();
    // Shown, because the run is started by a real click.
    dlg->show();
    QByteArray expected = Header();
    if (run == QStringLiteral("add")) {
        m_files.files = QStringList{a};
        expected += Line(QStringLiteral("Total number of pst files:")) + Line(a) +
                    Line(QStringLiteral("Total number of files: [1]"));
    } else if (run == QStringLiteral("cancel")) {
        m_files.files.reset();
        // The cancelled run writes only its heading.
        expected += Line(QStringLiteral("Total number of pst files:"));
    } else {
        m_files.folder = m_dir->path();
        // A search writes no heading: the path it found and the total.
        expected += Line(a) + Line(QStringLiteral("Total number of files: [1]"));
    }
    QTest::mouseClick(run == QStringLiteral("search") ? dlg->m_btnSearchFiles : dlg->m_btnAddFiles,
                      Qt::LeftButton);
    dlg->WaitForWorker();
    // The log is read while it stays open, through a separate file object.
    QFile log(QString::fromStdString(theApp.m_logFile.path()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll(), expected);
    // Reading must not have closed the program's log.
    QVERIFY(IsLogFileOpen());
}

// ---------------------------------------------------------------- Remove, Remove All

void GuiTests::removeAndRemoveAllLogAndShowTheirTexts() {
    const QString a = MakeFile(QStringLiteral("a.pst"));
    const QString b = MakeFile(QStringLiteral("b.pst"));
    const QString c = MakeFile(QStringLiteral("c.pst"));
    auto dlg = NewDialog();
    RunAddFiles(*dlg, {a, b, c});

    // Two rows selected at once go together.
    dlg->m_lstFiles->clearSelection();
    dlg->m_lstFiles->item(0, 0)->setSelected(true);
    dlg->m_lstFiles->item(2, 0)->setSelected(true);
    dlg->OnBnClickedRemove();
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), QStringList{b});
    // Each removal that leaves rows logs the new total.
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [1]"));
    QCOMPARE(dlg->m_stcHint->text(), QStringLiteral("Click next to continue the process."));

    // Removing the last row: empty status, hint back to the start, nothing logged.
    dlg->m_lstFiles->item(0, 0)->setSelected(true);
    // Removing the last row logs nothing; the status line is emptied.
    dlg->OnBnClickedRemove();
    QCOMPARE(dlg->m_lstFiles->rowCount(), 0);
    QCOMPARE(dlg->m_stcStatus->text(), QString());
    QCOMPARE(dlg->m_stcHint->text(), QStringLiteral("Add files to continue the process."));

    // Remove All: the status line and the log get the hint's text; the hint stays.
    RunAddFiles(*dlg, {a, b});
    // Remove All writes the start hint to the status line and the log, while the hint label keeps
    // its current text.
    dlg->OnBnClickedRemoveAll();
    QCOMPARE(dlg->m_lstFiles->rowCount(), 0);
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Add files to continue the process."));
    QCOMPARE(dlg->m_stcHint->text(), QStringLiteral("Click next to continue the process."));
    // Neither command asks for confirmation.
    QVERIFY(m_boxes.shown.empty());

    // The second run starts from the empty list, so its total is 2.
    QCOMPARE(CloseAndReadLog(*dlg),
             Header() + Line(QStringLiteral("Total number of pst files:")) + Line(a) + Line(b) +
                 Line(c) + Line(QStringLiteral("Total number of files: [3]")) +
                 Line(QStringLiteral("Total number of files: [1]")) +
                 Line(QStringLiteral("Total number of pst files:")) + Line(a) + Line(b) +
                 Line(QStringLiteral("Total number of files: [2]")) +
                 Line(QStringLiteral("Add files to continue the process.")));
}

void GuiTests::emptyListRefusals() {
    const QString a = MakeFile(QStringLiteral("a.pst"));
    auto dlg = NewDialog();
    int opened = 0;
    // Counts attempts to open the next page; the opener is static, so it is cleared at the end of
    // the test.
    CQuenlorPST2EmlMsgProjDlg::SetDestinationPageOpener([&](auto*) { ++opened; });

    // Each refusal on an empty list shows its own text; Remove and Remove All differ.
    dlg->OnBnClickedRemove();
    dlg->OnBnClickedRemoveAll();
    dlg->OnBnClickedNext();
    RunAddFiles(*dlg, {a});
    // With rows listed but none selected, Remove gives a different refusal.
    dlg->m_lstFiles->clearSelection();
    dlg->OnBnClickedRemove();
    QCOMPARE(m_boxes.Texts(), (QStringList{
                                  QStringLiteral("No file(s) is present in the list to remove."),
                                  QStringLiteral("No file is present in the list to remove"),
                                  QStringLiteral("Please add file(s) to continue the application."),
                                  QStringLiteral("No file(s) selected to remove."),
                              }));
    // Next is refused on an empty list, so no page opened.
    QCOMPARE(opened, 0);
    QCOMPARE(dlg->m_lstFiles->rowCount(), 1);

    // With one row listed, Next opens the page once, without a box.
    dlg->OnBnClickedNext();
    QCOMPARE(opened, 1);
    CQuenlorPST2EmlMsgProjDlg::SetDestinationPageOpener(nullptr);
}

// ---------------------------------------------------------------- while a run is active

void GuiTests::everyCommandRefusesWhileRunIsActive() {
    const QString a = MakeFile(QStringLiteral("a.pst"));
    // The first path of the second run is a duplicate, which makes the run show a box while it is
    // active.
    const QString dup = a;
    const QString b = MakeFile(QStringLiteral("b.pst"));
    auto dlg = NewDialog();
    RunAddFiles(*dlg, {a});
    // All rows selected, so Remove would have something to remove if it were not refused.
    dlg->m_lstFiles->selectAll();
    int opened = 0;
    CQuenlorPST2EmlMsgProjDlg::SetDestinationPageOpener([&](auto*) { ++opened; });

    // While the duplicate box of a run is up, the user tries every command.
    QStringList refusals;
    bool stopVisible = false, progressVisible = false;
    QString hint;
    // The hook runs when the run's duplicate box is shown, before it is answered, which is while
    // the run is active.
    m_boxes.onShow = [&](const corvalis::ui::MessageRequest& r) {
        // Only the duplicate box triggers the hook; the refusal boxes shown from inside it must
        // not re-enter it.
        if (!r.text.endsWith(QStringLiteral("already exist in the list."))) return;
        stopVisible = !dlg->m_btnStop->isHidden();
        progressVisible = !dlg->m_progress->isHidden();
        hint = dlg->m_stcHint->text();
        // Boxes shown from here on are the refusals.
        const int before = int(m_boxes.shown.size());
        dlg->OnBnClickedAddFiles();
        dlg->OnBnClickedSearchFiles();
        dlg->OnBnClickedRemove();
        dlg->OnBnClickedRemoveAll();
        dlg->OnBnClickedNext();
        dlg->OnBnClickedClose();
        // The caption close button takes the same path as Close.
        dlg->CaptionCloseButton()->click();
        for (int i = before; i < int(m_boxes.shown.size()); ++i)
            refusals << m_boxes.shown[i].request.text;
    };
    m_files.files = QStringList{dup, b};
    dlg->OnBnClickedAddFiles();
    dlg->WaitForWorker();

    // Remove and Remove All share a text, and so do Close and the caption close button.
    QCOMPARE(refusals,
             (QStringList{
                 QStringLiteral("Please stop the running process to add file(s) in the list."),
                 QStringLiteral("Please stop the running process to search pst files"),
                 QStringLiteral("Please stop the running process to remove file(s) from the list."),
                 QStringLiteral("Please stop the running process to remove file(s) from the list."),
                 QStringLiteral("Please stop the running process to continue the next process."),
                 QStringLiteral("Please stop the running process to close the application."),
                 QStringLiteral("Please stop the running process to close the application."),
             }));
    QVERIFY(stopVisible);
    QVERIFY(progressVisible);
    // While a run is active the hint says to wait.
    QCOMPARE(hint, QStringLiteral("Please wait while process is running."));
    for (const auto& s : m_boxes.shown) {
        // Close while running refuses with Ok instead of asking Yes or No.
        QCOMPARE(s.request.buttons, MsgButtons::Ok);  // no question was asked
        QCOMPARE(s.request.caption, QStringLiteral("Corvalis"));
    }
    // Nothing happened: one file dialog, no page, no quit, the run finished as usual.
    QCOMPARE(m_files.opened, 2);
    QCOMPARE(opened, 0);
    QCOMPARE(m_quits, 0);
    QVERIFY(IsLogFileOpen());
    // The refused commands changed nothing; the duplicate was skipped and b still added.
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), (QStringList{a, b}));
    CQuenlorPST2EmlMsgProjDlg::SetDestinationPageOpener(nullptr);
}

// The list runs tell what they find as events queued to the GUI thread and
// never wait for it; the event loop shows them in order, and a message of the
// run holds back what the run found after it until it is closed.
void GuiTests::listRunsNeverWaitForTheGuiThread() {
    const QString a = MakeFile(QStringLiteral("a.pst"));
    const QString missing = m_dir->filePath(QStringLiteral("gone.pst"));
    QStringList later;
    // Forty files after the missing one, so rows are still arriving while its box is up.
    for (int i = 0; i < 40; ++i) later << MakeFile(QStringLiteral("later%1.pst").arg(i));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("sub")));
    // In a subfolder, so only a search that goes into subfolders finds it.
    const QString found = MakeFile(QStringLiteral("sub/found.pst"));
    auto dlg = NewDialog();
    dlg->show();
    GuiCallCounter counter;
    // Installed on the application, the filter sees every event sent to any object, so it can
    // count queued calls by their target.
    qApp->installEventFilter(&counter);
    // Removed even if a check fails, since the counter lives on this stack frame.
    auto filterOff = qScopeGuard([&] { qApp->removeEventFilter(&counter); });
    QStringList rowsUnderBox;
    m_boxes.onShow = [&](const corvalis::ui::MessageRequest&) {
        // The box would spin the event loop; rows queued after the message must still not appear.
        QCoreApplication::processEvents();  // as the box's own loop does
        rowsUnderBox = dlg->m_lstFiles->GetAllPaths();
    };

    m_files.files = QStringList{a, missing} + later;
    QTest::mouseClick(dlg->m_btnAddFiles, Qt::LeftButton);
    // Waits on the running flag, spinning the event loop, which is what delivers the queued rows.
    QTRY_COMPARE(theApp.IsProcessRunning(), 0);
    // Only a, found before the missing path, was shown while its box was up.
    QCOMPARE(rowsUnderBox, QStringList{a});
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), QStringList{a} + later);
    // 1 + 1 + 40 = 42 paths offered, the missing one included.
    QCOMPARE(dlg->m_progress->value(), 42);

    // The search finds the one file not listed; the others are duplicates.
    m_files.folder = m_dir->path();
    QTest::mouseClick(dlg->m_btnSearchFiles, Qt::LeftButton);
    QTRY_COMPARE(theApp.IsProcessRunning(), 0);
    // The search goes into sub and adds found.pst; every file already listed is skipped.
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), QStringList{a} + later + QStringList{found});
    // 1 + 40 + 1 = 42 rows.
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [42]"));
    dlg->WaitForWorker();
    // No blocking call to the GUI thread, while queued events did reach it.
    QCOMPARE(counter.calls, 0);
    QVERIFY(counter.queued > 0);
    QCOMPARE(m_boxes.Texts(), QStringList{QStringLiteral("Selected file is not valid.")});
}

void GuiTests::stopEndsAddRunBeforeNextPath() {
    const QString a = MakeFile(QStringLiteral("a.pst"));
    const QString missing = m_dir->filePath(QStringLiteral("gone.pst"));
    const QString b = MakeFile(QStringLiteral("b.pst"));
    auto dlg = NewDialog();
    m_boxes.onShow = [&](const corvalis::ui::MessageRequest& r) {
        if (r.text == QStringLiteral("Selected file is not valid.")) {
            // The Stop question, asked while this box is up, is answered first.
            m_boxes.answers = {Answer(MsgResult::Yes), Answer(MsgResult::Ok)};
            dlg->OnBnClickedStop();
        }
    };
    // Stop takes effect before b, the path after the box.
    RunAddFiles(*dlg, {a, missing, b});

    QCOMPARE(m_boxes.Texts(),
             (QStringList{QStringLiteral("Selected file is not valid."),
                          QStringLiteral("Are you sure to stop the conversion of files?")}));
    const auto& stop = m_boxes.shown[1].request;
    QCOMPARE(stop.buttons, MsgButtons::YesNo);
    QCOMPARE(stop.icon, MsgIcon::Information);
    QCOMPARE(stop.caption, QStringLiteral("Corvalis"));
    // Only a was listed before the stop.
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), QStringList{a});
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [1]"));
    QVERIFY(dlg->m_btnStop->isHidden());
    // Stopping clears the running flag.
    QCOMPARE(theApp.IsProcessRunning(), 0);
    // A stopped run still writes its heading, its added paths and its total.
    QCOMPARE(CloseAndReadLog(*dlg), Header() + Line(QStringLiteral("Total number of pst files:")) +
                                        Line(a) +
                                        Line(QStringLiteral("Total number of files: [1]")));

    // Stop while nothing runs does nothing, not even ask.
    m_boxes.shown.clear();
    dlg->OnBnClickedStop();
    QVERIFY(m_boxes.shown.empty());
}

void GuiTests::stopAnsweredNoKeepsRunning() {
    const QString missing = m_dir->filePath(QStringLiteral("gone.pst"));
    const QString b = MakeFile(QStringLiteral("b.pst"));
    auto dlg = NewDialog();
    m_boxes.onShow = [&](const corvalis::ui::MessageRequest& r) {
        // The stop question gets the fake's default No for Yes/No boxes.
        if (r.text == QStringLiteral("Selected file is not valid.")) dlg->OnBnClickedStop();
    };
    RunAddFiles(*dlg, {missing, b});
    // The not-valid box and the stop question; the run then continues.
    QCOMPARE(m_boxes.shown.size(), size_t(2));
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), QStringList{b});
}

// The run asked about ends while the question is up, and another one starts:
// "Yes" then stops nothing.
void GuiTests::stopAnsweredAfterItsRunEndedDoesNothing() {
    const QString a = MakeFile(QStringLiteral("a.pst"));
    const QString b = MakeFile(QStringLiteral("b.pst"));
    auto dlg = NewDialog();
    dlg->show();
    bool firstRunEnded = false;
    m_boxes.onShow = [&](const corvalis::ui::MessageRequest& r) {
        // Only the stop question is handled.
        if (r.buttons != MsgButtons::YesNo) return;
        // The first run goes on while the question is up, to its end.
        QTRY_VERIFY_WITH_TIMEOUT(theApp.IsProcessRunning() == 0, 30000);
        firstRunEnded = dlg->m_lstFiles->GetAllPaths() == QStringList{a};
        m_files.files = QStringList{b};
        // Starts a second run while the question of the first is still up.
        QTest::mouseClick(dlg->m_btnAddFiles, Qt::LeftButton);
        // Queued after the click, so this Yes answers the still open stop question.
        m_boxes.answers = {Answer(MsgResult::Yes)};
    };
    m_files.files = QStringList{a};
    QTest::mouseClick(dlg->m_btnAddFiles, Qt::LeftButton);
    QVERIFY(dlg->IsWorkerActive());
    // The click blocks in the hook until the question is answered.
    QTest::mouseClick(dlg->m_btnStop, Qt::LeftButton);
    // The first run had reached its end before the answer.
    QVERIFY(firstRunEnded);
    dlg->WaitForWorker();
    // The Yes stopped nothing: the second run still added b.
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), (QStringList{a, b}));
    QCOMPARE(m_boxes.Texts(),
             QStringList{QStringLiteral("Are you sure to stop the conversion of files?")});
}

void GuiTests::destroyingDialogDuringRunDoesNotDeadlock() {
    QStringList paths;
    // Many paths, so the run is still going when the dialog is destroyed.
    for (int i = 0; i < 300; ++i) paths << MakeFile(QStringLiteral("f%1.pst").arg(i));
    paths << paths.front();  // a duplicate near the end asks for a message box
    auto dlg = NewDialog();
    m_files.files = paths;
    dlg->OnBnClickedAddFiles();
    QVERIFY(dlg->IsWorkerActive());
    // Destroying the dialog must wait for its worker while still serving its calls, or the test
    // would hang here.
    dlg.reset();  // must wait for the worker while serving its calls, not hang
    // Destruction leaves the running flag cleared.
    QCOMPARE(theApp.IsProcessRunning(), 0);
    // No duplicate box was shown for the last path.
    for (const auto& s : m_boxes.shown)
        QVERIFY(!s.request.text.endsWith(QStringLiteral("already exist in the list.")));
}

// No thread could be started for the run: it ends at once, so no command stays
// refused, and the next click runs.
void GuiTests::runWithoutAThreadEndsAtOnce_data() {
    QTest::addColumn<bool>("search");
    QTest::newRow("Add files") << false;
    QTest::newRow("Search files") << true;
}

void GuiTests::runWithoutAThreadEndsAtOnce() {
    QFETCH(bool, search);
    const QString a = MakeFile(QStringLiteral("a.pst"));
    auto dlg = NewDialog();
    dlg->show();
    QPushButton* button = search ? dlg->m_btnSearchFiles : dlg->m_btnAddFiles;
    m_files.files = QStringList{a};
    m_files.folder = m_dir->path();
    // Makes every thread start fail as std::thread does when the system has no resources.
    corvalis::ui::WorkerHost::SetThreadStarter([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // Back to the default starter, so the second click gets a real thread.
    corvalis::ui::WorkerHost::SetThreadStarter(nullptr);
    // A run that could not start must not leave the flag set, or every command would stay refused.
    QCOMPARE(theApp.IsProcessRunning(), 0);
    QVERIFY(dlg->m_btnStop->isHidden());
    QVERIFY(dlg->m_progress->isHidden());
    // The dialog is back in its start state.
    QCOMPARE(dlg->m_stcHint->text(), QStringLiteral("Add files to continue the process."));

    // The same button now starts a run that lists the file.
    QTest::mouseClick(button, Qt::LeftButton);
    dlg->WaitForWorker();
    QCOMPARE(dlg->m_lstFiles->GetAllPaths(), QStringList{a});
    // The failed start showed no box.
    QVERIFY(m_boxes.shown.empty());
}

void GuiTests::logWriteFailureDoesNotStopTheRun() {
#ifdef _WIN32
    // QSKIP returns from the test.
    QSKIP("a full disk is shown with a file-size limit of the process, which Windows has not");
#else
    // A full disk, as the process sees it: writes past a small size fail.
    QStringList paths;
    // Long names make each log line large, so the buffer spills past the limit early.
    const QString longName = QString(120, QLatin1Char('x'));
    for (int i = 0; i < 300; ++i) paths << MakeFile(longName + QString::number(i) + ".pst");
    auto dlg = NewDialog();
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Ignoring SIGXFSZ makes writes past the limit fail with an error instead of killing the
    // process.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Files may not grow beyond 4096 bytes; the log header alone is 308.
    small.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

    // Each line is over 250 bytes in UTF-16, so 300 lines are far beyond the limit.
    RunAddFiles(*dlg, paths);  // about 80 KiB of log lines: the buffer spills and fails
    const int rows = dlg->m_lstFiles->rowCount();
    dlg->m_lstFiles->selectRow(0);
    // A write after the failure must not stop Remove either.
    dlg->OnBnClickedRemove();
    m_boxes.answers = {Answer(MsgResult::Yes)};
    // Close still asks, and on Yes closes the log and quits.
    dlg->OnBnClickedClose();

    // The limit and signal are restored before any check, since a failing check returns at once.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    QCOMPARE(rows, 300);
    // Remove took one of the 300 rows.
    QCOMPARE(dlg->m_stcStatus->text(), QStringLiteral("Total number of files: [299]"));
    // The log records that a write failed.
    QVERIFY(theApp.m_logFile.writeFailed());
    QVERIFY(!IsLogFileOpen());
    QCOMPARE(m_quits, 1);
    // The failure itself shows no box; only the close question appears.
    QCOMPARE(m_boxes.Texts(), QStringList{QStringLiteral("Do you want to close the application?")});
#endif
}

// ---------------------------------------------------------------- Close, keys

void GuiTests::closeAsksAndClosesLogOnlyOnYes() {
    auto dlg = NewDialog();
    // The fake answers No to Yes/No boxes, so the application stays.
    dlg->OnBnClickedClose();  // the fake answers No
    QCOMPARE(m_boxes.Texts(), QStringList{QStringLiteral("Do you want to close the application?")});
    QCOMPARE(m_boxes.shown[0].request.icon, MsgIcon::Question);
    QCOMPARE(m_boxes.shown[0].request.buttons, MsgButtons::YesNo);
    QCOMPARE(m_boxes.shown[0].request.caption, QStringLiteral("Corvalis"));
    QVERIFY(IsLogFileOpen());
    QCOMPARE(m_quits, 0);

    // The caption close button and the window manager's close go the same way.
    m_boxes.answers = {Answer(MsgResult::No), Answer(MsgResult::Yes)};
    dlg->show();
    // A close answered No is refused, so close() returns false.
    QVERIFY(!dlg->close());
    QVERIFY(dlg->isVisible());
    // Answered Yes: the log is closed and the quit handler runs.
    dlg->CaptionCloseButton()->click();
    QVERIFY(!IsLogFileOpen());
    QCOMPARE(m_quits, 1);
    // One box for each of the three close attempts.
    QCOMPARE(m_boxes.shown.size(), size_t(3));
}

void GuiTests::enterAndEscapeDoNothing() {
    auto dlg = NewDialog();
    dlg->show();
    // Key events reach the widgets only once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    const QList<QWidget*> targets = {dlg.get(), dlg->m_btnClose, dlg->m_btnNext, dlg->m_lstFiles,
                                     dlg->m_btnAddFiles};
    for (QWidget* w : targets) {
        w->setFocus();
        // Each key is sent to each target: a dialog would normally accept on Enter or reject on
        // Escape.
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
            QTest::keyClick(w, Qt::Key(key));
    }
    // None of them closed the dialog, showed a box or opened a file dialog.
    QVERIFY(dlg->isVisible());
    QVERIFY(m_boxes.shown.empty());
    QCOMPARE(m_files.opened, 0);
    // Space still presses a focused button.
    dlg->m_btnNext->setFocus();
    // Space on the focused Next button presses it, which on the empty list gives the refusal.
    QTest::keyClick(dlg->m_btnNext, Qt::Key_Space);
    QCOMPARE(m_boxes.Texts(),
             QStringList{QStringLiteral("Please add file(s) to continue the application.")});
}

void GuiTests::draggingTheSurfaceMovesTheDialog() {
    auto dlg = NewDialog();
    dlg->move(100, 100);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    // Sends press, move and release directly to the target, in its own and global coordinates,
    // with the left button held through the move.
    const auto drag = [&](QWidget* target, QPoint local, QPoint by) {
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
    };
    const QPoint start = dlg->pos();
    // (30, 20) from the start.
    drag(dlg->Banner(), {200, 40}, {30, 20});  // the banner works as a title bar
    QCOMPARE(dlg->pos(), start + QPoint(30, 20));
    // Adds (−10, 5), for (20, 25) in total.
    drag(dlg.get(), {300, 470}, {-10, 5});  // so does the empty surface
    QCOMPARE(dlg->pos(), start + QPoint(20, 25));
    // The list keeps its press, so the dialog stays at (20, 25).
    drag(dlg->m_lstFiles->viewport(), {50, 50}, {40, 40});  // a control keeps its presses
    QCOMPARE(dlg->pos(), start + QPoint(20, 25));
}

// ---------------------------------------------------------------- application object

void GuiTests::helpFileAndHomepage() {
    auto dlg = NewDialog();
    // Without the help file in the executable folder, the user is told instead of a URL being
    // opened.
    dlg->OnBnClickedHelp(CQuenlorPST2EmlMsgProjDlg::kCmdHelp);
    QCOMPARE(m_boxes.Texts(),
             QStringList{
                 QStringLiteral("Corvalis help file not found, please re-install the software.")});
    QVERIFY(m_openedUrls.isEmpty());

    // The help file exists now, so its file URL is opened.
    const QString help = MakeFile(QStringLiteral("Corvalis.chm"));
    dlg->OnBnClickedHelp(CQuenlorPST2EmlMsgProjDlg::kCmdHelp);
    dlg->OnBnClickedHelp(CQuenlorPST2EmlMsgProjDlg::kCmdHomepage);
    // Zero stands for a dismissed menu and does nothing.
    dlg->OnBnClickedHelp(0);  // menu dismissed
    QCOMPARE(m_openedUrls,
             (QList<QUrl>{QUrl::fromLocalFile(help), QUrl(QString::fromLatin1(kHomepageUrl))}));
    // Still only the first box.
    QCOMPARE(m_boxes.shown.size(), size_t(1));
    // No busy cursor is left behind after opening.
    QVERIFY(!QGuiApplication::overrideCursor());

    // Help works while a run is active.
    theApp.SetProcessRunning(1);
    dlg->OnBnClickedHelp(CQuenlorPST2EmlMsgProjDlg::kCmdHomepage);
    QCOMPARE(m_openedUrls.size(), 3);
}

// Where nothing can show the help file or the web page (here: the offscreen
// platform, which opens nothing), the user is told, with the file or address.
void GuiTests::helpAndHomepageThatCannotBeOpenedSaySo() {
    // Without handlers, QDesktopServices uses the platform, which here opens nothing.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Puts the recording handlers back even when a check returns early.
    auto restore = qScopeGuard([this] {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    });
    // The file exists, so the failure is in opening it, not in finding it.
    const QString help = MakeFile(QStringLiteral("Corvalis.html"));
    auto dlg = NewDialog();
    dlg->OnBnClickedHelp(CQuenlorPST2EmlMsgProjDlg::kCmdHelp);
    dlg->OnBnClickedHelp(CQuenlorPST2EmlMsgProjDlg::kCmdHomepage);
    // Each text ends with the file path or the address on a new line.
    QCOMPARE(m_boxes.Texts(),
             (QStringList{QStringLiteral("Corvalis help file could not be opened, no program to "
                                         "show it is set up:\n") +
                              help,
                          QStringLiteral("Software homepage could not be opened, no web browser "
                                         "is set up:\n") +
                              QString::fromLatin1(kHomepageUrl)}));
    QCOMPARE(m_boxes.shown[0].request.icon, MsgIcon::Information);
    // The cursor is restored after a failed opening too.
    QVERIFY(!QGuiApplication::overrideCursor());
}

namespace {

QString GuardName() {
    // In the machine-wide namespace, as the program's own name is.
    return QStringLiteral("Global\\corvalis-test-guard-%1").arg(QCoreApplication::applicationPid());
}

// Starts the probe; returns its first line ("held" or "busy").
QString StartProbe(QProcess& p, const QStringList& extra = {}) {
    // GUARD_PROBE names the probe executable; the guard name is its first argument.
    p.start(QStringLiteral(GUARD_PROBE), QStringList{GuardName()} + extra);
    // A probe that does not start or print within five seconds gives this text, which no check
    // expects.
    if (!p.waitForStarted(5000) || !p.waitForReadyRead(5000)) return QStringLiteral("no answer");
    return QString::fromLatin1(p.readLine()).trimmed();
}

// True once the process has ended. waitForFinished answers false for a
// process already seen to end, as Windows may have while reading its line.
bool Ended(QProcess& p) {
    // The state check comes first because waitForFinished returns false for a process already seen
    // to end.
    return p.state() == QProcess::NotRunning || p.waitForFinished(5000);
}

}  // namespace

void GuiTests::secondProcessRefusedUntilFirstIsKilled() {
    QProcess first, second, third;
    // The first probe holds the guard.
    QCOMPARE(StartProbe(first), QStringLiteral("held"));
    QCOMPARE(StartProbe(second), QStringLiteral("busy"));
    QVERIFY(Ended(second));
    // 3 is the probe's exit code for "busy".
    QCOMPARE(second.exitCode(), 3);

    // No clean-up runs on a kill (SIGKILL, TerminateProcess): the system alone
    // releases the guard.
    first.kill();
    QVERIFY(Ended(first));
    // A killed process ends with CrashExit.
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    // The system released the guard of the killed process, so a new holder gets it.
    QCOMPARE(StartProbe(third), QStringLiteral("held"));
    third.kill();
    // Killed so no probe outlives the test.
    third.waitForFinished(5000);
}

void GuiTests::guardCoversOtherUsers() {
#ifdef _WIN32
    QSKIP("the probe switches users the POSIX way; the mutex is in the machine-wide namespace");
#else
    // Root is needed by the probe to switch to the other user.
    if (geteuid() != 0) QSKIP("switching users needs root");
#endif
    QProcess nobody, root;
    // The guard is held by the other user.
    QCOMPARE(StartProbe(nobody, {QStringLiteral("--as-nobody")}), QStringLiteral("held"));
    // Root, another user, is still refused.
    QCOMPARE(StartProbe(root), QStringLiteral("busy"));
    root.waitForFinished(5000);
    nobody.kill();
    nobody.waitForFinished(5000);
}

void GuiTests::secondInstanceShowsMessageAndCreatesNothing() {
    QProcess first;
    QCOMPARE(StartProbe(first), QStringLiteral("held"));
    {
        // Opening the guard in this process finds the probe's, without holding it.
        CInstanceMutex guard(GuardName().toStdString());
        QVERIFY(guard.AlreadyExists());
        QVERIFY(!guard.Holds());
        // A second application object built on the refused guard.
        CQuenlorPST2EmlMsgProjApp second(&guard);
        second.SetExecutableFolder(m_dir->path());
        // Startup is refused.
        QVERIFY(!second.InitInstance());
    }
    QCOMPARE(m_boxes.Texts(),
             QStringList{QStringLiteral("Another instance of application is already running")});
    // No dialog exists to own the box.
    QCOMPARE(m_boxes.shown[0].request.owner, nullptr);
    QCOMPARE(m_boxes.shown[0].request.caption, QStringLiteral("Corvalis"));
    QCOMPARE(m_boxes.shown[0].request.icon, MsgIcon::Information);
    // Neither a log nor any other file was created.
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
    // No window was shown.
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            std::none_of(QApplication::topLevelWidgets().cbegin(),
                         QApplication::topLevelWidgets().cend(),
                         [](QWidget* w) { return w->isVisible(); }));
    first.kill();
    first.waitForFinished(5000);
}

void GuiTests::statusLineCutsAtWordBreak() {
    corvalis::ui::CElidedLabel label;
    // Longer than the width given below, so it must be cut.
    label.setText(
        QStringLiteral("Log Created in path: /a/very/long/folder/name/log_1-1-2025-9-5-3.txt"));
    const QFontMetrics fm(label.font());
    // Room for the text up to the colon, the dots and two pixels, but not for the path.
    const int width = fm.horizontalAdvance(QStringLiteral("Log Created in path:...")) + 2;
    // The cut is made at the space before the path, not inside it.
    QCOMPARE(label.ElidedText(width), QStringLiteral("Log Created in path:..."));
    // With room enough the text stays whole.
    QCOMPARE(label.ElidedText(10000), label.text());
}

void GuiTests::confirmedCloseEndsTheModalLoop() {
    // The real quit runs on a confirmed close.
    theApp.SetQuitHandler(nullptr);
    auto dlg = NewDialog();
    bool ended = false;
    // Runs inside the modal loop started by exec, answering Yes to the close question.
    QTimer::singleShot(0, dlg.get(), [&] {
        m_boxes.answers = {Answer(MsgResult::Yes)};
        dlg->OnBnClickedClose();
    });
    // A watchdog ends the loop with 99 if the quit never arrives.
    QTimer::singleShot(10000, dlg.get(), [&] {
        if (!ended) dlg->done(99);
    });
    // Blocks until the quit or the watchdog ends the modal loop.
    const int result = dlg->exec();
    ended = true;
    // The quit ends the modal loop with result 0, so a result of 99 would mean the quit failed to
    // end it.
    QCOMPARE(result, 0);  // ended by the quit, not by the watchdog
    // The confirmed close also closed the log.
    QVERIFY(!IsLogFileOpen());
}

// Creates the QApplication and runs every test slot of GuiTests.
QTEST_MAIN(GuiTests)
#include "gui_tests.moc"
