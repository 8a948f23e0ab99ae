#pragma once
#include <QStringList>

class IPstListView;

// The Add files worker: lists each chosen path that exists and is not listed
// yet, logging it; reports duplicates and missing files; stops when the
// process-running flag is cleared. `selection` is what the user confirmed in
// the file dialog. Returns the thread's exit code, 1.
unsigned AddFilesThreadProc(IPstListView& view, const QStringList& selection);
