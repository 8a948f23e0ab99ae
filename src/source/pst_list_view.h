#pragma once
// What a worker of the main dialog (Add files, and the folder search) may ask
// of it. Workers never touch a widget: the dialog's implementation runs every
// call on the GUI thread and returns when it has been done, so calls happen in
// the order the worker makes them.
#include <QString>
#include <QStringList>

#include "ui/message_boxes.h"

class IPstListView {
  public:
    virtual ~IPstListView() = default;

    // The row that holds `path` or another name of the same file (a link);
    // empty when none does. Letter case counts: Archive.pst and archive.pst
    // are two files.
    virtual QString ListedName(const QString& path) = 0;
    // Appends a row with `path` after the last row.
    virtual void AppendRow(const QString& path) = 0;
    // The paths of all rows, in order.
    virtual QStringList ListedPaths() = 0;
    // Appends a row for each of `paths`, in order, scrolls the list so that its
    // last row is entirely visible and shows `statusText` in the status line:
    // one call for many rows.
    virtual void AppendRows(const QStringList& paths, const QString& statusText) = 0;
    virtual void SetStatusText(const QString& text) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // A message box owned by the dialog.
    virtual corvalis::ui::MessageAnswer ShowMessage(const corvalis::ui::MessageRequest& r) = 0;
    // Ends a run: stops the search's progress timer, hides "Stop" and the
    // progress bar, clears the process-running flag, then shows and logs the
    // totals. The worker's last call.
    virtual void EndListRun() = 0;
};
