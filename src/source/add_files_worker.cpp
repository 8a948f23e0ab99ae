#include "source/add_files_worker.h"

#include <QFileInfo>

#include "app/app.h"
#include "source/log_file.h"
#include "source/pst_list_view.h"

using corvalis::ui::MessageRequest;
using corvalis::ui::MsgResult;

unsigned AddFilesThreadProc(IPstListView& view, const QStringList& selection) {
    // "Do not show again" for duplicates lives only for this run.
    bool skipDuplicateMessage = false;

    const int count = static_cast<int>(selection.size());
    view.SetProgressRange(0, count);
    view.SetProgressPos(0);

    int handled = 0;
    for (const QString& path : selection) {
        if (theApp.IsProcessRunning() == 0) break;
        const QString listed = view.ListedName(path);
        if (listed.isEmpty()) {
            if (theApp.IsProcessRunning() == 0) break;
            if (!QFileInfo::exists(path)) {
                MessageRequest r;
                r.text = QStringLiteral("Selected file is not valid.");
                view.ShowMessage(r);
            } else {
                view.AppendRow(path);
                AppendLogLine(path);
                view.SetStatusText(path);
            }
        } else if (!skipDuplicateMessage) {
            MessageRequest r;
            // The name the list shows, which a link's other name is not.
            r.text = listed + QStringLiteral("already exist in the list.");
            r.offerDoNotShowAgain = true;
            const auto answer = view.ShowMessage(r);
            if (answer.result == MsgResult::Ok && answer.doNotShowAgain)
                skipDuplicateMessage = true;
        }
        // The bar measures the paths handled so far, whatever became of them.
        view.SetProgressPos(++handled);
    }
    view.SetProgressPos(count);
    view.EndListRun();
    return 1;
}
