#pragma once
// "Search files": every PST file below a folder the user picks joins the main
// dialog's list. The picker runs on the GUI thread (the dialog's
// StartFolderSearch); the search runs on the dialog's worker thread and tells
// what it finds as events.
#include <QString>

#include "source/list_run.h"

// The search worker: searches `folder` and every folder below it for PST
// files (convert::SearchFolderForFiles: depth first, hidden entries
// included, links to folders not followed, folders that cannot be listed
// skipped), then ends the run. Each match that is not the same file as a
// listed or found one is told in filesFound, in the order found, in batches
// at the screen's pace, each with the last match (new or not) for the status
// line. Ends early once the process-running flag is cleared; whatever goes
// wrong, the run still ends (runEnded, the progress bar left to the timer).
// Returns the thread's exit code, 1.
unsigned SearchFilesThreadProc(const ListRunRequest& request, const QString& folder,
                               ListRunEvents& events);
