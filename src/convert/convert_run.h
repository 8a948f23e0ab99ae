#pragma once
// The conversion run: every PST file of the list becomes a tree of MSG files
// under the destination folder. Runs on the caller's thread (the dialog starts
// it on a worker thread; the command line calls it directly), takes what to do
// from a RunRequest and tells its surroundings only through RunEvents; it
// writes the session log itself.
#include <functional>
#include <string>

#include "convert/items_log.h"
#include "convert/run_events.h"
#include "store/store.h"

namespace corvalis {
class SessionLog;
}

namespace corvalis::convert {

// Makes the store session of a run; the default makes the real one.
using SessionFactory = std::function<store::Session()>;

// How one PST file is converted, beyond what the request says.
struct PstFileOptions {
    // The file's output folder (ends with a separator), already claimed by the caller
    // (several files converted at once claim theirs in list order) or left by
    // an earlier run that is now finished; empty: claim one here.
    std::string outputFolder;
    bool reused = false;  // outputFolder holds an earlier run's work
    // Why outputFolder could not be made (its items then count as failed).
    std::string outputFolderError;
    // An item whose .msg file exists is taken as saved and not written again
    // (files only appear under their final name once complete).
    bool keepExisting = false;
    // Also write the store's deleted and orphaned items into a folder
    // "Recovered items" of the file's output folder (numbered when the store
    // has one of that name).
    bool recover = false;
    // Where the file's log lines go; null: the run's session log.
    SessionLog* log = nullptr;
    // With skipDuplicates, the run's first copies, shared by its files;
    // null: the file's own.
    FirstCopies* copies = nullptr;
};

// One PST file, from its "File is processing." line to its "File Processing
// completed." line, with the run's session, whose store is ended afterwards;
// what became of it. Never throws: whatever goes wrong ends up in the result.
// The caller hands the result on (fileDone).
PstFileResult ConvertPstFile(const RunRequest& request, RunEvents& events,
                             const store::Session& session, const std::string& pstPath,
                             const PstFileOptions& options = {});

// Converts the list once the run has begun, with the run's session, handing
// each file's result to `done` as it leaves the file (one call at a time).
// The default goes row by row on the calling thread; the command line's
// --jobs converts several files at once, with more sessions from
// `createSession`.
using FileDone = std::function<void(const PstFileResult&)>;
// Each file's options get the run's `copies`.
using ListRunner = std::function<void(const RunRequest& request, RunEvents& events,
                                      FirstCopies& copies, const store::Session& session,
                                      const SessionFactory& createSession, const FileDone& done)>;

// The whole run. Returns 1 after a run (finished or stopped), 0 when the
// store engine cannot be used (then nothing but the log line and runEnded
// has happened, and the process-running flag is cleared).
int ConvertThreadProc(const RunRequest& request, RunEvents& events);
int ConvertThreadProc(const RunRequest& request, RunEvents& events,
                      const SessionFactory& createSession);
int ConvertThreadProc(const RunRequest& request, RunEvents& events,
                      const SessionFactory& createSession, const ListRunner& runList);

}  // namespace corvalis::convert
