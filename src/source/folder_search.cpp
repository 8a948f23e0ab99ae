#include "source/folder_search.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QTimer>
#include <string>

#include "app/app.h"
#include "convert/pst_search.h"
#include "source/log_file.h"
#include "source/main_dialog.h"
#include "source/pst_list_view.h"
#include "ui/busy_progress.h"
#include "ui/file_dialogs.h"

namespace {

std::string ToLocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QString FromLocalPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// How long found rows wait before they are shown: short enough to look live,
// long enough that a folder of thousands of files costs a few calls.
constexpr qint64 kBatchPeriodMs = 50;

}  // namespace

void SearchFolderForFiles(IPstListView& view, const QString& folder, const QString& extension) {
    // The duplicate test runs here, against the rows listed before the search
    // (no command can change them while it runs) and the files found since.
    // The new rows go to the dialog in batches, in the order they were found.
    corvalis::convert::PstFileSet listed;
    for (const QString& path : view.ListedPaths()) listed.insert(ToLocalPath(path));
    QStringList batch;
    QString shown;
    QElapsedTimer sinceSent;  // not started: the first file found is shown at once
    auto send = [&] {
        view.AppendRows(batch, shown);
        batch.clear();
        shown.clear();
        sinceSent.start();
    };
    corvalis::convert::SearchFolderForFiles(
        ToLocalPath(folder), extension.toStdString(),
        [&](const std::string& found) {
            const QString path = FromLocalPath(found);
            if (listed.insert(found)) {
                batch << path;
                AppendLogLine(path);
            }
            // A file listed already is not added again, without a message, but
            // the status line shows it all the same.
            shown = path;
            if (!sinceSent.isValid() || sinceSent.elapsed() >= kBatchPeriodMs) send();
        },
        &theApp.m_bProcessRunning);
    if (!shown.isEmpty()) send();
}

unsigned SearchFilesThreadProc(IPstListView& view, const QString& folder) {
    try {
        SearchFolderForFiles(view, folder, QStringLiteral("pst"));
    } catch (...) {
        // Whatever went wrong, the rows found so far stay and the run ends
        // normally: a run that never ended would leave every command refused.
    }
    view.EndListRun();
    return 1;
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
    const QString folder = chosen->trimmed();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;

    BeginListRun();
    m_progress->setValue(0);  // the range stays as the last run left it

    if (!m_searchTimer) {
        m_searchTimer = new QTimer(this);
        m_searchTimer->setInterval(kSearchTimerPeriodMs);
        connect(m_searchTimer, &QTimer::timeout, this, [this] { OnSearchTimer(); });
    }
    m_searchTimer->start();

    StartWorker([folder](IPstListView& view) { SearchFilesThreadProc(view, folder); });
}

// The search has no measure of its progress.
void CQuenlorPST2EmlMsgProjDlg::OnSearchTimer() {
    corvalis::ui::StepBusyProgress(m_progress);
}
