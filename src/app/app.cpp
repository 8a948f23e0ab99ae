/*
 * Serves the application as a whole: it finds the program folder and the log folder, opens the
 * help file or the homepage through the desktop, shows the About dialog and handles the close and
 * Help-menu commands. The program folder comes from m_strExeFolder when that is set, otherwise
 * from the executable's own directory. Closing first refuses while a process runs, then asks the
 * user, closes m_logFile and quits, either through m_fnQuit or through a queued exit of the event
 * loop. GetPstPaths reads the paths shown in m_pPstList.
 */
#include "app/app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTableWidget>
#include <QUrl>
#include <cstdlib>

#include "app/program_folders.h"
#include "ui/about_dialog.h"
#include "ui/help_menu.h"
#include "ui/message_boxes.h"

CQuenlorPST2EmlMsgProjApp::CQuenlorPST2EmlMsgProjApp(const CInstanceMutex* guard)
    : m_pInstanceMutex(guard) {}

CQuenlorPST2EmlMsgProjApp::~CQuenlorPST2EmlMsgProjApp() {
    if (!m_dateRanges.empty()) m_dateRanges.clear();
    if (m_logFile.isOpen()) m_logFile.close();
}

QString CQuenlorPST2EmlMsgProjApp::GetExecutableFolder() const {
    // An empty m_strExeFolder falls back to the executable's directory, and a '/' is added so that
    // callers can append a file name directly: "/x/bin" becomes "/x/bin/".
    QString folder =
        m_strExeFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_strExeFolder;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

QString CQuenlorPST2EmlMsgProjApp::GetLogFolder() const {
    // Either environment variable may be null here, since std::getenv returns null for an unset
    // variable.
    return QString::fromStdString(corvalis::app::SessionLogFolder(
        GetExecutableFolder().toStdString(), std::getenv("XDG_STATE_HOME"), std::getenv("HOME")));
}

void CQuenlorPST2EmlMsgProjApp::OpenHelpFile() {
    // Where a compiled-help viewer comes with the system, the compiled help
    // comes first; elsewhere the HTML document, which any browser shows.
#ifdef Q_OS_WIN
    const char* const candidates[] = {kHelpFileName, kHelpDocumentName};
#else
    const char* const candidates[] = {kHelpDocumentName, kHelpFileName};
#endif
    // The first file that exists wins: folders in the order HelpFolders gives, and within a folder
    // the names in platform order. The inner break leaves only the name loop, so the check after
    // it ends the folder loop.
    QString helpFile;
    for (const std::string& folder :
         corvalis::app::HelpFolders(GetExecutableFolder().toStdString())) {
        for (const char* name : candidates) {
            const QString candidate = QString::fromStdString(folder) + QString::fromLatin1(name);
            if (QFileInfo::exists(candidate)) {
                helpFile = candidate;
                break;
            }
        }
        if (!helpFile.isEmpty()) break;
    }
    if (helpFile.isEmpty()) {
        corvalis::ui::ShowInfo(
            nullptr,
            QStringLiteral("Corvalis help file not found, please re-install the software."));
        return;
    }
    // Without a viewer (or a desktop that can start one) the system says
    // nothing to the user: we do.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(helpFile)))
        corvalis::ui::ShowInfo(nullptr, QStringLiteral("Corvalis help file could not be opened, no "
                                                       "program to show it is set up:\n") +
                                            QDir::toNativeSeparators(helpFile));
}

void CQuenlorPST2EmlMsgProjApp::OpenHomepage() {
    // The wait cursor covers the possibly slow start of a browser and is restored before any
    // message box appears.
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    const bool opened = QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHomepageUrl)));
    QGuiApplication::restoreOverrideCursor();
    if (!opened)
        corvalis::ui::ShowInfo(
            nullptr,
            QStringLiteral("Software homepage could not be opened, no web browser is set up:\n") +
                QString::fromLatin1(kHomepageUrl));
}

void CQuenlorPST2EmlMsgProjApp::ShowAboutBox() {
    // The owner is the window the user works in: when that is the Help menu
    // (a popup, possibly still closing), the dialog the menu belongs to.
    QWidget* owner = QApplication::activeWindow();
    // Popups and hidden windows are replaced by their parent's top-level window until a visible
    // one is found. If none is found the loop ends at nullptr, and the dialog then has no owner.
    while (owner && (owner->windowType() == Qt::Popup || !owner->isVisible()))
        owner = owner->parentWidget() ? owner->parentWidget()->window() : nullptr;
    CQuenlorAboutDlg dlg(owner);
    dlg.exec();
}

void CQuenlorPST2EmlMsgProjApp::PostQuitMessage() {
    // A set m_fnQuit takes the place of the event-loop exit entirely.
    if (m_fnQuit) {
        m_fnQuit();
        return;
    }
    // Queued, so the exit runs only once control is back in the event loop, after the current
    // handler has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void CQuenlorPST2EmlMsgProjApp::OnCloseCommand(QWidget* owner) {
    // The running check comes before the question, so no yes/no is asked while busy. The log is
    // closed before quitting.
    if (IsProcessRunning() == 1) {
        corvalis::ui::ShowInfo(
            owner, QStringLiteral("Please stop the running process to close the application."));
        return;
    }
    if (!corvalis::ui::AskYesNo(owner, QStringLiteral("Do you want to close the application?"),
                                corvalis::ui::MsgIcon::Question))
        return;
    if (m_logFile.isOpen()) m_logFile.close();
    PostQuitMessage();
}

void CQuenlorPST2EmlMsgProjApp::OnHelpCommand(int command) {
    switch (command) {
        case corvalis::ui::kCmdHelp:
            OpenHelpFile();
            break;
        case corvalis::ui::kCmdHomepage:
            OpenHomepage();
            break;
        case corvalis::ui::kCmdAbout:
            ShowAboutBox();
            break;
        // Command ids this switch does not know are ignored.
        default:
            break;
    }
}

std::vector<std::string> CQuenlorPST2EmlMsgProjApp::GetPstPaths() const {
    std::vector<std::string> paths;
    // With no list set the result is empty. A row with no item in column 0 still adds an empty
    // string, so each row keeps its index.
    if (const QTableWidget* list = m_pPstList) {
        for (int row = 0; row < list->rowCount(); ++row) {
            const QTableWidgetItem* it = list->item(row, 0);
            QString path = it ? it->text() : QString();
#ifdef Q_OS_WIN
            // Whole and with the system's separators, as the command line
            // shows them (Qt's own paths use "/").
            if (!path.isEmpty())
                path = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
#endif
            paths.push_back(path.toStdString());
        }
    }
    return paths;
}
