#pragma once
// The command line's way through a PST list: several files at once (--jobs),
// a part of the list (--shard), and a run that goes on where an earlier one
// was left (--resume), every file's fate recorded in the destination's
// manifest as it happens.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/manifest.h"
#include "cli/shard.h"
#include "convert/convert_run.h"

namespace corvalis::cli {

// One PST file of the run (the request's list at the same place) and what is
// known of it before it starts.
struct FilePlan {
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    // Recorded complete by an earlier run and unchanged since: not converted
    // again; `done` holds what was recorded.
    bool alreadyComplete = false;
    convert::PstFileResult done;
    // Left unfinished by an earlier run and unchanged since: finished in the
    // folder it was begun in (options.outputFolder, reused, keepExisting).
    convert::PstFileOptions options;
    std::string note;  // why it is (re)done, for the log; empty for a first run
    // Its claim when the plan was made (claimStamp): a claim found changed
    // when the file is taken up means another run had it meanwhile, and the
    // file is planned again.
    std::int64_t claimStamp = 0;
};

// Plans every file of `paths` (one plan each, in the same order) against what the destination's
// manifests say. Without `resume` every file is simply converted. With it: a file recorded complete
// with the same size, modification time and date filter is skipped; one begun but not finished (or
// finished with losses) goes on in its output folder; a changed one is converted afresh into a new
// folder. Leftover temporaries of an interrupted save are removed from a folder taken up again.
// False, with the reason, when a file recorded for this destination was converted with another date
// filter (mixing two filters in one output folder would make it impossible to tell what is there).
bool planFiles(const std::vector<std::string>& paths, const std::string& destination,
               const std::string& filter, bool resume, std::vector<FilePlan>& plans,
               std::string& error);

// The files of `paths` that belong to `shard` (balanced by bytes).
std::vector<std::string> pickShard(const std::vector<std::string>& paths, Shard shard);

// The list runner: up to `jobs` files at once, each on a thread of its own
// with a store session of its own. Output folders are claimed in list order
// as files are taken up, so a run into a destination no one else writes to
// names them exactly as a one-by-one run would. With more than one job, a
// file's log lines are held until the file ends and then written together.
// Every file's claim, start and end are recorded in `manifest` (when given)
// before the run goes on. Files planned as already complete are handed to the
// run's `done` without being converted. With more than one job the run's
// events come from several threads at once.
//
// With a manifest, a file is converted under its FileClaim, held until its
// end is recorded. With `resume`, a file whose claim a live run holds is left
// to that run (logged, and handed to `done` with PstFileResult::claimedBy),
// and a file whose claim changed since it was planned is planned again.
// Without `resume` a file is converted whoever holds its claim, as a second
// run converts everything again into folders of its own.
convert::ListRunner makeListRunner(unsigned jobs, const std::vector<FilePlan>& plans,
                                   ManifestWriter* manifest, const std::string& filter,
                                   bool resume);

}  // namespace corvalis::cli
