#include "source/main_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "app/app.h"
#include "source/add_files_worker.h"
#include "source/folder_search.h"
#include "source/list_event_queue.h"
#include "source/list_run.h"
#include "source/log_file.h"
#include "source/pst_list_ctrl.h"
#include "ui/busy_progress.h"
#include "ui/elided_label.h"
#include "ui/file_dialogs.h"
#include "ui/help_menu.h"
#include "ui/message_boxes.h"
#include "ui/theme.h"

using corvalis::ui::MessageAnswer;
using corvalis::ui::MessageRequest;
using corvalis::ui::MsgResult;
using corvalis::ui::ShowInfo;

namespace {

const QString kHintAddFiles = QStringLiteral("Add files to continue the process.");
const QString kHintRunning = QStringLiteral("Please wait while process is running.");
const QString kHintNext = QStringLiteral("Click next to continue the process.");

QString TotalFilesText(int n) {
    return QStringLiteral("Total number of files: [%1]").arg(n);
}

std::function<void(CQuenlorPST2EmlMsgProjDlg*)>& DestinationPageOpener() {
    static std::function<void(CQuenlorPST2EmlMsgProjDlg*)> opener;
    return opener;
}

}  // namespace

// The dialog as its runs' events reach it: each event comes queued to the GUI
// thread (ListEventQueue), where it goes straight to the widgets and the log.
// The run never waits for the GUI thread. Once "Stop" has been confirmed, the
// rows and messages still coming are dropped: the run ends before the next
// path, as the user sees it, and the log lists what the list shows.
class CQuenlorPST2EmlMsgProjDlg::View final : public ListRunEvents {
  public:
    explicit View(CQuenlorPST2EmlMsgProjDlg& dlg) : m_dlg(dlg) {}

    // A new run: "Do not show again" for duplicates lives only for one run.
    void Begin() { m_skipDuplicateMessage = false; }

    void filesAdded(const QStringList& paths, int handled) override {
        if (Stopped() || paths.isEmpty()) return;
        m_dlg.m_lstFiles->AppendItems(paths, false);
        Log(paths);
        m_dlg.m_stcStatus->setText(paths.back());
        m_dlg.m_progress->setValue(handled);
    }
    void fileMissing(int handled) override {
        if (Stopped()) return;
        MessageRequest r;
        r.text = QStringLiteral("Selected file is not valid.");
        Show(r);
        m_dlg.m_progress->setValue(handled);
    }
    void fileListed(const QString& listedName, int handled) override {
        if (Stopped()) return;
        if (!m_skipDuplicateMessage) {
            MessageRequest r;
            // The name the list shows, which a link's other name is not.
            r.text = listedName + QStringLiteral("already exist in the list.");
            r.offerDoNotShowAgain = true;
            const MessageAnswer answer = Show(r);
            if (answer.result == MsgResult::Ok && answer.doNotShowAgain)
                m_skipDuplicateMessage = true;
        }
        m_dlg.m_progress->setValue(handled);
    }
    void filesFound(const QStringList& paths, const QString& lastMatch) override {
        if (Stopped()) return;
        m_dlg.m_lstFiles->AppendItems(paths, true);
        Log(paths);
        m_dlg.m_stcStatus->setText(lastMatch);
    }
    void runEnded(int progressPos) override {
        if (progressPos >= 0) m_dlg.m_progress->setValue(progressPos);
        m_dlg.EndListRun();
    }

  private:
    static bool Stopped() { return theApp.IsProcessRunning() == 0; }
    static void Log(const QStringList& paths) {
        for (const QString& path : paths) AppendLogLine(path);
    }
    MessageAnswer Show(MessageRequest r) {
        r.owner = &m_dlg;
        return corvalis::ui::MessageBoxes().Show(r);
    }

    CQuenlorPST2EmlMsgProjDlg& m_dlg;
    bool m_skipDuplicateMessage = false;
};

void CQuenlorPST2EmlMsgProjDlg::SetDestinationPageOpener(
    std::function<void(CQuenlorPST2EmlMsgProjDlg*)> opener) {
    DestinationPageOpener() = std::move(opener);
}

CQuenlorPST2EmlMsgProjDlg::CQuenlorPST2EmlMsgProjDlg(QWidget* parent)
    : CFramelessDialog(414, 317, parent),
      m_view(std::make_unique<View>(*this)),
      m_worker([] { theApp.SetProcessRunning(0); }) {
    m_hIcon = QIcon(corvalis::ui::LoadImage(QStringLiteral(":/corvalis/corvalis.svg"), {64, 64}));
    setWindowIcon(m_hIcon);

    // Controls at their template positions, in template order.
    CreateChrome();
    m_btnAddFiles = MakeButton(QStringLiteral("Add files"), 7, 59, 55, 16);
    m_btnSearchFiles = MakeButton(QStringLiteral("Search files"), 67, 59, 55, 16);
    m_btnRemove = MakeButton(QStringLiteral("Remove"), 128, 59, 55, 16);
    m_btnRemoveAll = MakeButton(QStringLiteral("Remove All"), 188, 59, 55, 16);
    m_lstFiles = new CPstListCtrl(this);
    PlaceAt(m_lstFiles, 7, 80, 399, 173);
    m_stcStatus = new corvalis::ui::CElidedLabel(this);
    m_stcStatus->setObjectName(QStringLiteral("statusLine"));
    PlaceAt(m_stcStatus, 11, 258, 392, 16);
    m_btnStop = MakeButton(QStringLiteral("Stop"), 360, 278, 50, 16);
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(false);
    PlaceAt(m_progress, 5, 283, 350, 9);
    m_btnHelp = MakeButton(QStringLiteral("Help"), 5, 297, 50, 16);
    m_stcHint = new QLabel(QStringLiteral("Please wait while process is running...."), this);
    m_stcHint->setObjectName(QStringLiteral("hintLine"));
    PlaceAt(m_stcHint, 101, 301, 125, 8);
    m_btnNext = MakeButton(QStringLiteral("Next>>"), 305, 297, 50, 16);
    m_btnClose = MakeButton(QStringLiteral("Close"), 360, 297, 50, 16);

    connect(m_btnAddFiles, &QPushButton::clicked, this, [this] { OnBnClickedAddFiles(); });
    connect(m_btnSearchFiles, &QPushButton::clicked, this, [this] { OnBnClickedSearchFiles(); });
    connect(m_btnRemove, &QPushButton::clicked, this, [this] { OnBnClickedRemove(); });
    connect(m_btnRemoveAll, &QPushButton::clicked, this, [this] { OnBnClickedRemoveAll(); });
    connect(m_btnStop, &QPushButton::clicked, this, [this] { OnBnClickedStop(); });
    connect(m_btnNext, &QPushButton::clicked, this, [this] { OnBnClickedNext(); });
    connect(m_btnClose, &QPushButton::clicked, this, [this] { OnBnClickedClose(); });

    OnInitDialog();
}

CQuenlorPST2EmlMsgProjDlg::~CQuenlorPST2EmlMsgProjDlg() {
    // A run still going is told to stop and waited for; what it told and was
    // not shown yet is dropped.
    m_worker.Stop();
    m_worker.Join();
    if (theApp.GetPstList() == m_lstFiles) theApp.SetPstList(nullptr);
}

bool CQuenlorPST2EmlMsgProjDlg::OnInitDialog() {
    // The Help menu drops down from the Help button.
    m_menuHelp =
        corvalis::ui::LoadHelpMenu(m_btnHelp, [this](int command) { OnBnClickedHelp(command); });

    m_btnAddFiles->setToolTip(QStringLiteral("Add file(s) to convert"));
    m_btnRemove->setToolTip(QStringLiteral("Remove selected file(s) from the list"));
    m_btnRemoveAll->setToolTip(QStringLiteral("Remove all files from the list"));
    m_btnSearchFiles->setToolTip(QStringLiteral("Search file(s) in selected folder"));
    m_btnHelp->setToolTip(QStringLiteral("Help for Corvalis"));
    m_btnClose->setToolTip(QStringLiteral("Close the application"));
    m_btnNext->setToolTip(QStringLiteral("Click next button to continue the application"));

    m_btnStop->setToolTip(QStringLiteral("Stop adding the file(s) in the list..."));
    m_btnStop->hide();
    m_progress->setValue(0);
    m_progress->hide();
    m_stcHint->setText(kHintAddFiles);

    theApp.SetPstList(m_lstFiles);

    QString logPath;
    if (!CreateLogFile(&logPath)) {
        ShowInfo(this, QStringLiteral("Log File Cannot be created"));
        return false;
    }
    m_stcStatus->setText(QStringLiteral("Log Created in path: ") + logPath);
    setWindowTitle(corvalis::ui::kAppTitle);
    return true;
}

bool CQuenlorPST2EmlMsgProjDlg::IsWorkerActive() const {
    return m_worker.IsActive();
}

void CQuenlorPST2EmlMsgProjDlg::WaitForWorker() {
    m_worker.Join();
    if (m_events) m_events->Flush();
}

void CQuenlorPST2EmlMsgProjDlg::StartWorker(
    std::function<void(const ListRunRequest&, ListRunEvents&)> body) {
    m_view->Begin();
    // The run takes a copy of the rows: every command that could change them
    // is refused while it goes.
    ListRunRequest request;
    request.listed = m_lstFiles->GetAllPaths();
    request.running = &theApp.m_bProcessRunning;
    auto events = std::make_shared<ListEventQueue>(this, *m_view);
    m_events = events;
    const bool started =
        m_worker.Start([request = std::move(request), events, body = std::move(body)] {
            try {
                body(request, *events);
            } catch (...) {
                events->runEnded(-1);  // a run that never ended would refuse every command
            }
        });
    // Without a thread no run would ever end, and every command would be refused.
    if (!started) EndListRun();
}

void CQuenlorPST2EmlMsgProjDlg::BeginListRun() {
    m_stcHint->setText(kHintRunning);
    theApp.SetProcessRunning(1);
    m_btnStop->show();
    m_progress->show();
}

bool CQuenlorPST2EmlMsgProjDlg::ShowTotal() {
    const int n = m_lstFiles->GetItemCount();
    if (n <= 0) return false;
    m_stcStatus->setText(TotalFilesText(n));
    AppendLogLine(TotalFilesText(n));
    return true;
}

void CQuenlorPST2EmlMsgProjDlg::ShowEmptyList() {
    m_stcStatus->setText(QString());
    m_stcHint->setText(kHintAddFiles);
}

void CQuenlorPST2EmlMsgProjDlg::EndListRun() {
    if (m_searchTimer) m_searchTimer->stop();
    // A "Stop" question still up asks about a run that is over.
    corvalis::ui::CloseStopQuestion(this);
    m_btnStop->hide();
    m_progress->hide();
    theApp.SetProcessRunning(0);
    if (ShowTotal())
        m_stcHint->setText(kHintNext);
    else
        ShowEmptyList();
    // What the run listed can be read in the log from now on.
    FlushLogFile();
}

void CQuenlorPST2EmlMsgProjDlg::OnBnClickedAddFiles() {
    if (theApp.IsProcessRunning() == 1) {
        ShowInfo(this,
                 QStringLiteral("Please stop the running process to add file(s) in the list."));
        return;
    }
    // A stopped run may still be finishing its last path: let it end first, so
    // that its end cannot overwrite the state of the new run.
    WaitForWorker();
    AppendLogLine(QStringLiteral("Total number of pst files:"));

    // The file dialog runs here, on the GUI thread; it is modal to this dialog,
    // so no other command can start while it is open.
    const auto selection = corvalis::ui::FileDialogs().OpenFiles(
        this, QStringLiteral("PST File(s) (*.pst)"), QStringLiteral("pst"));
    if (!selection) {
        EndListRun();
        return;
    }
    BeginListRun();
    m_progress->setRange(0, static_cast<int>(selection->size()));
    m_progress->setValue(0);
    // Listed and logged with the system's separators (Qt's dialogs give "/").
    QStringList paths = *selection;
    for (QString& path : paths) path = QDir::toNativeSeparators(path);
    StartWorker([paths](const ListRunRequest& request, ListRunEvents& events) {
        AddFilesThreadProc(request, paths, events);
    });
}

void CQuenlorPST2EmlMsgProjDlg::OnBnClickedSearchFiles() {
    if (theApp.IsProcessRunning() == 1) {
        ShowInfo(this, QStringLiteral("Please stop the running process to search pst files"));
        return;
    }
    StartFolderSearch();
}

void CQuenlorPST2EmlMsgProjDlg::OnBnClickedRemove() {
    if (theApp.IsProcessRunning() == 1) {
        ShowInfo(this, QStringLiteral(
                           "Please stop the running process to remove file(s) from the list."));
        return;
    }
    if (m_lstFiles->GetItemCount() == 0) {
        ShowInfo(this, QStringLiteral("No file(s) is present in the list to remove."));
        return;
    }
    if (m_lstFiles->GetFirstSelectedRow() < 0) {
        ShowInfo(this, QStringLiteral("No file(s) selected to remove."));
        return;
    }
    for (int row = m_lstFiles->GetFirstSelectedRow(); row >= 0;
         row = m_lstFiles->GetFirstSelectedRow())
        m_lstFiles->DeleteItem(row);
    if (!ShowTotal()) ShowEmptyList();
}

void CQuenlorPST2EmlMsgProjDlg::OnBnClickedRemoveAll() {
    if (theApp.IsProcessRunning() == 1) {
        ShowInfo(this, QStringLiteral(
                           "Please stop the running process to remove file(s) from the list."));
        return;
    }
    if (m_lstFiles->GetItemCount() < 1) {
        ShowInfo(this, QStringLiteral("No file is present in the list to remove"));
        return;
    }
    m_lstFiles->DeleteAllItems();
    if (!ShowTotal()) {
        m_stcStatus->setText(kHintAddFiles);
        AppendLogLine(kHintAddFiles);
    }
}

void CQuenlorPST2EmlMsgProjDlg::OnBnClickedStop() {
    if (theApp.IsProcessRunning() != 1) return;
    m_worker.StopIfConfirmed([this] { return corvalis::ui::AskToStop(this); });
}

void CQuenlorPST2EmlMsgProjDlg::OnBnClickedHelp(int command) {
    theApp.OnHelpCommand(command);
}

void CQuenlorPST2EmlMsgProjDlg::OnBnClickedNext() {
    if (theApp.IsProcessRunning() == 1) {
        ShowInfo(this,
                 QStringLiteral("Please stop the running process to continue the next process."));
        return;
    }
    if (m_lstFiles->GetItemCount() == 0) {
        ShowInfo(this, QStringLiteral("Please add file(s) to continue the application."));
        return;
    }
    OpenDestinationPage();
}

void CQuenlorPST2EmlMsgProjDlg::OpenDestinationPage() {
    // The page lives in a library above this one; the program registers it.
    if (auto& opener = DestinationPageOpener()) opener(this);
}

void CQuenlorPST2EmlMsgProjDlg::OnBnClickedClose() {
    theApp.OnCloseCommand(this);
}

// The main dialog's side of "Search files", after its refusal check.
void CQuenlorPST2EmlMsgProjDlg::StartFolderSearch() {
    // A stopped run may still be finishing its last entry: let it end first, so
    // that its end cannot overwrite the state of the new run.
    WaitForWorker();

    // The picker is modal to this dialog, so no other command can start while
    // it is open. Cancelled, or not an existing folder: nothing happens.
    const auto chosen = corvalis::ui::FileDialogs().ChooseFolder(
        this, QStringLiteral("Select folder to search file(s)"));
    if (!chosen) return;
    const QString folder = QDir::toNativeSeparators(chosen->trimmed());
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;

    BeginListRun();
    m_progress->setValue(0);  // the range stays as the last run left it

    if (!m_searchTimer) {
        m_searchTimer = new QTimer(this);
        m_searchTimer->setInterval(kSearchTimerPeriodMs);
        connect(m_searchTimer, &QTimer::timeout, this, [this] { OnSearchTimer(); });
    }
    m_searchTimer->start();

    StartWorker([folder](const ListRunRequest& request, ListRunEvents& events) {
        SearchFilesThreadProc(request, folder, events);
    });
}

// The search has no measure of its progress.
void CQuenlorPST2EmlMsgProjDlg::OnSearchTimer() {
    corvalis::ui::StepBusyProgress(m_progress);
}
