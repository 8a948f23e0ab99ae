#include "source/add_files_worker.h"

#include <QFileInfo>

#include "source/found_rows.h"

unsigned AddFilesThreadProc(const ListRunRequest& request, const QStringList& selection,
                            ListRunEvents& events) {
    FoundRows rows(request.listed);
    int handled = 0;
    for (const QString& path : selection) {
        if (!request.IsRunning()) break;
        const QString listed = rows.ListedName(path);
        ++handled;
        if (listed.isEmpty() && QFileInfo::exists(path)) {
            rows.Add(path);
            if (rows.Due()) events.filesAdded(rows.TakeBatch(), handled);
            continue;
        }
        // The rows added before this path come first (each path since the
        // batch began was added).
        if (rows.HasBatch()) events.filesAdded(rows.TakeBatch(), handled - 1);
        if (listed.isEmpty())
            events.fileMissing(handled);
        else
            events.fileListed(listed, handled);
    }
    if (rows.HasBatch()) events.filesAdded(rows.TakeBatch(), handled);
    // The bar ends full, however many paths were looked at.
    events.runEnded(static_cast<int>(selection.size()));
    return 1;
}
