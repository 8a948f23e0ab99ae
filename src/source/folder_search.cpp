#include "source/folder_search.h"

#include <QFile>
#include <string>
#include <utility>

#include "convert/pst_search.h"
#include "source/found_rows.h"

unsigned SearchFilesThreadProc(const ListRunRequest& request, const QString& folder,
                               ListRunEvents& events) {
    FoundRows rows(request.listed);
    QString lastMatch;
    try {
        corvalis::convert::SearchFolderForFiles(
            QFile::encodeName(folder).toStdString(), "pst",
            [&](const std::string& found) {
                // A file listed already is not added again, without a message,
                // but the status line shows it all the same.
                lastMatch = QFile::decodeName(QByteArray::fromStdString(found));
                rows.Add(lastMatch);
                if (rows.Due()) events.filesFound(rows.TakeBatch(), std::exchange(lastMatch, {}));
            },
            request.running);
    } catch (...) {
        // Whatever went wrong, the rows found so far stay and the run ends
        // normally: a run that never ended would leave every command refused.
    }
    if (!lastMatch.isEmpty()) events.filesFound(rows.TakeBatch(), lastMatch);
    events.runEnded(-1);
    return 1;
}
