// Renders the main dialog, with a few rows listed, to a PNG file. Run it under
// Xvfb (or offscreen) to look at the dialog without a desktop:
//   xvfb-run -a build/bin/corvalis-screenshot main.png [--screen]
// --screen grabs the whole screen instead of rendering the widget; --running
// shows the dialog as it looks during a run (Stop and the progress bar); --hot
// shows the close caption button under the pointer; --about renders the about
// box instead; --menu drops the Help menu down (use it with --screen).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "app/app.h"
#include "source/main_dialog.h"
#include "source/pst_list_ctrl.h"
#include "ui/about_dialog.h"
#include "ui/elided_label.h"
#include "ui/theme.h"

CQuenlorPST2EmlMsgProjApp theApp;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QStringList options = app.arguments().mid(2);
    const bool screen = options.contains(QStringLiteral("--screen"));
    corvalis::ui::ApplyTheme(app);
    QTemporaryDir dir;
    theApp.SetExecutableFolder(dir.path());
    CQuenlorPST2EmlMsgProjDlg dlg;
    for (const char* p : {"/home/anna/Mail/archive-2019.pst", "/home/anna/Mail/Inbox.pst",
                          "/srv/exports/sales team/Outlook data file.pst"})
        dlg.m_lstFiles->InsertItem(dlg.m_lstFiles->rowCount(), QString::fromLatin1(p));
    dlg.m_lstFiles->selectRow(1);
    if (options.contains(QStringLiteral("--running"))) {
        dlg.m_btnStop->show();
        dlg.m_progress->setRange(0, 10);
        dlg.m_progress->setValue(4);
        dlg.m_progress->show();
        dlg.m_stcHint->setText(QStringLiteral("Please wait while process is running."));
        dlg.m_stcStatus->setText(QStringLiteral("/srv/exports/sales team/Outlook data file.pst"));
    }
    if (options.contains(QStringLiteral("--hot"))) {
        // As if the pointer rested on the close caption button.
        dlg.CaptionCloseButton()->setAttribute(Qt::WA_UnderMouse, true);
    }
    dlg.move(20, 20);
    dlg.show();
    std::unique_ptr<CQuenlorAboutDlg> about;
    if (options.contains(QStringLiteral("--about"))) {
        about = std::make_unique<CQuenlorAboutDlg>(&dlg);
        about->move(140, 120);
        about->show();
    }
    if (options.contains(QStringLiteral("--menu")))
        QTimer::singleShot(300, [&] { dlg.m_btnHelp->showMenu(); });
    QTimer::singleShot(800, [&] {
        const QPixmap shot = screen  ? dlg.screen()->grabWindow(0)
                             : about ? about->grab()
                                     : dlg.grab();
        shot.save(QString::fromLocal8Bit(argv[1]));
        QCoreApplication::exit(0);
    });
    return app.exec();
}
