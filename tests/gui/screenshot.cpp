// Renders the main dialog, with a few rows listed, to a PNG file. Run it under
// Xvfb (or offscreen) to look at the dialog without a desktop:
//   xvfb-run -a build/bin/corvalis-screenshot main.png [--screen]
// --screen grabs the whole screen instead of rendering the widget.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "app/app.h"
#include "source/main_dialog.h"
#include "source/pst_list_ctrl.h"
#include "ui/theme.h"

CQuenlorPST2EmlMsgProjApp theApp;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const bool screen = argc > 2 && QString::fromLatin1(argv[2]) == QLatin1String("--screen");
    corvalis::ui::ApplyTheme(app);
    QTemporaryDir dir;
    theApp.SetExecutableFolder(dir.path());
    CQuenlorPST2EmlMsgProjDlg dlg;
    for (const char* p : {"/home/anna/Mail/archive-2019.pst", "/home/anna/Mail/Inbox.pst",
                          "/srv/exports/sales team/Outlook data file.pst"})
        dlg.m_lstFiles->InsertItem(dlg.m_lstFiles->rowCount(), QString::fromLatin1(p));
    dlg.m_lstFiles->selectRow(1);
    dlg.move(20, 20);
    dlg.show();
    QTimer::singleShot(800, [&] {
        const QPixmap shot = screen ? dlg.screen()->grabWindow(0) : dlg.grab();
        shot.save(QString::fromLocal8Bit(argv[1]));
        app.quit();
    });
    return app.exec();
}
