// A conversion through the destination dialog, as a user starts it, with the
// GUI thread serving the run from its event loop (offscreen):
//   corvalis-gui-run-bench PST [REPEAT]
// Prints per run the wall time, the items written, and how many calls the run
// made to the GUI thread (each one a round trip the run waits for).
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PST [REPEAT]\n", argv[0]);
        return 2;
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
        const long items = MsgCount(out);
        const double perItem = items ? 1.0 / static_cast<double>(items) : 0.0;
        std::printf(
            "run %d: %ld items, %.3f s wall, %d GUI calls waited for (%.2f per item), %d queued "
            "(%.3f per item)\n",
            r + 1, items, wall, counter.calls, counter.calls * perItem, counter.queued,
            counter.queued * perItem);
        std::fflush(stdout);
        waiting = nullptr;
        delete page;
    }
    return 0;
}
