/*
 * Plans each listed PST against what the destination's manifests record, then converts the list. A
 * file may be skipped as already complete, resumed in its old folder, sent to a new folder, or
 * refused for a different date filter. The conversion runs on one or more workers that take files
 * in list order under one lock. Each worker claims the file, converts it, records its end in the
 * manifest and reports it through the done callback. planFiles must run before the runner, and it
 * reads claim stamps before the manifests so that a later change of claim can be noticed.
 */
#include "cli/jobs.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "common/file_place.h"
#include "common/folder_walk.h"
#include "common/platform/paths.h"
#include "common/platform/platform.h"
#include "common/session_log.h"
#include "common/text.h"
#include "convert/output_naming.h"

namespace corvalis::cli {
namespace {

using convert::PstFileResult;
using convert::RunEvents;
using convert::RunRequest;

bool endsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The .msg files below `folder`: how many, and whether each looks whole.
void countSavedMsgs(const std::string& folder, std::uint64_t& count, bool& allWhole) {
    // Adds to count and ANDs into allWhole, so the caller sets both first (0 and true) and can add
    // several folders.
    walkFiles(folder, [&](const std::string& path, const std::string& name) {
        if (!endsWith(name, ".msg")) return;
        ++count;
        allWhole = allWhole && convert::IsSavedMsg(path);
    });
}

// The folder gets a trailing separator, then loses a leading destination prefix. With "/out/" and
// "/out/box" the result is "box/"; a folder outside the destination comes back whole.
std::string relativeTo(const std::string& destination, std::string folder) {
    folder = platform::withSeparator(std::move(folder));
    if (folder.compare(0, destination.size(), destination) == 0)
        return folder.substr(destination.size());
    return folder;
}

// A stopped file counts as stopped even when it is also incomplete.
FileState endState(const PstFileResult& r) {
    if (r.stopped) return FileState::stopped;
    if (!r.complete()) return FileState::failed;
    return FileState::complete;
}

// What the manifests say, read once for planning.
struct Recorded {
    // The newest entry per source, and every source any entry ever recorded for each output
    // folder.
    std::map<std::string, ManifestEntry> latest;
    std::map<std::string, std::set<std::string>> claimants;  // output folder -> sources

    explicit Recorded(const std::string& destination) {
        const ManifestContents m = readManifests(destination);
        latest = latestBySource(m.entries);
        for (const ManifestEntry& e : m.entries) claimants[e.output].insert(e.source);
    }
    Recorded() = default;
};

// The plan of one file (see planFiles).
bool planOne(const std::string& path, const std::string& destination, const std::string& filter,
             const Recorded& recorded, FilePlan& p, std::string& error) {
    // Starts from a default plan. A file with no record keeps it, and take() then makes a new
    // output folder for it.
    p = {};
    statSource(path, p.size, p.mtimeNs);  // an unreadable file fails when opened
    auto it = recorded.latest.find(path);
    if (it == recorded.latest.end()) return true;
    const ManifestEntry& e = it->second;
    const std::string folder = destination + e.output;
    // A different size or modification time means a new conversion; outputFolder stays empty, so a
    // fresh folder is made.
    if (e.size != p.size || e.mtimeNs != p.mtimeNs) {
        p.note = "File has changed since it was converted into " + folder +
                 "; it is converted again into a new folder.";
    } else if (e.filter != filter) {
        // Refuses the whole plan. Given the filter "2020", a file recorded without one gets
        // "...with no date filter, not '2020'...".
        error =
            path + " was converted into " + destination + " with " +
            (e.filter.empty() ? std::string("no date filter") : "the filter '" + e.filter + "'") +
            ", not " + (filter.empty() ? std::string("without one") : "'" + filter + "'") +
            "; use the same filter, another destination, or no --resume";
        return false;
    } else if (!platform::isFolder(folder)) {
        // A record left in the claiming state gets no note, since its folder may never have been
        // made.
        if (e.state != FileState::claiming)
            p.note = "File output folder " + folder +
                     " is gone; it is converted again into a new folder.";
    } else if (e.state == FileState::complete && [&] {
                   // Its .msg files are all there and whole (a machine
                   // crash can lose data a record outlived).
                   std::uint64_t count = 0;
                   bool whole = true;
                   countSavedMsgs(folder, count, whole);
                   return whole && count == e.saved;
               }()) {
        // Complete and every recorded .msg is present and whole, so the file is reported from its
        // record without converting. All saved items count as kept from before.
        p.alreadyComplete = true;
        p.done.pstPath = path;
        p.done.outputFolder = folder;
        p.done.itemsCounted = static_cast<std::uint32_t>(e.itemsCounted);
        p.done.saved = static_cast<std::uint32_t>(e.saved);
        p.done.keptFromBefore = static_cast<std::uint32_t>(e.saved);
        p.done.filteredOut = static_cast<std::uint32_t>(e.filteredOut);
        p.done.skipped = static_cast<std::uint32_t>(e.skipped);
    } else if (recorded.claimants.at(e.output) == std::set<std::string>{path}) {
        if (e.state == FileState::complete)
            p.note = "File output folder " + folder +
                     " lacks .msg files recorded as saved; they are converted again.";
        // Only this file ever claimed that folder: its earlier run made
        // it. The run removes, and logs, what that killed run left.
        p.options.outputFolder = folder;
        p.options.reused = true;
        p.options.keepExisting = true;
    } else {
        p.note = "File output folder " + folder +
                 " was also claimed for another file; it is converted again into a new "
                 "folder.";
    }
    return true;
}

class ListRun {
  public:
    ListRun(unsigned jobs, const std::vector<FilePlan>& plans, ManifestWriter* manifest,
            const std::string& filter, bool resume, const RunRequest& request, RunEvents& events,
            convert::FirstCopies& copies, const convert::FileDone& done)
        : jobs_(jobs),
          plans_(plans),
          manifest_(manifest),
          filter_(filter),
          resume_(resume),
          request_(request),
          events_(events),
          copies_(copies),
          destination_(request.destination),
          done_(done) {}

    void run(const store::Session& session, const convert::SessionFactory& createSession) {
        // Rows beyond the shorter of the path list and the plan list are never taken.
        rows_ = static_cast<int>(std::min(request_.pstPaths.size(), plans_.size()));
        int toConvert = 0;
        for (int i = 0; i < rows_; ++i)
            toConvert += plans_[static_cast<std::size_t>(i)].alreadyComplete ? 0 : 1;
        // Never more workers than files left to convert, and at least one. With jobs 4 and 2 files
        // to convert there are 2 workers; with jobs 0 or nothing to convert there is 1.
        const unsigned workers =
            std::max(1u, std::min<unsigned>(jobs_, static_cast<unsigned>(std::max(toConvert, 1))));
        // With more than one worker, each file's log lines are buffered aside so files do not
        // interleave in the run log.
        const bool buffered = workers > 1;
        std::vector<std::thread> threads;
        // Each extra worker gets a session of its own, while the calling thread works as the first
        // with the run's session.
        for (unsigned w = 1; w < workers; ++w) {
            store::Session own;
            try {
                own = createSession();
            } catch (...) {
                own = {};
            }
            if (!own) break;  // fewer workers; the first one still has the run's session
            try {
                threads.emplace_back([this, own, buffered] { work(own, buffered); });
            } catch (const std::system_error&) {
                break;  // no thread to be had (a process limit): fewer workers, same files
            }
        }
        // The calling thread converts too, then waits for every extra worker.
        work(session, buffered);
        for (std::thread& t : threads) t.join();
    }

  private:
    // Does nothing without a manifest. Called without a result, as for a folder being claimed, the
    // entry carries only the file's identity, folder, state and filter.
    void record(int row, const std::string& output, FileState state, const PstFileResult* r) {
        if (!manifest_) return;
        const FilePlan& plan = plans_[static_cast<std::size_t>(row)];
        ManifestEntry e;
        e.source = path(row);
        e.size = plan.size;
        e.mtimeNs = plan.mtimeNs;
        e.output = relativeTo(destination_, output);
        e.state = state;
        e.filter = filter_;
        if (r) {
            e.itemsCounted = r->itemsCounted;
            e.saved = r->saved;
            e.filteredOut = r->filteredOut;
            e.skipped = r->skipped;
            e.failed = r->itemsNotSaved();
            e.foldersNotRead = r->foldersNotRead();
            e.itemsInFoldersNotRead = r->itemsInFoldersNotRead();
            e.error = r->fileError;
        }
        manifest_->append(std::move(e));
    }

    const std::string& path(int row) const {
        return request_.pstPaths[static_cast<std::size_t>(row)];
    }

    void log(std::u16string_view text) {
        if (request_.log) request_.log->appendText(text);
    }

    // Takes the file's claim (see makeListRunner); false when the file is not
    // this run's to convert, which is then logged and handed to `done`.
    bool claimFile(int row, FilePlan& plan, FileClaim& claim) {
        const std::u16string pst = fromUtf8(path(row));
        switch (claim.take(destination_, path(row))) {
            case FileClaim::Outcome::unavailable:
                return true;  // converted unclaimed, as by a run without a manifest
            case FileClaim::Outcome::heldElsewhere: {
                // Without --resume, a file held by another run is still converted here.
                if (!resume_) return true;
                PstFileResult r;
                r.pstPath = path(row);
                r.claimedBy = claim.holder.text();
                log(pst + u" File is being converted by " + fromUtf8(r.claimedBy) +
                    u"; skipped.\r\n");
                done_(r);
                return false;
            }
            case FileClaim::Outcome::taken:
                break;
        }
        // The earlier holder no longer runs, so its claim is taken over and that is logged.
        if (claim.leftBy)
            log(pst + u" File was claimed by " + fromUtf8(claim.leftBy->text()) +
                u", which no longer runs; its claim is taken over.\r\n");
        // The claim changed after this run read its stamp, so the file is planned again from
        // freshly read manifests. Only the recover option carries over from the first plan.
        if (resume_ && claim.changedSince(plan.claimStamp)) {
            // Another run had it since this one looked: what it left decides.
            const bool recover = plan.options.recover;
            std::string error;
            if (!planOne(path(row), destination_, filter_, Recorded(destination_), plan, error)) {
                // The claim is let go before the failure is reported through done_, so another run
                // can take the file.
                claim.release();
                PstFileResult r;
                r.pstPath = path(row);
                r.fileError = error;
                log(pst + u" File could not be planned again: " + fromUtf8(error) + u"\r\n");
                done_(r);
                return false;
            }
            plan.options.recover = recover;
        }
        return true;
    }

    // The next file to convert, its output folder claimed; under the lock, so
    // files are taken up and their folders claimed in list order.
    bool take(int& row, convert::PstFileOptions& options, FileClaim& claim) {
        // The lock is held for the whole step, so claims and new output folders are made in list
        // order, one at a time.
        std::lock_guard g(lock_);
        while (next_ < rows_ && request_.isRunning()) {
            row = next_++;
            // A copy, so planning the file again in claimFile never alters the shared plans.
            FilePlan plan = plans_[static_cast<std::size_t>(row)];
            if (!plan.alreadyComplete && manifest_ && !claimFile(row, plan, claim)) continue;
            if (plan.alreadyComplete) {
                claim.release();
                log(fromUtf8(path(row)) + u" File was converted completely before into " +
                    fromUtf8(plan.done.outputFolder) + u"\r\n");
                done_(plan.done);
                continue;
            }
            if (!plan.note.empty()) log(fromUtf8(path(row)) + u" " + fromUtf8(plan.note) + u"\r\n");
            options = plan.options;
            // The same first-copies record is shared by every file of the run.
            options.copies = &copies_;
            if (options.outputFolder.empty()) {
                // Each candidate folder is recorded as claiming before it is used. On failure the
                // reason goes to outputFolderError and outputFolder stays empty.
                auto made = convert::MakePstOutputFolder(
                    destination_, path(row),
                    [&](const std::string& candidate) {
                        record(row, candidate, FileState::claiming, nullptr);
                    },
                    &options.outputFolderError);
                // The folder is stored with a trailing separator, matching what relativeTo
                // records.
                if (made) options.outputFolder = *made + platform::kSeparator;
            }
            return true;
        }
        return false;
    }

    // Files side by side write their log lines aside (in memory, past 1 MiB
    // in an unnamed file beside the log), into the run's log when each ends.
    // The worker uses its core until it finds no file left to take, between
    // its files too (see store::CoreHold).
    void work(const store::Session& session, bool buffered) {
        store::CoreHold core(session);
        SessionLog* log = request_.log;
        SessionLog aside;
        // The aside log is opened in the run log's folder only when buffering.
        if (buffered && log) aside.openAside(folderOf(log->path()));
        int row = 0;
        convert::PstFileOptions options;
        FileClaim claim;
        while (take(row, options, claim)) {
            // Set again for each file, because take() replaced the options.
            if (buffered && log) options.log = &aside;
            PstFileResult r =
                convert::ConvertPstFile(request_, events_, session, path(row), options);
            // The end state is recorded before the claim is let go, so another run that sees the
            // claim gone also finds the record.
            record(row, r.outputFolder, endState(r), &r);
            claim.release();  // once its end is recorded
            // Moving the aside lines into the run log and reporting the file happen under the
            // lock, one file at a time.
            std::lock_guard g(lock_);
            if (options.log) aside.moveAsideTo(*log);
            done_(r);
        }
    }

    unsigned jobs_;
    // Held by reference: the plans and the request must outlive the run.
    const std::vector<FilePlan>& plans_;
    ManifestWriter* manifest_;
    std::string filter_;
    bool resume_;
    const RunRequest& request_;
    RunEvents& events_;
    convert::FirstCopies& copies_;
    std::string destination_;
    const convert::FileDone& done_;
    std::mutex lock_;
    int rows_ = 0;
    // The next row to take; read and advanced only under lock_.
    int next_ = 0;
};

}  // namespace

// Builds one plan per path, in order. It stops at the first refused file, leaving the plans made
// so far and the error text. Without resume nothing recorded is read, so every plan is a fresh
// conversion.
bool planFiles(const std::vector<std::string>& paths, const std::string& destination,
               const std::string& filter, bool resume, std::vector<FilePlan>& plans,
               std::string& error) {
    plans.clear();
    // The claims before the manifests: a run that takes a file up or lets it
    // go after the manifests were read has changed its claim since.
    std::vector<std::int64_t> stamps;
    for (const std::string& path : paths)
        stamps.push_back(resume ? claimStamp(destination, path) : 0);
    const Recorded recorded = resume ? Recorded(destination) : Recorded();
    for (std::size_t k = 0; k < paths.size(); ++k) {
        FilePlan p;
        if (!planOne(paths[k], destination, filter, recorded, p, error)) return false;
        p.claimStamp = stamps[k];
        plans.push_back(std::move(p));
    }
    return true;
}

// Gives shardIndices each path's size from statSource. Returns the chosen paths in the order of
// the indices it returns.
std::vector<std::string> pickShard(const std::vector<std::string>& paths, Shard shard) {
    std::vector<std::uint64_t> sizes;
    for (const std::string& p : paths) {
        std::uint64_t size = 0;
        std::int64_t mtime = 0;
        statSource(p, size, mtime);
        sizes.push_back(size);
    }
    std::vector<std::string> mine;
    for (std::size_t idx : shardIndices(paths, sizes, shard)) mine.push_back(paths[idx]);
    return mine;
}

// The runner keeps a reference to plans and a pointer to the manifest writer, so both must outlive
// every call. The filter is copied.
convert::ListRunner makeListRunner(unsigned jobs, const std::vector<FilePlan>& plans,
                                   ManifestWriter* manifest, const std::string& filter,
                                   bool resume) {
    return [jobs, &plans, manifest, filter, resume](
               const RunRequest& request, RunEvents& events, convert::FirstCopies& copies,
               const store::Session& session, const convert::SessionFactory& createSession,
               const convert::FileDone& done) {
        ListRun run(jobs, plans, manifest, filter, resume, request, events, copies, done);
        run.run(session, createSession);
    };
}

}  // namespace corvalis::cli
