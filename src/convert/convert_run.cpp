#include "convert/convert_run.h"

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/file_place.h"
#include "common/platform/paths.h"
#include "common/platform/platform.h"
#include "common/session_log.h"
#include "common/text.h"
#include "convert/items_log.h"
#include "convert/load_file_events.h"
#include "convert/output_naming.h"
#include "store/store_engine.h"

namespace corvalis::convert {
namespace {

std::u16string u16(const std::string& s) {
    return fromUtf8(s);
}

std::string orUnknown(const std::string& why) {
    return why.empty() ? std::string("unknown failure") : why;
}

void appendTo(SessionLog* log, std::u16string_view text) {
    if (log) log->appendText(text);
}

// What the whole item and its file tell, added to what its summary told.
void addWholeItem(store::ItemFacts& facts, const store::ItemFacts& whole) {
    facts.sender = whole.sender;
    facts.messageId = whole.messageId;
    facts.recipients = whole.recipients;
    facts.attachments = whole.attachments;
    facts.bodySha256 = whole.bodySha256;
    facts.sha256 = whole.sha256;
    facts.size = whole.size;
}

// While it lives, a file's items are being counted: countingStarted when it
// is made, countingEnded at end() or, when the file is given up, with it.
class Counting {
  public:
    explicit Counting(RunEvents& events) : events_(&events) { events.countingStarted(); }
    ~Counting() { end(); }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
    void end() {
        if (events_) std::exchange(events_, nullptr)->countingEnded();
    }

  private:
    RunEvents* events_;
};

// What the counting pass found: every folder's key, the top folder first and
// then all folders below it, depth first, children in collection order.
struct CountedFolder {
    std::u16string key;  // the GetFolderName text
    long items = 0;      // its item count, -1 when its item list cannot be read
};
struct FolderCount {
    std::vector<CountedFolder> folders;
    std::uint32_t totalItems = 0;  // every item of every folder, of whatever kind
};

// One PST file of the run and its two passes.
class FileRun {
  public:
    FileRun(const RunRequest& request, RunEvents& events, const PstFileOptions& options)
        : request_(request),
          events_(events),
          options_(options),
          log_(options.log ? options.log : request.log),
          copies_(options.copies ? *options.copies : ownCopies_) {}

    PstFileResult convert(const store::Session& session, const std::string& path);

  private:
    // The steps of convert: the file's output folder (the destination when
    // none could be had; `folderError` says why), its store, its folders, the
    // file given up half-way, and the source's row in the load file.
    std::string makeOutputFolder(const std::string& path, std::string& folderError);
    bool openStore(const store::Session& session, const std::string& path);
    void convertFolders(const store::Session& session, const FolderCount& counted,
                        const std::string& outputFolder);
    void abandon(const std::string& path, const std::string& why);
    void logSource(SourceHash& sourceHash, const std::string& path);

    // Counting pass: the folder's own key and item count, then every
    // subfolder while the process-running flag is set. A folder whose
    // subfolders cannot be read is reported (its subfolders are unknown, so
    // it counts as one failure).
    FolderCount CountFolderItems(const store::Folder& top);
    void countFolder(const store::Folder& folder, FolderCount& count);

    // Folder pass: saves the items of one folder into its output folder under
    // `pstOutputFolder` (ends with a separator); `shownPath` is the folder's key as
    // shown in the log. A folder whose items cannot be listed, or whose output
    // folder cannot be made, is reported with the reason and its items (the
    // count found by the counting pass, `countedItems`, when there was one)
    // count as failed; the file goes on.
    void ProcessFolder(const store::Folder& folder, const std::string& pstOutputFolder,
                       const std::u16string& shownPath, long countedItems);
    // The items of one output folder: its levels and node ids as the store
    // gives them (the output tree numbers a name taken).
    void saveItems(const store::Items& items, const std::vector<std::u16string>& levels,
                   const std::vector<std::uint32_t>& ids, const std::string& pstOutputFolder,
                   const std::u16string& shownPath);
    // --recover: the deleted and orphaned items, into "Recovered items".
    void ProcessRecovered(const store::Folder& root, const std::string& pstOutputFolder);
    // Item `i` of the folder's items, saved into `folder` (ends with a separator).
    ItemOutcome saveItem(const store::Items& items, long i, const std::string& folder,
                         const std::u16string& shownPath, const DateRangeList& ranges);
    // The steps of saveItem: an item that could not be fetched (`where`
    // names its place), its date, an item the date filter leaves out, one an
    // earlier run saved, a copy of a message met before, and the save's end.
    struct ItemDate {
        OleDate date;
        std::string failure;  // why it could not be read
    };
    ItemOutcome itemNotFetched(const store::Item& item, const std::string& where,
                               const std::u16string& shownPath);
    static ItemDate readItemDate(const store::Item& item);
    ItemOutcome outsideRanges(const store::ItemFacts& facts, const ItemDate& date,
                              const std::string& filePath, const std::u16string& shownPath);
    bool savedBefore(const store::ItemFacts& facts, const std::string& filePath,
                     const std::u16string& shownPath);
    // --skip-duplicates: reads the whole item; `key` is its duplicate key.
    bool isDuplicate(const store::Item& item, store::ItemFacts& facts, const std::string& filePath,
                     const std::u16string& shownPath, std::string& key);
    ItemOutcome itemFailed(const store::SaveStatus& status, const store::ItemFacts& facts,
                           const std::string& filePath, const std::u16string& shownPath,
                           const std::vector<std::string>& itemWarnings,
                           const std::string& duplicateKeyText);
    ItemOutcome itemSaved(const store::SaveStatus& status, store::ItemFacts& facts,
                          const std::string& filePath, const std::u16string& shownPath,
                          const std::vector<std::string>& itemWarnings);

    bool running() const { return request_.isRunning(); }
    void log(std::u16string_view text) { appendTo(log_, text); }
    // Reports the reader's pending warnings as problems of the store folder
    // `shownPath`, or of the PST file when it is empty.
    void reportWarnings(const std::u16string& shownPath);
    // One warning, once per file: the log line and the result entry.
    void warning(const std::string& path, const std::u16string& subject, const std::string& what);
    // A store folder whose items are lost: `items` of them when known (> 0),
    // else the folder counts as one.
    void folderFailure(const std::u16string& shownPath, long items, const std::string& why);

    // The load file's row of an item, with what its summary tells; `path`
    // is its .msg path (may be empty).
    ItemRow rowOf(const store::ItemFacts& facts, const std::string& path, std::string status,
                  std::string detail = {}) const;
    // The same row, of an item of the store folder `shownPath`, told to the events.
    ItemRow logItem(const store::ItemFacts& facts, const std::u16string& shownPath,
                    const std::string& path, std::string status, std::string detail = {});
    // The row of something given up whole (a folder, the file): `path` is
    // the output folder or the PST file, `count` its items when known.
    void logLost(const std::string& path, const std::string& why, std::uint32_t count);
    // A folder the folder filter leaves out: each of its items is filtered out.
    void filterFolder(const store::Items& items, long count, const std::u16string& shownPath);

    const RunRequest& request_;
    RunEvents& events_;
    const PstFileOptions& options_;
    SessionLog* log_;
    FirstCopies ownCopies_;
    FirstCopies& copies_;
    PstFileResult result_;
    store::Store pstStore_;  // the store whose warnings the run collects
    std::optional<OutputTree> tree_;
    std::set<std::string> warned_;
    std::string destination_;  // ends with a separator
    std::uint64_t sourceSize_ = 0;
};

ItemRow FileRun::rowOf(const store::ItemFacts& f, const std::string& path, std::string status,
                       std::string detail) const {
    ItemRow r;
    r.path = path.starts_with(destination_) ? path.substr(destination_.size()) : path;
    r.source = result_.pstPath;
    r.sourceSize = sourceSize_;
    r.nodeId = f.nodeId;
    r.entryId = f.entryId;
    r.messageClass = toUtf8(f.messageClass);
    r.subject = toUtf8(f.subject);
    if (f.sent) r.sent = isoUtc(*f.sent);
    if (f.received) r.received = isoUtc(*f.received);
    r.sender = toUtf8(f.sender);
    r.messageId = f.messageId;
    r.recipients = f.recipients;
    r.attachments = f.attachments;
    r.bodySha256 = f.bodySha256;
    r.sha256 = f.sha256;
    r.size = f.size;
    r.status = std::move(status);
    r.detail = std::move(detail);
    return r;
}

void FileRun::logLost(const std::string& path, const std::string& why, std::uint32_t count) {
    ItemRow r = rowOf({}, path, kStatusFailed, why);
    if (count > 1) r.detail += " (" + std::to_string(count) + " items)";
    events_.itemLogged(r);
}

void FileRun::filterFolder(const store::Items& items, long count, const std::u16string& shownPath) {
    events_.itemsStarted(count);
    const std::string status = std::string(kFilteredOutBy) + "folder";
    for (long i = 1; i <= count && running(); ++i) {
        const store::ItemFacts facts =
            store::GetItemFacts(store::GetAt(items, static_cast<unsigned long>(i)));
        ItemRow r = rowOf(facts, {}, status);
        r.folder = toUtf8(shownPath);
        events_.itemLogged(r);
        ++result_.filteredOut;
        events_.itemDone({shownPath, i, count, ItemOutcome::filteredOut});
    }
    events_.itemsEnded(count);
    reportWarnings(shownPath);
}

void FileRun::warning(const std::string& path, const std::u16string& subject,
                      const std::string& what) {
    // A damaged table is read in both passes and would be told twice.
    if (!warned_.insert(what).second) return;
    result_.warnings.push_back({path, what, 1});
    log(subject + u16(what) + u"\r\n");
}

void FileRun::reportWarnings(const std::u16string& shownPath) {
    for (const std::string& w : store::TakeWarnings(pstStore_)) {
        if (shownPath.empty())
            warning(result_.pstPath, u16(result_.pstPath) + u" File could not be read completely: ",
                    w);
        else
            warning(toUtf8(shownPath), u"Folder " + shownPath + u" could not be read completely: ",
                    w);
    }
}

void FileRun::folderFailure(const std::u16string& shownPath, long items, const std::string& why) {
    result_.failures.push_back({toUtf8(shownPath), why,
                                static_cast<std::uint32_t>(items > 0 ? items : 1),
                                FailureKind::folderUnreadable, items > 0});
    logLost(toUtf8(shownPath), why, static_cast<std::uint32_t>(items > 0 ? items : 1));
    std::u16string line = u"Folder " + shownPath + u" could not be read";
    if (items > 0) line += u", " + u16(std::to_string(items)) + u" items lost";
    log(line + u": " + u16(why) + u"\r\n");
}

FolderCount FileRun::CountFolderItems(const store::Folder& top) {
    FolderCount count;
    countFolder(top, count);
    return count;
}

void FileRun::countFolder(const store::Folder& folder, FolderCount& count) {
    const std::u16string key = store::GetFolderName(folder);
    const store::Items items = store::GetFolderItems(folder);
    const long n = store::GetCount(items);
    count.folders.push_back({key, !items && !items.why.empty() ? -1 : n});
    count.totalItems += static_cast<std::uint32_t>(n);
    reportWarnings(ShownPath(key));

    const store::Folders subfolders = store::GetSubfolders(folder);
    if (!subfolders && !subfolders.why.empty()) {
        // Whatever lies below is unknown: the folder stands for it.
        const std::u16string shown = ShownPath(key);
        result_.failures.push_back(
            {toUtf8(shown), subfolders.why, 1, FailureKind::folderUnreadable, false});
        log(u"Subfolders of " + shown + u" could not be read: " + u16(subfolders.why) + u"\r\n");
    }
    const long subs = store::GetCount(subfolders);
    for (long k = 1; k <= subs && running(); ++k) countFolder(store::GetAt(subfolders, k), count);
}

void FileRun::ProcessFolder(const store::Folder& folder, const std::string& pstOutputFolder,
                            const std::u16string& shownPath, long countedItems) {
    const store::Items items = store::GetFolderItems(folder);
    reportWarnings(shownPath);
    if (!items) {
        // An item list that cannot be read is not an empty one.
        if (!items.why.empty()) folderFailure(shownPath, countedItems, items.why);
        return;
    }
    const std::vector<std::u16string> levels = store::GetFolderLevels(folder);
    if (const ItemFilter& filter = request_.filter;
        !filter.folders.empty() || !filter.excludeFolders.empty()) {
        // The names below the store's top, as the filter's globs spell them.
        const std::vector<std::u16string> names(levels.begin() + (levels.empty() ? 0 : 1),
                                                levels.end());
        if (const long count = store::GetCount(items); count > 0 && !filter.folderPasses(names))
            return filterFolder(items, count, shownPath);
    }

    // The folder's levels come from the store as a list, so a name holding a
    // backslash stays one folder on disk; its node ids keep two sibling
    // folders of one name apart.
    saveItems(items, levels, store::GetFolderIds(folder), pstOutputFolder, shownPath);
}

void FileRun::ProcessRecovered(const store::Folder& root, const std::string& pstOutputFolder) {
    const store::Items items = store::GetRecoverableItems(pstStore_);
    reportWarnings({});
    if (!items && !items.why.empty())
        warning(result_.pstPath, u16(result_.pstPath) + u" deleted items could not be looked for: ",
                items.why);
    std::vector<std::u16string> levels = store::GetFolderLevels(root);
    std::vector<std::uint32_t> ids = store::GetFolderIds(root);
    levels.resize(1);
    ids.resize(1);
    levels.push_back(u"Recovered items");
    ids.push_back(0);  // no folder of the store: numbered when one has the name
    const std::u16string shown = ShownPath(store::GetFolderName(root)) + u"\\Recovered items";
    if (store::GetCount(items) <= 0) return;
    events_.folderStarted(shown);
    log(ParsingFolderText(shown) + u"\r\n");
    saveItems(items, levels, ids, pstOutputFolder, shown);
}

void FileRun::saveItems(const store::Items& items, const std::vector<std::u16string>& levels,
                        const std::vector<std::uint32_t>& ids, const std::string& pstOutputFolder,
                        const std::u16string& shownPath) {
    const long count = store::GetCount(items);
    if (count <= 0) return;
    if (!tree_) tree_.emplace(pstOutputFolder, destination_);
    const MadeFolder made = tree_->make(levels, ids);
    const std::u16string countLine =
        u"Number of emails in folder: " + shownPath + u"[" + u16(std::to_string(count)) + u"]\r\n";
    if (!made.error.empty()) {
        // Reported once for the folder; none of its items is tried.
        log(u16(made.path) + u" path could not be created: " + u16(made.error) + u"\r\n");
        log(countLine);
        result_.failures.push_back({made.path + platform::kSeparator, made.error,
                                    static_cast<std::uint32_t>(count), FailureKind::outputFailed});
        logLost(made.path + platform::kSeparator, made.error, static_cast<std::uint32_t>(count));
        return;
    }
    const std::string path = platform::withSeparator(made.path);
    log(u16(path) + u" path created." + u"\r\n");
    if (made.existed && made.folder) {
        // Only a folder that was there before can hold what a killed run left.
        for (const std::string& stale : removeStaleTemporaries(*made.folder))
            log(u16(stale) + u" removed: left by an interrupted run.\r\n");
    }
    log(countLine);

    // Files go in through the open folder, never through a link put in its place.
    std::optional<PlacingIn> placing;
    if (made.folder) placing.emplace(*made.folder);
    events_.itemsStarted(count);
    const DateRangeList& ranges = request_.ranges;
    for (long i = 1; i <= count && running(); ++i) {
        events_.itemDone({shownPath, i, count, saveItem(items, i, path, shownPath, ranges)});
        // A file that can no longer be read ends here: every item after would fail alike.
        if (std::string lost = store::GetSourceFailure(pstStore_); !lost.empty())
            throw store::Error(lost);
    }
    events_.itemsEnded(count);
}

ItemOutcome FileRun::saveItem(const store::Items& items, long i, const std::string& folder,
                              const std::u16string& shownPath, const DateRangeList& ranges) {
    const store::Item item = store::GetAt(items, static_cast<unsigned long>(i));
    if (!item) return itemNotFetched(item, folder + "(" + std::to_string(i) + ")", shownPath);
    if (store::GetItemTitle(item).empty()) {
        ++result_.skipped;
        return ItemOutcome::skipped;
    }
    store::ItemFacts facts = store::GetItemFacts(item);
    if (!request_.filter.classPasses(facts.messageClass)) {
        ++result_.filteredOut;
        logItem(facts, shownPath, {}, std::string(kFilteredOutBy) + "class");
        reportWarnings(shownPath);
        return ItemOutcome::filteredOut;
    }
    const ItemDate date = readItemDate(item);
    const std::string filePath = ItemFilePath(folder, ItemDateText(date.date), i);
    if (!ranges.empty() && !IsDateInRanges(ranges, date.date))
        return outsideRanges(facts, date, filePath, shownPath);
    // Every folder has a directory of its own (same-name siblings are
    // numbered), so a name here can only be this item's from an earlier run.
    if (options_.keepExisting) {
        if (savedBefore(facts, filePath, shownPath)) return ItemOutcome::savedBefore;
        // Its name outlived its data (a machine crash): written anew.
        removePlaced(filePath);
    }
    std::string duplicateKeyText;
    if (request_.skipDuplicates && isDuplicate(item, facts, filePath, shownPath, duplicateKeyText))
        return ItemOutcome::filteredOut;
    // What reading the item's title and date met belongs to the item.
    std::vector<std::string> itemWarnings = store::TakeWarnings(pstStore_);
    const store::SaveStatus status = store::SaveItemAs(item, filePath, store::kMsgUnicode);
    itemWarnings.insert(itemWarnings.end(), status.warnings.begin(), status.warnings.end());
    if (!status)
        return itemFailed(status, facts, filePath, shownPath, itemWarnings, duplicateKeyText);
    return itemSaved(status, facts, filePath, shownPath, itemWarnings);
}

ItemRow FileRun::logItem(const store::ItemFacts& facts, const std::u16string& shownPath,
                         const std::string& path, std::string status, std::string detail) {
    ItemRow r = rowOf(facts, path, std::move(status), std::move(detail));
    r.folder = toUtf8(shownPath);
    events_.itemLogged(r);
    return r;
}

ItemOutcome FileRun::itemNotFetched(const store::Item& item, const std::string& where,
                                    const std::u16string& shownPath) {
    // Not an item without a title: one that could not be fetched.
    result_.failures.push_back({where, orUnknown(item.why), 1});
    logItem({}, shownPath, where, kStatusFailed, orUnknown(item.why));
    log(u16(where) + u" item could not be read: " + u16(orUnknown(item.why)) + u"\r\n");
    return ItemOutcome::unreadable;
}

// A date that cannot be read spoils this item only: without a filter the save
// is tried (and says whether the item itself can be read); with one the item
// cannot be placed, and that is reported, not passed over as filtered out.
FileRun::ItemDate FileRun::readItemDate(const store::Item& item) {
    ItemDate d;
    try {
        d.date = store::GetItemAltDate(item);
    } catch (const std::exception& e) {
        d.date = OleDate::invalid();
        d.failure = e.what();
    } catch (...) {
        d.date = OleDate::invalid();
        d.failure = "unknown failure";
    }
    return d;
}

ItemOutcome FileRun::outsideRanges(const store::ItemFacts& facts, const ItemDate& date,
                                   const std::string& filePath, const std::u16string& shownPath) {
    ItemOutcome outcome = ItemOutcome::filteredOut;
    if (date.failure.empty()) {
        ++result_.filteredOut;
        logItem(facts, shownPath, {}, std::string(kFilteredOutBy) + "date");
    } else {
        const std::string failure =
            "its date cannot be read, so the date filter cannot be applied: " + date.failure;
        result_.failures.push_back({filePath, failure, 1});
        logItem(facts, shownPath, filePath, kStatusFailed, failure);
        log(u16(filePath) + u" could not be saved: " + u16(failure) + u"\r\n");
        outcome = ItemOutcome::failed;
    }
    // What reading its title and date met belongs to the folder.
    reportWarnings(shownPath);
    return outcome;
}

bool FileRun::savedBefore(const store::ItemFacts& facts, const std::string& filePath,
                          const std::u16string& shownPath) {
    // Written by an earlier run: a .msg file only gets its final name once it
    // is complete.
    if (!IsSavedMsg(filePath)) return false;
    ++result_.saved;
    ++result_.keptFromBefore;
    log(u16(filePath) + u" was saved before.\r\n");
    ItemRow r = rowOf(facts, filePath, kStatusSaved);
    r.folder = toUtf8(shownPath);
    r.keptFromBefore = true;
    events_.itemLogged(r);
    return true;
}

bool FileRun::isDuplicate(const store::Item& item, store::ItemFacts& facts,
                          const std::string& filePath, const std::u16string& shownPath,
                          std::string& key) {
    // The whole item is read (and kept for the save) to know what message it is.
    addWholeItem(facts, store::ReadItemFacts(item));
    facts.sha256.clear();  // no file yet
    const ItemRow probe = rowOf(facts, filePath, {});
    key = duplicateKey(probe);
    if (key.empty()) return false;
    const std::string first = copies_.claim(key, probe.path);
    if (first.empty()) return false;
    ++result_.duplicates;
    logItem(facts, shownPath, filePath, std::string(kDuplicateOf) + first);
    return true;
}

ItemOutcome FileRun::itemFailed(const store::SaveStatus& status, const store::ItemFacts& facts,
                                const std::string& filePath, const std::u16string& shownPath,
                                const std::vector<std::string>& itemWarnings,
                                const std::string& duplicateKeyText) {
    const std::string failure = orUnknown(status.reason);
    result_.failures.push_back(
        {filePath, failure, 1,
         status.outputFailed ? FailureKind::outputFailed : FailureKind::itemDamaged});
    log(u16(filePath) + u" could not be saved: " + u16(failure) + u"\r\n");
    if (!duplicateKeyText.empty()) copies_.release(duplicateKeyText);
    logItem(facts, shownPath, filePath, kStatusFailed, failure);
    for (const std::string& w : itemWarnings)
        warning(toUtf8(shownPath), u"Folder " + shownPath + u" could not be read completely: ", w);
    reportWarnings(shownPath);
    return ItemOutcome::failed;
}

ItemOutcome FileRun::itemSaved(const store::SaveStatus& status, store::ItemFacts& facts,
                               const std::string& filePath, const std::u16string& shownPath,
                               const std::vector<std::string>& itemWarnings) {
    ++result_.saved;
    if (log_) log(u16(filePath) + u" is saving.\r\n");  // made only when there is a log
    const std::size_t before = result_.warnings.size();
    // Written with what could be read; what could not is told.
    for (const std::string& w : itemWarnings)
        warning(filePath, u16(filePath) + u" may be incomplete: ", w);
    result_.incomplete += result_.warnings.size() > before;
    if (status.fromItemList) {
        // Its own data is gone: written from what its folder's list holds.
        ++result_.partial;
        warning(filePath, u16(filePath) + u" was written from its folder's item list only: ",
                status.found);
    } else if (!status.found.empty()) {
        // No folder table lists it: salvage found it, and says how.
        ++result_.recovered;
        warning(filePath, u16(filePath) + u" was recovered: ", status.found);
    }
    addWholeItem(facts, status.facts);
    std::string told;
    for (const std::string& w : itemWarnings) told += (told.empty() ? "" : "; ") + w;
    if (!status.found.empty())
        logItem(facts, shownPath, filePath, status.fromItemList ? kStatusPartial : kStatusRecovered,
                status.found);
    else
        logItem(facts, shownPath, filePath,
                result_.warnings.size() > before ? kStatusIncomplete : kStatusSaved,
                result_.warnings.size() > before ? told : "");
    return ItemOutcome::saved;
}

PstFileResult FileRun::convert(const store::Session& session, const std::string& path) {
    result_.pstPath = path;
    destination_ = request_.destination;
    // Read from end to end beside the run, for the source's row.
    std::optional<SourceHash> sourceHash;
    try {
        Counting counting(events_);
        events_.fileStarted(path);
        log(FileProcessingText(path));
        std::string folderError = options_.outputFolderError;
        const std::string outputFolder = makeOutputFolder(path, folderError);
        result_.outputFolder = outputFolder;
        if (openStore(session, path)) {
            sourceSize_ = platform::statusOf(path).size;
            sourceHash.emplace(path, sourceSize_);
        }
        const store::Folder root = store::GetRootFolder(pstStore_);
        if (pstStore_ && !root) throw store::Error(orUnknown(root.why));
        reportWarnings({});
        events_.fileOpened();
        const FolderCount counted = CountFolderItems(root);
        result_.itemsCounted = counted.totalItems;
        counting.end();
        events_.fileCounted(counted.totalItems);
        log(TotalItemsText(counted.totalItems) + u"\r\n");
        if (!folderError.empty()) {
            // Nothing can be written: every item counted is lost.
            if (counted.totalItems) {
                result_.failures.push_back(
                    {outputFolder, folderError, counted.totalItems, FailureKind::outputFailed});
                logLost(outputFolder, folderError, counted.totalItems);
            }
        } else {
            convertFolders(session, counted, outputFolder);
        }
        if (options_.recover && folderError.empty() && pstStore_ && running())
            ProcessRecovered(root, outputFolder);
        reportWarnings({});
        log(FileCompletedText(path));
    } catch (const std::exception& e) {
        abandon(path, e.what());
    } catch (...) {
        result_.fileError = "unknown failure";
        result_.abandoned = true;
        log(u16(path) + u" File processing stopped: unknown failure\r\n");
    }
    if (store::GetSessionActive(session)) store::EndSession(session);
    result_.stopped = !running();
    if (sourceHash) logSource(*sourceHash, path);
    return result_;
}

std::string FileRun::makeOutputFolder(const std::string& path, std::string& folderError) {
    std::optional<std::string> made;
    if (!options_.outputFolder.empty()) {
        made = options_.outputFolder;
        if (platform::isSeparator(made->back())) made->pop_back();
    } else {
        made = MakePstOutputFolder(request_.destination, path, {}, &folderError);
    }
    if (!made) return request_.destination;
    const std::string outputFolder = platform::withSeparator(*made);
    if (folderError.empty()) {
        // Opened below the destination without following a link (one put in
        // place of a resumed folder is refused).
        tree_.emplace(outputFolder, request_.destination);
        folderError = tree_->open();
    }
    if (!folderError.empty())
        log(u16(*made) +
            (options_.reused ? u" output directory could not be resumed: "
                             : u" output directory could not be created: ") +
            u16(folderError) + u"\r\n ");
    else
        log(u16(*made) + (options_.reused ? u" output directory resumed.\r\n "
                                          : u" output directory created.\r\n "));
    return outputFolder;
}

bool FileRun::openStore(const store::Session& session, const std::string& path) {
    std::string why;
    pstStore_ = store::OpenPstStore(session, path, &why);
    if (pstStore_) {
        result_.opened = true;
        return true;
    }
    // Said in the log too, so an unreadable file is not taken for an empty one.
    result_.fileError = why.empty() ? path + ": cannot be opened" : why;
    log(u16(path) + u" File could not be opened: " + u16(result_.fileError) + u"\r\n");
    logLost(path, result_.fileError, 0);
    return false;
}

void FileRun::convertFolders(const store::Session& session, const FolderCount& counted,
                             const std::string& outputFolder) {
    for (std::size_t j = 0; j < counted.folders.size() && running(); ++j) {
        const CountedFolder& f = counted.folders[j];
        const std::u16string shown = ShownPath(f.key);
        events_.folderStarted(shown);
        log(ParsingFolderText(shown) + u"\r\n");
        const store::Folder folder = store::GetFolderByKey(session, f.key);
        if (folder)
            ProcessFolder(folder, outputFolder, shown, f.items);
        else if (pstStore_ && (f.items > 0 || !folder.why.empty()))
            folderFailure(shown, f.items,
                          folder.why.empty() ? "the folder cannot be found again" : folder.why);
    }
}

void FileRun::abandon(const std::string& path, const std::string& why) {
    // The rest of this file is given up; what was saved stays, every item not
    // yet converted is lost.
    result_.fileError = why;
    result_.abandoned = true;
    const std::uint64_t done = std::uint64_t(result_.saved) + result_.filteredOut +
                               result_.duplicates + result_.skipped + result_.failedCount();
    std::u16string lost;
    if (result_.itemsCounted > done) {
        const auto n = static_cast<std::uint32_t>(result_.itemsCounted - done);
        result_.failures.push_back({path, why, n, FailureKind::sourceUnreadable});
        logLost(path, why, n);
        lost = u", " + u16(std::to_string(n)) + u" items lost";
    }
    log(u16(path) + u" File processing stopped" + lost + u": " + u16(why) + u"\r\n");
}

void FileRun::logSource(SourceHash& sourceHash, const std::string& path) {
    if (result_.stopped) sourceHash.stop();
    ItemRow r;
    r.source = path;
    r.sourceSha256 = sourceHash.finish(r.sourceSize);
    r.path = result_.outputFolder.starts_with(destination_)
                 ? result_.outputFolder.substr(destination_.size())
                 : result_.outputFolder;
    r.status = kStatusSource;
    if (!r.sourceSha256.empty()) events_.itemLogged(r);
}

// The run's store session; none when the store engine cannot be used, with
// the run's log line and its message saying so.
store::Session StartSession(const SessionFactory& createSession, std::u16string& logLine,
                            std::u16string& message) {
    store::Session session;
    try {
        session = createSession();
    } catch (...) {
        session = {};
    }
    if (!session) {
        logLine =
            u"Please register \"Redemption.dll\" to process the saving process. Ms outlook "
            u"should be 32 bit version.\r\n";
        message =
            u"Saving process stopped,Please register \"Redemption.dll\" to process the "
            u"saving process.Ms outlook should be 32 bit version.";
    } else if (store::GetSessionString(session).empty()) {
        session = {};
        message =
            u"Please install MS Outlook(2000,2003,2007 or higher version) and configured it "
            u"properly on your system to run application.";
        logLine = message + u"\r\n";
    }
    return session;
}

// The list one row after another, on the calling thread.
void ConvertInListOrder(const RunRequest& request, RunEvents& events, FirstCopies& copies,
                        const store::Session& session, const SessionFactory&,
                        const FileDone& done) {
    PstFileOptions options;
    options.copies = &copies;
    for (std::size_t i = 0; i < request.pstPaths.size() && request.isRunning(); ++i)
        done(ConvertPstFile(request, events, session, request.pstPaths[i], options));
}

}  // namespace

PstFileResult ConvertPstFile(const RunRequest& request, RunEvents& events,
                             const store::Session& session, const std::string& pstPath,
                             const PstFileOptions& options) {
    return FileRun(request, events, options).convert(session, pstPath);
}

int ConvertThreadProc(const RunRequest& request, RunEvents& events) {
    auto cores = std::make_shared<store::CoreBudget>();
    return ConvertThreadProc(
        request, events, [cores] { return store::CreateSession(store::MakePstEngine(), cores); });
}

int ConvertThreadProc(const RunRequest& request, RunEvents& events,
                      const SessionFactory& createSession) {
    return ConvertThreadProc(request, events, createSession, ConvertInListOrder);
}

int ConvertThreadProc(const RunRequest& request, RunEvents& events,
                      const SessionFactory& createSession, const ListRunner& runList) {
    auto log = [&](std::u16string_view text) { appendTo(request.log, text); };
    RunResult result;
    std::u16string refusal;
    store::Session session = StartSession(createSession, refusal, result.startFailure);
    if (!session) {
        request.running->store(0);
        log(refusal);
        events.runEnded(result);
        return 0;
    }

    const OleDate now = request.now.isValid() ? request.now : OleDate::nowLocal();
    log(u"Conversion process start for pst file at: " + u16(now.format("%A, %B %d, %Y, %H-%M-%S")) +
        u"\r\n");
    result.listed = request.pstPaths.size();
    FirstCopies copies;
    LoadFileEvents logged(events, request, copies);
    events.runStarted();

    std::mutex collecting;  // --jobs: files end on several threads
    runList(request, logged, copies, session, createSession, [&](const PstFileResult& r) {
        {
            std::lock_guard<std::mutex> lock(collecting);
            result.files.push_back(r);
            result.stopped = result.stopped || r.stopped;
        }
        events.fileDone(r);
    });

    session = {};
    // Only Stop leaves files of the list unvisited.
    if (result.files.size() < result.listed) result.stopped = true;
    request.running->store(0);
    log(RunEndLogLine(result));
    events.runEnded(result);
    return 1;
}

}  // namespace corvalis::convert
