#pragma once
#include <QStringList>

#include "source/list_run.h"

// The Add files worker: looks at each path of `selection` (what the user
// confirmed in the file dialog) in order and tells whether it is listed
// already (the same file as a listed one, or one chosen before it), missing,
// or to be added; ends with runEnded at the number of chosen paths, also when
// the process-running flag is cleared part-way. Returns the thread's exit
// code, 1.
unsigned AddFilesThreadProc(const ListRunRequest& request, const QStringList& selection,
                            ListRunEvents& events);
