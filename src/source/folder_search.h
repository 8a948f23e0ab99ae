#pragma once
// "Search files": every PST file below a folder the user picks joins the main
// dialog's list. The picker runs on the GUI thread (the dialog's
// StartFolderSearch); the search runs on the dialog's worker thread and talks
// to the dialog only through its view.
#include <QString>

class IPstListView;

// The search worker: searches `folder` for PST files, then ends the run (the
// progress timer stops; totals in the status line, hint line and log). The run
// has been started already: the process-running flag is set, "Stop" and the
// progress bar are shown. Returns the thread's exit code, 1.
unsigned SearchFilesThreadProc(IPstListView& view, const QString& folder);

// Searches `folder` and every folder below it, depth first in the order the
// directory lists its entries, hidden entries included, for files whose name
// ends in a dot followed by `extension` in any letter case (".pst" alone
// counts). Each match that is not the same file as a listed one is appended
// and logged, in the order found; the rows reach the dialog in batches, each
// shown with the last match in the status line and the list scrolled to its
// last row. Symbolic links to folders are not followed, so a link loop cannot
// make the search run for ever; folders that cannot be listed (no access, a
// path of PATH_MAX bytes or more) are skipped without a message, and a failure
// inside one folder gives up that folder only. Every level ends as soon as the
// process-running flag is cleared.
void SearchFolderForFiles(IPstListView& view, const QString& folder, const QString& extension);
