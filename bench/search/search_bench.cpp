// "Search files" over a folder tree of many (empty) PST files, timed from the
// click to the totals in the status line: the whole run as the user waits for
// it, the list filled and every path logged. Runs headless.
//
// usage: search_bench [FILES [FOLDERS]]   (default 10000 files in 100 folders)
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "gui/fakes.h"
#include "source/log_file.h"
#include "source/main_dialog.h"
#include "source/pst_list_ctrl.h"
#include "ui/elided_label.h"

CQuenlorPST2EmlMsgProjApp theApp;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int folders = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("mail"));
    for (int i = 0; i < files; ++i) {
        const QString folder = root + QStringLiteral("/f%1").arg(i % folders);
        if (i < folders) QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/archive-%1.pst").arg(i));
        if (!f.open(QIODevice::WriteOnly)) return 1;
    }
    theApp.SetExecutableFolder(dir.path());

    FakeMessageBoxes boxes;
    FakeFileDialogs pickers;
    pickers.folder = root;
    corvalis::ui::SetMessageBoxes(&boxes);
    corvalis::ui::SetFileDialogs(&pickers);

    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        CQuenlorPST2EmlMsgProjDlg dlg;
        dlg.show();
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(dlg.m_btnSearchFiles, Qt::LeftButton);
        dlg.WaitForWorker();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (dlg.m_lstFiles->rowCount() != files) {
            std::fprintf(stderr, "listed %d of %d files\n", dlg.m_lstFiles->rowCount(), files);
            return 1;
        }
        std::printf("run %d: %d files in %d folders listed in %.3f s (%s)\n", run + 1, files,
                    folders, seconds, qPrintable(dlg.m_stcStatus->text()));
        best = std::min(best, seconds);
        CloseLogFile();
    }
    std::printf("best: %.3f s\n", best);
    return 0;
}
