#pragma once
// The main dialog: the list of PST files to convert, and the first page of the
// program's two.
#include <QIcon>
#include <functional>
#include <memory>

#include "ui/frameless_dialog.h"
#include "ui/help_menu.h"
#include "ui/worker_host.h"

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class CPstListCtrl;
class ListEventQueue;
class ListRunEvents;
struct ListRunRequest;
namespace corvalis::ui {
class CElidedLabel;
}

class CQuenlorPST2EmlMsgProjDlg : public corvalis::ui::CFramelessDialog {
    Q_OBJECT
  public:
    explicit CQuenlorPST2EmlMsgProjDlg(QWidget* parent = nullptr);
    ~CQuenlorPST2EmlMsgProjDlg() override;

    // Replaces what "Next>>" opens after its checks (tests); by default, and
    // after a null opener, it opens the destination page, CQuenlorDesPathDlg.
    static void SetDestinationPageOpener(std::function<void(CQuenlorPST2EmlMsgProjDlg*)> opener);

    // Handlers, in the order of the template's buttons.
    void OnBnClickedAddFiles();
    void OnBnClickedSearchFiles();
    void OnBnClickedRemove();
    void OnBnClickedRemoveAll();
    void OnBnClickedStop();
    void OnBnClickedHelp(int command);
    void OnBnClickedNext();
    void OnBnClickedClose();

    // The timer step of a folder search: moves the progress bar one step.
    // GUI thread.
    void OnSearchTimer();
    static constexpr int kSearchTimerPeriodMs = 100;

    // True while a worker of this dialog exists (running, or ended and not
    // yet joined).
    bool IsWorkerActive() const;
    // Waits for the worker to end, then shows what it told that is not shown
    // yet. GUI thread.
    void WaitForWorker();

    // Help menu command numbers.
    static constexpr int kCmdHelp = corvalis::ui::kCmdHelp;
    static constexpr int kCmdHomepage = corvalis::ui::kCmdHomepage;
    static constexpr int kCmdAbout = corvalis::ui::kCmdAbout;

    QIcon m_hIcon;
    CPstListCtrl* m_lstFiles = nullptr;
    corvalis::ui::CElidedLabel* m_stcStatus = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_stcHint = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnAddFiles = nullptr;
    QPushButton* m_btnSearchFiles = nullptr;
    QPushButton* m_btnRemoveAll = nullptr;
    QPushButton* m_btnRemove = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPushButton* m_btnHelp = nullptr;
    QMenu* m_menuHelp = nullptr;
    // Runs only while a folder search runs; its step is OnSearchTimer.
    QTimer* m_searchTimer = nullptr;

  protected:
    // Returns false when the session log could not be created.
    bool OnInitDialog();
    void OnCaptionClose() override { OnBnClickedClose(); }

  private:
    class View;

    // Runs `body` on the worker thread with a copy of the list's rows, its
    // events queued to this dialog; a run that cannot start ends at once.
    void StartWorker(std::function<void(const ListRunRequest&, ListRunEvents&)> body);
    // Shows "Stop" and the progress bar and sets the hint for a run.
    void BeginListRun();
    // The end of an add or search run (also of a cancelled file dialog).
    void EndListRun();
    // With rows in the list: shows "Total number of files: [n]" in the status
    // line and logs it; true. Without: changes nothing; false.
    bool ShowTotal();
    // After the list has emptied: an empty status line, the "Add files" hint.
    void ShowEmptyList();
    // The folder search's entry point: the folder picker, then the search
    // worker (SearchFilesThreadProc).
    void StartFolderSearch();
    void OpenDestinationPage();

    // What the runs' events are shown through, and the current run's queue
    // of them (before the worker: the run ends before they go).
    std::unique_ptr<View> m_view;
    std::shared_ptr<ListEventQueue> m_events;
    // The add and search runs' thread.
    corvalis::ui::WorkerHost m_worker;
};
