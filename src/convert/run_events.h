#pragma once
// What a conversion run is asked to do (RunRequest, a value taken when the run
// starts) and what it tells as it goes (RunEvents, which only listens). The
// destination dialog turns the events into its controls
// (convert/dialog/run_controls.h); the command line draws its progress line,
// prints what was lost and writes its summary from them. No Qt here.
//
// Events come in this order:
//   runStarted
//   per PST file: countingStarted, fileStarted, fileOpened, countingEnded,
//       fileCounted, then per folder of the store: folderStarted and, for a
//       folder with items, itemsStarted, itemDone per item, itemsEnded;
//       then fileDone (also for a file given up part-way, which may end
//       early; countingEnded still comes once for each countingStarted)
//   runEnded
// When the store engine cannot be used at all, runEnded is the only event.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ole_date.h"
#include "convert/date_filter.h"
#include "convert/item_filter.h"
#include "convert/items_log.h"

namespace corvalis {
class SessionLog;
}

namespace corvalis::convert {

// Why something could not be converted.
enum class FailureKind {
    sourceUnreadable,  // the PST file could not be read on (its remaining items)
    folderUnreadable,  // a store folder's items or subfolders could not be listed
    itemDamaged,       // the item could not be read
    outputFailed,      // its output folder or .msg file could not be written
};
const char* FailureKindName(FailureKind kind);  // "sourceUnreadable", ...

// One item (or a folder, or a PST file) that could not be converted, or a
// problem the reader met and worked around.
struct Failure {
    // The .msg path, the output folder, the PST path, or for a store folder
    // that could not be read its shown path.
    std::string path;
    std::string reason;  // what went wrong, as the engine said it
    // How many items this stands for: 1 for an item; for a folder, its item
    // count when known, else 1 (the folder itself).
    std::uint32_t count = 1;
    FailureKind kind = FailureKind::itemDamaged;
    // For a folder: whether `count` is the number of items it declared.
    bool itemsKnown = false;
};

// What became of one PST file of the list.
struct PstFileResult {
    std::string pstPath;
    std::string outputFolder;  // the file's output folder (ends with a separator); may not exist
    bool opened = false;       // the store could be opened
    std::uint32_t itemsCounted = 0;    // the counting pass's total
    std::uint32_t saved = 0;           // .msg files written
    std::uint32_t keptFromBefore = 0;  // of those, found complete from an earlier run
    std::uint32_t filteredOut = 0;     // items outside the date ranges, folders or classes
    std::uint32_t duplicates = 0;      // items not written: a copy was written first
    std::uint32_t skipped = 0;         // items without a title (none with our store)
    std::uint32_t incomplete = 0;      // items saved without some of their parts
    // Of those saved, items no folder table lists, found by salvage (in the
    // node index, or with --recover among deleted items); each also has a
    // warning saying how it was found.
    std::uint32_t recovered = 0;
    // Of those saved, items whose own data could not be read, written from
    // their folder's item list only (partial); each has a warning saying why.
    std::uint32_t partial = 0;
    // Items not saved, and folders whose items could not be read or placed.
    std::vector<Failure> failures;
    // What the reader had to leave out or could not trust: per item written
    // without some of its parts (path = the .msg file), per store folder, or
    // per PST file. The items stay counted as saved.
    std::vector<Failure> warnings;
    // Set when the PST file could not be opened or its processing was
    // abandoned part-way (the reason; the items saved before stay).
    std::string fileError;
    // Given up part-way: the run did not reach the file's completion line.
    bool abandoned = false;
    bool stopped = false;  // Stop took effect while this file was processed
    // Left to the live run that holds its claim (see cli::FileClaim), which
    // this says ("process 1234 on host name"); nothing else is set then.
    std::string claimedBy;

    // Items not saved (folders counted as described at Failure::count).
    std::uint64_t failedCount() const;
    // Items not saved one by one, of one kind or of all but the folders'.
    std::uint64_t itemsNotSaved() const;
    std::uint64_t itemsNotSaved(FailureKind kind) const;
    // Folders whose items could not be read, and how many items those that
    // said so declared.
    std::uint64_t foldersNotRead() const;
    std::uint64_t itemsInFoldersNotRead() const;
    // Nothing lost, nothing left out: every item saved or filtered out.
    bool complete() const { return fileError.empty() && failures.empty() && warnings.empty(); }
};

// What became of a whole run; the completion message, the command line's
// summary and its exit status are all made from it.
struct RunResult {
    // Why the run could not begin (the store engine cannot be used); nothing
    // else happened then. Empty after a run.
    std::u16string startFailure;
    std::vector<PstFileResult> files;
    std::size_t listed = 0;  // PST files in the list when the run began
    bool stopped = false;    // Stop took effect

    // PST files converted to their end: opened, and neither stopped nor given up.
    std::size_t filesConverted() const;
    std::size_t filesNotOpened() const;
    // Items not saved one by one (those of folders not read are apart).
    std::uint64_t itemsNotSaved() const;
    std::uint64_t foldersNotRead() const;
    std::uint64_t itemsInFoldersNotRead() const;
    // Items written without some of their parts.
    std::uint64_t itemsIncomplete() const;
    // Items written that no folder table lists (recovered).
    std::uint64_t itemsRecovered() const;
    // Items written from their folder's item list only (partial).
    std::uint64_t itemsPartial() const;
    bool complete() const;
};

// The message a run ends with: the start failure; else
// "Conversion of selected pst files has been completed." when every item was
// saved or filtered out, else how many PST files could not be opened, how
// many items could not be saved, how many folders (with how many items) could
// not be read, and that the session log lists them. A stopped run says so
// instead of "completed", and how many of the listed PST files were converted
// before it.
std::u16string CompletionMessage(const RunResult& result);
// The session log's last line of a run (with its line end):
// "Conversion of pst files completed.", or for a stopped run how far it got.
std::u16string RunEndLogLine(const RunResult& result);

// "N folder(s) with M item(s) could not be read" (without " with ..." when
// none of them declared its items).
std::string FoldersNotReadText(std::uint64_t folders, std::uint64_t items);

// What became of one item of a folder.
enum class ItemOutcome {
    saved,
    savedBefore,  // its .msg file is there, complete, from an earlier run
    filteredOut,
    failed,      // not saved; the result and the log say why
    skipped,     // no title
    unreadable,  // could not be fetched from the folder
};

struct ItemDone {
    std::u16string_view folder;  // the store folder's shown path
    long index = 0;              // 1 to count, the item's place in its folder
    long count = 0;              // the folder's items
    ItemOutcome outcome = ItemOutcome::saved;
};

// The texts the run shows as it goes. Those it also logs get "\r\n" there,
// except the two per-file lines, which carry their line ends (and the space
// that opens the next line) already.
std::u16string FileProcessingText(
    const std::string& pstPath);  // path + " File is processing.\r\n "
inline constexpr std::u16string_view kFindingTotalText =
    u"Finding total number of emails in pst file.";
std::u16string TotalItemsText(std::uint32_t total);  // "Total number of emails in pst file: [N]"
std::u16string ParsingFolderText(std::u16string_view shownPath);  // "Parsing folder " + path
// "Processing folder: " + path + " [index/count]"
std::u16string ProcessingFolderText(std::u16string_view shownPath, long index, long count);
std::u16string FileCompletedText(
    const std::string& pstPath);  // path + " File Processing completed.\r\n "

// What one run converts, and where; copied from the front end when the run
// starts, so nothing the front end does afterwards reaches the run.
struct RunRequest {
    std::vector<std::string> pstPaths;  // the PST list, full paths in UTF-8
    std::string destination;            // the destination folder, ending with a separator
    DateRangeList ranges;               // empty lets every item through
    // The session log the run appends to, or nullptr when there is none (the
    // lines are then simply not written).
    SessionLog* log = nullptr;
    // The local time the run's start line shows; invalid: the time the run
    // starts (the command line's --now and tests fix it).
    OleDate now = OleDate::invalid();
    // The process-running flag: 1 while a run (or any long operation) goes
    // on. The front end sets it to 1 before starting the run and to 0 on a
    // confirmed Stop; the run reads it at the head of every loop and sets it
    // to 0 when it ends. Never null.
    std::atomic<int>* running = nullptr;
    // Which folders and message classes the run takes; empty takes all.
    ItemFilter filter;
    // A load file asked for besides the destination's own
    // (.corvalis/items-<run>.csv); empty for none.
    std::string itemsFile;
    // Only the first copy of a message is written (copies listed in the
    // destination's load files by earlier runs count as first).
    bool skipDuplicates = false;
    // The run finishes earlier runs in the same folders: an item that a load
    // file of the destination lists already is not listed again.
    bool resume = false;

    bool isRunning() const { return running->load() != 0; }
};

// What the run tells, on the run's thread (several threads with the command
// line's --jobs); a listener never waits for anything.
class RunEvents {
  public:
    virtual ~RunEvents() = default;

    // The start line is written; the files come next.
    virtual void runStarted() = 0;
    // A PST file begins: until countingEnded the run cannot say how far it
    // is. The two always come in pairs, also when the file is given up.
    virtual void countingStarted() = 0;
    virtual void countingEnded() = 0;
    virtual void fileStarted(const std::string& pstPath) = 0;
    // Its output folder is made and its store opened (or found unreadable);
    // its items are counted next.
    virtual void fileOpened() = 0;
    virtual void fileCounted(std::uint32_t total) = 0;
    // A folder of the store, by its shown path, and its items: itemsStarted
    // only for a folder with items whose output folder could be made.
    virtual void folderStarted(const std::u16string& shownPath) = 0;
    virtual void itemsStarted(long count) = 0;
    virtual void itemDone(const ItemDone& item) = 0;
    // After the folder's last item, or the one in hand when Stop came.
    virtual void itemsEnded(long count) = 0;
    // A row of the load file, on the thread that converts the item: for an
    // item once its file is in place (or once it is known that none will
    // be), for a folder or a file that was given up, and for each source
    // file read to its end. Rows never repeat one of an earlier run of a
    // resumed destination.
    virtual void itemLogged(const ItemRow& row) { (void)row; }
    // The run leaves the file (finished, stopped, unreadable or abandoned).
    virtual void fileDone(const PstFileResult& result) = 0;
    // The last event of a run, also of one that could not begin.
    virtual void runEnded(const RunResult& result) = 0;
};

}  // namespace corvalis::convert
