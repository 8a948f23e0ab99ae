#include "source/folder_search.h"

#include <QElapsedTimer>
#include <QFile>
#include <string>

#include "app/app.h"
#include "convert/pst_search.h"
#include "source/log_file.h"
#include "source/pst_list_view.h"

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
