#pragma once
// The destination's manifest: what became of each PST file converted into it,
// so that a later run can skip what is done and finish what is not, and so
// that several processes (shards on several machines) can be summed up.
//
// It lives in DEST/.corvalis/. Every process appends to a file of its own
// (manifest-<host>-<pid>-<time>.jsonl), so processes never write to the same
// file, even on NFS where appends from two clients can interleave. Each record
// is one JSON object on one line, written with a single write(), so a killed
// process leaves each record whole or, cut short, without its line end; such a
// line is ignored when read. Records are not forced to disk one by one: a
// machine that crashes may lose the last ones, and a resumed run then does
// those files again (keeping only .msg files that look whole). Readers take,
// per source file, the record with the latest time.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/platform.h"

namespace corvalis::cli {

inline constexpr const char* kManifestFolder = ".corvalis";

// What state a PST file was left in.
enum class FileState {
    claiming,  // its output folder is about to be made (recorded before the mkdir,
               // so a crash after it leaves a trace of whose folder it is)
    complete,  // every item went through and none was lost
    failed,    // it went through, but the file or some items could not be converted
    stopped,   // Ctrl-C (or SIGTERM) ended the run while it was worked on
};

// Its name in the records ("claiming", ...); fromText is false for any other.
const char* toText(FileState state);
bool fromText(std::string_view text, FileState& state);

struct ManifestEntry {
    std::string source;  // absolute path of the PST file
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, ns since the epoch
    std::string output;  // its output folder relative to the destination, ending with a separator
    FileState state = FileState::claiming;
    std::string filter;  // the date filter as given ("" for none)
    // `failed`: items not saved one by one; the items of folders that could
    // not be read are apart: how many folders, and how many items those that
    // said so declared (records of earlier versions lack them: 0, and their
    // `failed` counted such a folder as one item).
    std::uint64_t itemsCounted = 0, saved = 0, filteredOut = 0, skipped = 0, failed = 0;
    std::uint64_t foldersNotRead = 0, itemsInFoldersNotRead = 0;
    std::string error;  // why the file could not be read or was abandoned
    std::string host;
    std::int64_t pid = 0;
    std::int64_t timeNs = 0;  // when the record was written (wall clock)

    std::string toJsonLine() const;  // with the trailing '\n'
    static bool fromJsonLine(const std::string& line, ManifestEntry& out);
};

// Who holds (or held) a PST file's claim.
struct ClaimHolder {
    std::string host;
    std::int64_t pid = 0;
    std::string text() const;  // "process 1234 on host name"
};

// A PST file's claim in the destination: DEST/.corvalis/claims/, one file per
// source (named after a hash of its path), which a run holds locked while it
// converts that source and which names the run's process and host. The system
// drops the lock when the process ends, however it ends (on a network file
// system, once the server finds the client gone), so a claim left by a dead
// process is free and is taken over; the one taking it over is told whose it
// was. A run lets go of its claim by writing it without a holder. Each take
// and each letting go counts up the claim's generation, so a run can tell
// that another had the file since it looked.
class FileClaim {
  public:
    enum class Outcome {
        taken,          // this run holds it now
        heldElsewhere,  // another live run holds it (`holder` says which, when it has said)
        unavailable,    // no claim can be made here (the reason in `error`)
    };
    FileClaim() = default;
    ~FileClaim() { release(); }
    FileClaim(const FileClaim&) = delete;
    FileClaim& operator=(const FileClaim&) = delete;

    // `destination` ends with a separator.
    Outcome take(const std::string& destination, const std::string& source);
    void release();

    ClaimHolder holder;                 // heldElsewhere: the live holder
    std::optional<ClaimHolder> leftBy;  // taken: the dead process whose claim it was
    // taken: the claim was taken since `stamp` (see claimStamp), so another
    // run may have converted the file meanwhile.
    bool changedSince(std::int64_t stamp) const { return before_ != stamp; }
    std::string error;

  private:
    std::string claimLine(bool held) const;

    platform::File file_;
    std::string source_;
    std::int64_t before_ = 0, generation_ = 0;
};

// The generation of the claim of `source` as it is now: 0 when there is none,
// -1 when it cannot be read.
std::int64_t claimStamp(const std::string& destination, const std::string& source);

// Size and modification time of a file, for telling whether it changed.
bool statSource(const std::string& path, std::uint64_t& size, std::int64_t& mtimeNs);

class ManifestWriter {
  public:
    ManifestWriter() = default;
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    // Makes DEST/.corvalis/ when missing and creates this process's own file.
    // `destination` ends with '/'. False with the reason when it cannot.
    bool open(const std::string& destination, std::string& error);
    // Appends one record (host, pid and time filled in here). Safe from
    // several threads. False when it could not be written whole (then
    // writeFailed() stays true).
    bool append(ManifestEntry entry);
    bool writeFailed() const { return writeFailed_; }
    bool isOpen() const { return file_.isOpen(); }
    const std::string& path() const { return path_; }

  private:
    std::mutex mutex_;
    platform::File file_;
    std::string path_;
    std::string host_;
    bool writeFailed_ = false;
};

struct ManifestContents {
    std::vector<ManifestEntry> entries;   // every whole record, file by file, in order
    std::size_t files = 0;                // manifest files read
    std::size_t ignoredLines = 0;         // cut short by a crash, or not a record
    std::vector<std::string> unreadable;  // manifest files that could not be read
};

// Reads every manifest file of DEST (ends with '/'); nothing when there is none.
ManifestContents readManifests(const std::string& destination);

// The latest record of each source file, by time (later in the reading order
// when two are equal).
std::map<std::string, ManifestEntry> latestBySource(const std::vector<ManifestEntry>& entries);

}  // namespace corvalis::cli
