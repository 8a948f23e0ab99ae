#pragma once
// The load file: one row for every item a run met, saying what became of it
// and, for a written file, its SHA-256 and size, so that the output can be
// traced back to the source item and checked afterwards.
//
// A run writes DEST/.corvalis/items-<run>.csv (and, when asked, a file of the
// user's choosing, .csv or .jsonl). CSV is RFC 4180 in UTF-8 with a byte
// order mark, a header line and CRLF line ends; JSONL is one flat JSON object
// a line. Every row is appended with a single write() as soon as its file is
// in place, so a killed run leaves a load file that lists exactly the files
// on disk (a row cut short by the kill is ignored when read).
//
// Besides a row per item, each source PST file that the run read to its end
// gets a row of status "source": its path, size and SHA-256 (the item rows,
// written while the file is still being read, name the source by path).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/platform/platform.h"

namespace corvalis::convert {

inline constexpr const char* kStatusSaved = "saved";
inline constexpr const char* kStatusIncomplete = "incomplete";
inline constexpr const char* kStatusFailed = "failed";
inline constexpr const char* kStatusRecovered = "recovered";
inline constexpr const char* kStatusPartial = "partial";
// The statuses under which a row lists a file written by a run.
inline bool IsWrittenStatus(std::string_view status) {
    return status == kStatusSaved || status == kStatusIncomplete || status == kStatusRecovered ||
           status == kStatusPartial;
}
inline constexpr const char* kStatusSource = "source";
inline constexpr std::string_view kDuplicateOf = "duplicate of ";
inline constexpr std::string_view kFilteredOutBy = "filtered out by ";

struct ItemRow {
    std::string path;  // the .msg file (or where it would have gone), relative to the destination
    std::uint64_t size = 0;  // of the .msg file; with sha256 only
    std::string sha256;      // of the .msg file; empty when no file was written
    std::string source;      // the PST file's path
    std::uint64_t sourceSize = 0;
    std::string sourceSha256;  // on the source's own row
    std::uint32_t nodeId = 0;
    std::string entryId;  // hex
    std::string folder;   // the store folder's shown path
    std::string messageClass;
    std::string subject;
    std::string sender;
    std::string sent;      // ISO 8601 UTC, empty when unknown
    std::string received;  // ISO 8601 UTC, empty when unknown
    std::string messageId;
    std::uint32_t recipients = 0;
    std::uint32_t attachments = 0;
    std::string bodySha256;  // of the plain-text body (else the HTML, else the RTF)
    std::string status;      // saved, incomplete, failed, filtered out by ..., recovered, ...
    std::string detail;      // the warning or the reason

    // Not written: the item's file was found complete from an earlier run
    // (its hash is taken from the file when the row is written).
    bool keptFromBefore = false;

    // The file it lists is there to be checked (verify, duplicates).
    bool listsFile() const { return !sha256.empty(); }
};

// A FILETIME (100 ns since 1601, UTC) as ISO 8601 UTC, "2015-03-04T10:22:33Z".
std::string isoUtc(std::uint64_t filetime);

// The SHA-256 of a whole file, read from start to end on a thread of its
// own while the run reads the same file where its structures lead it: the
// reader reads a PST out of order (B-tree pages, then blocks wherever they
// lie), so the hash cannot be taken from its reads; the two share the
// kernel's page cache, so the file still comes from the disk about once.
// A small file is read when the digest is asked for, on the caller's thread:
// a thread of its own would cost more than it saves.
class SourceHash {
  public:
    // `size`: the file's size as the caller found it.
    SourceHash(std::string path, std::uint64_t size);
    ~SourceHash();
    SourceHash(const SourceHash&) = delete;
    SourceHash& operator=(const SourceHash&) = delete;
    // Waits for the end; the digest in hex and the bytes read, or an empty
    // digest when the file could not be read to its end or (one hashed on a
    // thread) was stopped.
    std::string finish(std::uint64_t& size);
    void stop() { stop_ = true; }

  private:
    void run(bool stoppable);
    std::string path_;
    bool atTheEnd_;  // hashed by finish(), not on a thread
    std::atomic<bool> stop_{false};
    std::string digest_;
    std::uint64_t size_ = 0;
    std::thread thread_;
};

enum class LoadFormat { csv, jsonl };

// .jsonl (any letter case) is JSONL; anything else CSV.
LoadFormat loadFormatOf(std::string_view path);

// The column names, in order (the CSV header, the JSONL keys).
const std::vector<std::string_view>& loadColumns();

// One row as it is written, with its line end.
std::string formatRow(const ItemRow& row, LoadFormat format);

// The key under which two rows are the same message: the Internet
// Message-ID; lacking one, the sender, sent time, subject, class and body
// hash together. Empty when a row has too little to tell (no Message-ID, and
// neither sender, sent time nor body).
std::string duplicateKey(const ItemRow& row);

// Which file holds the first copy of each message (by duplicateKey) in a
// run's destination; shared by the run's threads.
class FirstCopies {
  public:
    // The file of the first copy under `key`, or empty when `path` is the
    // first: it is then taken as the first until release(key).
    std::string claim(const std::string& key, const std::string& path);
    // The claimed first copy could not be written after all.
    void release(const std::string& key);

  private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> files_;  // message key -> its file
};

// A load file being written; appends go to its end, whoever else appends.
class ItemsLog {
  public:
    ItemsLog() = default;
    ~ItemsLog();
    ItemsLog(const ItemsLog&) = delete;
    ItemsLog& operator=(const ItemsLog&) = delete;

    // Opens `path` for appending, created when missing; an empty file gets
    // the header first. Throws corvalis::Error naming the file.
    void open(const std::string& path);
    // Creates DEST/.corvalis/items-<run>.csv, a name no other run has;
    // `destination` ends with a separator. Throws corvalis::Error naming the file.
    void create(const std::string& destination, const std::string& runName);
    bool isOpen() const { return file_.isOpen(); }
    const std::string& path() const { return path_; }

    // Writes one row. Safe from several threads. False when it could not be
    // written whole (error() then says why; later rows are still tried).
    bool append(const ItemRow& row);
    std::string error() const;

  private:
    void openFile(const std::string& path, bool createOnly);
    int writeLine(const std::string& line);

    mutable std::mutex mutex_;
    platform::File file_;
    std::optional<std::uint64_t> appendAt_;  // where the next row goes in a file added to
    std::string path_;
    LoadFormat format_ = LoadFormat::csv;
    std::string error_;
};

// Reads a load file row by row (bounded memory whatever its size). Lines that
// are not whole rows (cut short by a kill, a foreign line) are counted, not
// given. Throws corvalis::Error naming the file when it cannot be read.
struct LoadFileStats {
    std::uint64_t rows = 0;
    std::uint64_t ignoredLines = 0;
};
LoadFileStats readLoadFile(const std::string& path, const std::function<void(ItemRow&&)>& row);

// The load files the runs wrote into a destination (ends with a separator), sorted by
// name; none when there are none.
std::vector<std::string> loadFilesOf(const std::string& destination);

// A run's name for its load file: UTC time, host and process id.
std::string runName();

}  // namespace corvalis::convert
