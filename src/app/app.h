#pragma once
// The application object: the root of the GUI process and the state shared by
// the dialogs and their worker threads.
#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/session_log.h"
#include "convert/date_filter.h"

class CInstanceMutex;
class QTableWidget;
class QWidget;

// The product's page, opened by the Help menu's "Software Homepage".
inline constexpr const char* kHomepageUrl = "https://www.corvalis.example/pst-to-msg";
// The help beside the executable: the compiled help file the program has
// always been shipped with, and the HTML help document that the build installs
// (opened first where no compiled-help viewer comes with the system).
inline constexpr const char* kHelpFileName = "Corvalis.chm";
inline constexpr const char* kHelpDocumentName = "Corvalis.html";

class CQuenlorPST2EmlMsgProjApp {
  public:
    // `guard` is the single-instance guard (not owned); null runs without one.
    explicit CQuenlorPST2EmlMsgProjApp(const CInstanceMutex* guard = nullptr);
    ~CQuenlorPST2EmlMsgProjApp();
    CQuenlorPST2EmlMsgProjApp(const CQuenlorPST2EmlMsgProjApp&) = delete;
    CQuenlorPST2EmlMsgProjApp& operator=(const CQuenlorPST2EmlMsgProjApp&) = delete;

    // Theme, single-instance test, then the main dialog, modally. The QApplication
    // exists already. Always false: the process ends when it returns.
    bool InitInstance();

    // The single-instance guard InitInstance tests (not owned).
    void SetInstanceMutex(const CInstanceMutex* guard) { m_pInstanceMutex = guard; }

    void SetProcessRunning(int running) { m_bProcessRunning.store(running); }
    int IsProcessRunning() const { return m_bProcessRunning.load(); }

    // The main dialog's PST list, a table whose column 0 holds the paths.
    void SetPstList(QTableWidget* list) { m_pPstList = list; }
    QTableWidget* GetPstList() const { return m_pPstList; }
    // The full paths of the list's rows (column 0), in row order; none when
    // there is no list.
    std::vector<std::string> GetPstPaths() const;

    void OpenHelpFile();
    void OpenHomepage();
    // Runs the about box modally over the active window.
    void ShowAboutBox();
    // The Help menu's commands, shared by both dialogs; they work during a run
    // too (the process-running flag is not looked at).
    void OnHelpCommand(int command);

    // Ends the main dialog's modal loop (and with it the program) once control
    // returns to the event loop.
    void PostQuitMessage();
    // "Close" of either dialog (`owner`): refused while a run is active;
    // otherwise asks, and on Yes closes the session log and ends the program.
    void OnCloseCommand(QWidget* owner);

    // The executable's folder, ending with a separator.
    QString GetExecutableFolder() const;
    // Where the session log is created, ending with a separator: the
    // executable's folder, or for an installed program the user's state folder
    // (made when missing); empty when that cannot be made.
    QString GetLogFolder() const;

    // Test seams: another folder in place of the executable's, and what
    // PostQuitMessage does.
    void SetExecutableFolder(const QString& folder) { m_strExeFolder = folder; }
    void SetQuitHandler(std::function<void()> handler) { m_fnQuit = std::move(handler); }

    QTableWidget* m_pPstList = nullptr;
    // 1 while an add, search or conversion run is active. Shared by the GUI
    // thread and the workers, hence atomic.
    std::atomic<int> m_bProcessRunning{0};
    corvalis::SessionLog m_logFile;
    corvalis::convert::DateRangeList m_dateRanges;

  private:
    const CInstanceMutex* m_pInstanceMutex;
    QString m_strExeFolder;
    std::function<void()> m_fnQuit;
};

// The one application object, defined by the executable (and by each test
// program) after its single-instance guard.
extern CQuenlorPST2EmlMsgProjApp theApp;
