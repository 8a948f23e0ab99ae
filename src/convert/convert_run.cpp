#include "convert/convert_run.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/file_place.h"
#include "common/platform/paths.h"
#include "common/session_log.h"
#include "common/text.h"
#include "convert/output_naming.h"

namespace corvalis::convert {
namespace {

std::u16string u16(const std::string& s) {
    return fromUtf8(s);
}

std::string ensureSlash(std::string path) {
    return platform::withSeparator(std::move(path));
}

std::string orUnknown(const std::string& why) {
    return why.empty() ? std::string("unknown failure") : why;
}

void appendTo(SessionLog* log, std::u16string_view text) {
    if (log) log->appendText(text);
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
          log_(options.log ? options.log : request.log) {}

    PstFileResult convert(const store::Session& session, const std::string& path);

  private:
    // Counting pass: the folder's own key and item count, then every
    // subfolder while the process-running flag is set. A folder whose
    // subfolders cannot be read is reported (its subfolders are unknown, so
    // it counts as one failure).
    FolderCount CountFolderItems(const store::Folder& top);
    void countFolder(const store::Folder& folder, FolderCount& count);

    // Folder pass: saves the items of one folder into its output folder under
    // `pstOutputFolder` (ends with '/'); `shownPath` is the folder's key as
    // shown in the log. A folder whose items cannot be listed, or whose output
    // folder cannot be made, is reported with the reason and its items (the
    // count found by the counting pass, `countedItems`, when there was one)
    // count as failed; the file goes on.
    void ProcessFolder(const store::Folder& folder, const std::string& pstOutputFolder,
                       const std::u16string& shownPath, long countedItems);
    // Item `i` of the folder's items, saved into `folder` (ends with '/').
    ItemOutcome saveItem(const store::Items& items, long i, const std::string& folder,
                         const std::u16string& shownPath, const DateRangeList& ranges);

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

    const RunRequest& request_;
    RunEvents& events_;
    const PstFileOptions& options_;
    SessionLog* log_;
    PstFileResult result_;
    store::Store pstStore_;  // the store whose warnings the run collects
    std::optional<OutputTree> tree_;
    std::set<std::string> warned_;
};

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
    result_.failures.push_back(
        {toUtf8(shownPath), why, static_cast<std::uint32_t>(items > 0 ? items : 1)});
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
        result_.failures.push_back({toUtf8(shown), subfolders.why, 1});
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
    const long count = store::GetCount(items);
    if (count <= 0) return;

    // The folder's levels come from the store as a list, so a name holding a
    // backslash stays one folder on disk; its node ids keep two sibling
    // folders of one name apart.
    if (!tree_) tree_.emplace(pstOutputFolder);
    const MadeFolder made =
        tree_->make(store::GetFolderLevels(folder), store::GetFolderIds(folder));
    const std::u16string countLine =
        u"Number of emails in folder: " + shownPath + u"[" + u16(std::to_string(count)) + u"]\r\n";
    if (!made.error.empty()) {
        // Reported once for the folder; none of its items is tried.
        log(u16(made.path) + u" path could not be created: " + u16(made.error) + u"\r\n");
        log(countLine);
        result_.failures.push_back(
            {made.path + platform::kSeparator, made.error, static_cast<std::uint32_t>(count)});
        return;
    }
    const std::string path = ensureSlash(made.path);
    log(u16(path) + u" path created." + u"\r\n");
    if (made.existed) {
        // Only a folder that was there before can hold what a killed run left.
        for (const std::string& stale : removeStaleTemporaries(made.path))
            log(u16(stale) + u" removed: left by an interrupted run.\r\n");
    }
    log(countLine);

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
    if (!item) {
        // Not an item without a title: one that could not be fetched.
        const std::string where = folder + "(" + std::to_string(i) + ")";
        result_.failures.push_back({where, orUnknown(item.why), 1});
        log(u16(where) + u" item could not be read: " + u16(orUnknown(item.why)) + u"\r\n");
        return ItemOutcome::unreadable;
    }
    if (store::GetItemTitle(item).empty()) {
        ++result_.skipped;
        return ItemOutcome::skipped;
    }
    // A date that cannot be read spoils this item only: without a filter the
    // save is tried (and says whether the item itself can be read); with one
    // the item cannot be placed, and that is reported, not passed over as
    // filtered out.
    OleDate date;
    std::string dateFailure;
    try {
        date = store::GetItemAltDate(item);
    } catch (const std::exception& e) {
        date = OleDate::invalid();
        dateFailure = e.what();
    } catch (...) {
        date = OleDate::invalid();
        dateFailure = "unknown failure";
    }
    const std::string dateText = ItemDateText(date);

    if (!ranges.empty() && !IsDateInRanges(ranges, date)) {
        ItemOutcome outcome = ItemOutcome::filteredOut;
        if (dateFailure.empty()) {
            ++result_.filteredOut;
        } else {
            const std::string filePath = ItemFilePath(folder, dateText, i);
            const std::string failure =
                "its date cannot be read, so the date filter cannot be applied: " + dateFailure;
            result_.failures.push_back({filePath, failure, 1});
            log(u16(filePath) + u" could not be saved: " + u16(failure) + u"\r\n");
            outcome = ItemOutcome::failed;
        }
        // What reading its title and date met belongs to the folder.
        reportWarnings(shownPath);
        return outcome;
    }

    const std::string filePath = ItemFilePath(folder, dateText, i);
    // Every folder has a directory of its own (same-name siblings are
    // numbered), so a name here can only be this item's from an earlier run.
    if (options_.keepExisting) {
        if (IsSavedMsg(filePath)) {
            // Written by an earlier run: a .msg file only gets its final name
            // once it is complete.
            ++result_.saved;
            ++result_.keptFromBefore;
            log(u16(filePath) + u" was saved before.\r\n");
            return ItemOutcome::savedBefore;
        }
        // Its name outlived its data (a machine crash): written anew.
        ::unlink(filePath.c_str());
    }
    // What reading the item's title and date met belongs to the item.
    std::vector<std::string> itemWarnings = store::TakeWarnings(pstStore_);
    const store::SaveStatus status = store::SaveItemAs(item, filePath, store::kMsgUnicode);
    itemWarnings.insert(itemWarnings.end(), status.warnings.begin(), status.warnings.end());
    if (!status) {
        const std::string failure = orUnknown(status.reason);
        result_.failures.push_back({filePath, failure, 1});
        log(u16(filePath) + u" could not be saved: " + u16(failure) + u"\r\n");
        for (const std::string& w : itemWarnings)
            warning(toUtf8(shownPath), u"Folder " + shownPath + u" could not be read completely: ",
                    w);
        reportWarnings(shownPath);
        return ItemOutcome::failed;
    }
    ++result_.saved;
    if (log_) log(u16(filePath) + u" is saving.\r\n");  // made only when there is a log
    const std::size_t before = result_.warnings.size();
    // Written with what could be read; what could not is told.
    for (const std::string& w : itemWarnings)
        warning(filePath, u16(filePath) + u" may be incomplete: ", w);
    result_.incomplete += result_.warnings.size() > before;
    return ItemOutcome::saved;
}

PstFileResult FileRun::convert(const store::Session& session, const std::string& path) {
    const std::string& destination = request_.destination;
    result_.pstPath = path;
    try {
        Counting counting(events_);
        events_.fileStarted(path);
        log(FileProcessingText(path));

        std::string outputFolder = destination;
        std::string folderError = options_.outputFolderError;
        std::optional<std::string> made;
        if (!options_.outputFolder.empty()) {
            made = options_.outputFolder;
            if (platform::isSeparator(made->back())) made->pop_back();
        } else {
            made = MakePstOutputFolder(destination, path, {}, &folderError);
        }
        if (made) {
            if (!folderError.empty())
                log(u16(*made) + u" output directory could not be created: " + u16(folderError) +
                    u"\r\n ");
            else
                log(u16(*made) + (options_.reused ? u" output directory resumed.\r\n "
                                                  : u" output directory created.\r\n "));
            outputFolder = ensureSlash(*made);
        }
        result_.outputFolder = outputFolder;

        std::string why;
        pstStore_ = store::OpenPstStore(session, path, &why);
        if (!pstStore_) {
            // Said in the log too, so an unreadable file is not taken for an empty one.
            result_.fileError = why.empty() ? path + ": cannot be opened" : why;
            log(u16(path) + u" File could not be opened: " + u16(result_.fileError) + u"\r\n");
        } else {
            result_.opened = true;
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
            if (counted.totalItems)
                result_.failures.push_back({outputFolder, folderError, counted.totalItems});
        } else {
            for (std::size_t j = 0; j < counted.folders.size() && running(); ++j) {
                const CountedFolder& f = counted.folders[j];
                const std::u16string shown = ShownPath(f.key);
                events_.folderStarted(shown);
                log(ParsingFolderText(shown) + u"\r\n");
                const store::Folder folder = store::GetFolderByKey(session, f.key);
                if (folder)
                    ProcessFolder(folder, outputFolder, shown, f.items);
                else if (pstStore_ && (f.items > 0 || !folder.why.empty()))
                    folderFailure(
                        shown, f.items,
                        folder.why.empty() ? "the folder cannot be found again" : folder.why);
            }
        }
        reportWarnings({});
        log(FileCompletedText(path));
    } catch (const std::exception& e) {
        // The rest of this file is given up; what was saved stays, every item
        // not yet converted is lost.
        result_.fileError = e.what();
        result_.abandoned = true;
        const std::uint64_t done = std::uint64_t(result_.saved) + result_.filteredOut +
                                   result_.skipped + result_.failedCount();
        std::u16string lost;
        if (result_.itemsCounted > done) {
            const auto n = static_cast<std::uint32_t>(result_.itemsCounted - done);
            result_.failures.push_back({path, e.what(), n});
            lost = u", " + u16(std::to_string(n)) + u" items lost";
        }
        log(u16(path) + u" File processing stopped" + lost + u": " + u16(e.what()) + u"\r\n");
    } catch (...) {
        result_.fileError = "unknown failure";
        result_.abandoned = true;
        log(u16(path) + u" File processing stopped: unknown failure\r\n");
    }
    if (store::GetSessionActive(session)) store::EndSession(session);
    result_.stopped = !running();
    return result_;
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
void ConvertInListOrder(const RunRequest& request, RunEvents& events, const store::Session& session,
                        const SessionFactory&, const FileDone& done) {
    for (std::size_t i = 0; i < request.pstPaths.size() && request.isRunning(); ++i)
        done(ConvertPstFile(request, events, session, request.pstPaths[i]));
}

}  // namespace

PstFileResult ConvertPstFile(const RunRequest& request, RunEvents& events,
                             const store::Session& session, const std::string& pstPath,
                             const PstFileOptions& options) {
    return FileRun(request, events, options).convert(session, pstPath);
}

int ConvertThreadProc(const RunRequest& request, RunEvents& events) {
    return ConvertThreadProc(request, events, [] { return store::CreateSession(); });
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
    events.runStarted();

    std::mutex collecting;  // --jobs: files end on several threads
    runList(request, events, session, createSession, [&](const PstFileResult& r) {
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
