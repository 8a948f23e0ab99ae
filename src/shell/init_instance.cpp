// Start-up: kept apart from the application object's state because it is the
// one place that knows both pages (the pages know the application object, and
// neither knows the other).
#include <QApplication>

#include "app/app.h"
#include "app/instance_mutex.h"
#include "convert/dialog/des_path_dialog.h"
#include "source/main_dialog.h"
#include "ui/message_boxes.h"
#include "ui/theme.h"

bool CQuenlorPST2EmlMsgProjApp::InitInstance() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return false;
    // The only regular end is a confirmed Close; hiding a dialog must not end it.
    app->setQuitOnLastWindowClosed(false);
    corvalis::ui::ApplyTheme(*app);
    // Where settings would go; the program stores none.
    QCoreApplication::setOrganizationName(QStringLiteral("Corvalis"));

    if (m_pInstanceMutex && m_pInstanceMutex->AlreadyExists()) {
        corvalis::ui::ShowInfo(
            nullptr, QStringLiteral("Another instance of application is already running"));
        return false;
    }

    CQuenlorPST2EmlMsgProjDlg::SetDestinationPageOpener(&CQuenlorDesPathDlg::OpenFrom);
    {
        CQuenlorPST2EmlMsgProjDlg dlg;
        dlg.exec();
    }
    return false;
}
