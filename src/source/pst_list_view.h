#pragma once
// What a worker of the main dialog (Add files, and the folder search) may ask
// of it. Workers never touch a widget: the dialog's implementation runs every
// call on the GUI thread and returns when it has been done, so calls happen in
// the order the worker makes them.
#include <QString>

#include "ui/message_boxes.h"

class IPstListView {
  public:
    virtual ~IPstListView() = default;

    // True when no row holds `path` (letter case ignored).
    virtual bool IsNotInList(const QString& path) = 0;
    // Appends a row with `path` after the last row.
    virtual void AppendRow(const QString& path) = 0;
    // Scrolls the list so that its last row is entirely visible.
    virtual void EnsureLastRowVisible() = 0;
    virtual void SetStatusText(const QString& text) = 0;
    virtual void SetProgressRange(int lower, int upper) = 0;
    virtual void SetProgressPos(int pos) = 0;
    // A message box owned by the dialog.
    virtual corvalis::ui::MessageAnswer ShowMessage(const corvalis::ui::MessageRequest& r) = 0;
    // Ends a run: hides "Stop" and the progress bar, clears the process-running
    // flag, then shows and logs the totals. The worker's last call.
    virtual void EndListRun() = 0;
};
