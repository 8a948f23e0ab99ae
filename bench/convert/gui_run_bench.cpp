// A conversion through the destination dialog, as a user starts it, with the
// GUI thread serving the run from its event loop (offscreen):
//   corvalis-gui-run-bench PST [REPEAT]
// Prints per run the wall time, the items written, and how many calls the run
// made to the GUI thread (each one a round trip the run waits for).
//
// The main dialog's two list runs on N generated files, the same way:
//   corvalis-gui-run-bench --list N [REPEAT]
// "Add files" with all N chosen at once, then "Search files" on their folder;
// per run the wall time, the rows listed and the calls to the GUI thread.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "convert/dialog/des_path_dialog.h"
#include "gui/fakes.h"
#include "source/main_dialog.h"
#include "source/pst_list_ctrl.h"

CQuenlorPST2EmlMsgProjApp theApp;

namespace {

long MsgCount(const QString& root) {
    long n = 0;
    for (QDirIterator it(root, {QStringLiteral("*.msg")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++n;
    return n;
}

void PrintRun(const char* what, int run, long items, double wall, const GuiCallCounter& counter) {
    const double perItem = items ? 1.0 / static_cast<double>(items) : 0.0;
    std::printf(
        "%s run %d: %ld items, %.3f s wall, %d GUI calls waited for (%.2f per item), %d queued "
        "(%.3f per item)\n",
        what, run, items, wall, counter.calls, counter.calls * perItem, counter.queued,
        counter.queued * perItem);
    std::fflush(stdout);
}

// "Add files" (all of `paths` chosen) or "Search files" (on `folder`) in a new
// main dialog, served by the event loop until the run has ended.
void ListRun(bool search, const QStringList& paths, const QString& folder, int run,
             GuiCallCounter& counter) {
    FakeFileDialogs files;
    files.files = paths;
    files.folder = folder;
    corvalis::ui::SetFileDialogs(&files);
    CQuenlorPST2EmlMsgProjDlg main;
    QEventLoop loop;
    QTimer ended;  // timer events are not calls: the counts stay the run's own
    QObject::connect(&ended, &QTimer::timeout, &loop, [&] {
        if (theApp.IsProcessRunning() == 0) loop.quit();
    });
    counter.calls = counter.queued = 0;
    QElapsedTimer clock;
    clock.start();
    (search ? main.m_btnSearchFiles : main.m_btnAddFiles)->click();
    ended.start(1);
    loop.exec();
    main.WaitForWorker();
    const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    QCoreApplication::sendPostedEvents();
    PrintRun(search ? "search" : "add", run, main.m_lstFiles->rowCount(), wall, counter);
    corvalis::ui::SetFileDialogs(nullptr);
}

int ListRuns(int n, int repeat, GuiCallCounter& counter) {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/gui-list-bench-XXXXXX"));
    theApp.SetExecutableFolder(dir.path());
    const QString in = dir.filePath(QStringLiteral("in"));
    QDir().mkpath(in);
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        paths << in + QStringLiteral("/f%1.pst").arg(i);
        QFile f(paths.back());
        if (!f.open(QIODevice::WriteOnly)) return 1;
    }
    for (int r = 0; r < repeat; ++r) {
        ListRun(false, paths, in, r + 1, counter);
        ListRun(true, paths, in, r + 1, counter);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2 || (!std::strcmp(argv[1], "--list") && argc < 3)) {
        std::fprintf(stderr, "usage: %s PST [REPEAT]\n       %s --list N [REPEAT]\n", argv[0],
                     argv[0]);
        return 2;
    }
    if (!std::strcmp(argv[1], "--list")) {
        GuiCallCounter counter;
        app.installEventFilter(&counter);
        FakeMessageBoxes boxes;
        corvalis::ui::SetMessageBoxes(&boxes);
        return ListRuns(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 1, counter);
    }
    const QString pst = QString::fromLocal8Bit(argv[1]);
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 1;
    // The completion box ends the run: it is answered at once and ends the wait.
    QEventLoop* waiting = nullptr;
    FakeMessageBoxes boxes;
    boxes.onShow = [&](const corvalis::ui::MessageRequest&) {
        if (waiting) waiting->quit();
    };
    corvalis::ui::SetMessageBoxes(&boxes);
    GuiCallCounter counter;
    app.installEventFilter(&counter);

    for (int r = 0; r < repeat; ++r) {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/gui-run-bench-XXXXXX"));
        theApp.SetExecutableFolder(dir.path());
        const QString out = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        CQuenlorPST2EmlMsgProjDlg main;
        main.m_lstFiles->InsertItem(0, pst);
        auto* page = new CQuenlorDesPathDlg(&main);
        page->show();
        page->m_edtDestPath->setText(out);

        QEventLoop loop;
        waiting = &loop;
        counter.calls = counter.queued = 0;
        QElapsedTimer clock;
        clock.start();
        page->m_btnConvert->click();
        loop.exec();
        page->WaitForWorker();
        const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        QCoreApplication::sendPostedEvents();  // the calls still queued are counted too
        PrintRun("convert", r + 1, MsgCount(out), wall, counter);
        waiting = nullptr;
        delete page;
    }
    return 0;
}
