#include "convert/convert_run.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/file_place.h"
#include "common/session_log.h"
#include "common/text.h"

namespace corvalis::convert {
namespace {

std::u16string u16(const std::string& s) {
    return fromUtf8(s);
}

std::u16string formatNumber(const char* fmt, unsigned long a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a);
    return u16(buf);
}

std::string ensureSlash(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

void switchControls(ConvertView& view, bool enable) {
    view.enableDateRangeCheck(enable);
    if (!view.isDateRangeChecked())
        view.dateRangeCheckChanged();
    else
        view.enableFilterControls(enable);
}

std::string orUnknown(const std::string& why) {
    return why.empty() ? std::string("unknown failure") : why;
}

}  // namespace

// ---- results

std::uint64_t PstFileResult::failedCount() const {
    std::uint64_t n = 0;
    for (const auto& f : failures) n += f.count;
    return n;
}

std::size_t RunResult::filesNotOpened() const {
    std::size_t n = 0;
    for (const auto& f : files) n += !f.opened && !f.fileError.empty();
    return n;
}

std::uint64_t RunResult::itemsNotSaved() const {
    std::uint64_t n = 0;
    for (const auto& f : files) n += f.failedCount();
    return n;
}

std::uint64_t RunResult::itemsIncomplete() const {
    std::uint64_t n = 0;
    for (const auto& f : files) n += f.incomplete;
    return n;
}

bool RunResult::complete() const {
    for (const auto& f : files)
        if (!f.complete()) return false;
    return true;
}

std::u16string CompletionMessage(const RunResult& result) {
    if (result.complete()) return u"Conversion of selected pst files has been completed.";
    std::size_t unreadFiles = 0;  // opened, but not read to the end
    for (const auto& f : result.files)
        unreadFiles += f.opened && (!f.fileError.empty() || !f.warnings.empty());
    std::string text = "Conversion of selected pst files has been completed with problems: " +
                       std::to_string(result.filesNotOpened()) +
                       " pst file(s) could not be opened, " +
                       std::to_string(result.itemsNotSaved()) + " item(s) could not be saved";
    if (const auto incomplete = result.itemsIncomplete())
        text += ", " + std::to_string(incomplete) + " item(s) were saved without some of their parts";
    if (unreadFiles)
        text += ", " + std::to_string(unreadFiles) + " pst file(s) could not be read completely";
    text += ". The session log lists them.";
    return u16(text);
}

// ---- one file

bool ConvertRun::running() const {
    return view_.processRunning().load() != 0;
}

void ConvertRun::log(std::u16string_view text) {
    if (SessionLog* l = view_.sessionLog()) l->appendText(text);
}

void ConvertRun::warning(const std::string& path, const std::u16string& subject,
                         const std::string& what) {
    // A damaged table is read in both passes and would be told twice.
    if (!warned_.insert(what).second) return;
    result.warnings.push_back({path, what, 1});
    log(subject + u16(what) + u"\r\n");
}

void ConvertRun::reportWarnings(const std::u16string& shownPath) {
    for (const std::string& w : store::TakeWarnings(pstStore)) {
        if (shownPath.empty())
            warning(result.pstPath, u16(result.pstPath) + u" File could not be read completely: ",
                    w);
        else
            warning(toUtf8(shownPath), u"Folder " + shownPath + u" could not be read completely: ",
                    w);
    }
}

void ConvertRun::folderFailure(const std::u16string& shownPath, long items,
                               const std::string& why) {
    result.failures.push_back({toUtf8(shownPath), why, static_cast<std::uint32_t>(items > 0 ? items : 1)});
    std::u16string line = u"Folder " + shownPath + u" could not be read";
    if (items > 0) line += u", " + formatNumber("%lu", static_cast<unsigned long>(items)) + u" items lost";
    log(line + u": " + u16(why) + u"\r\n");
}

std::uint32_t ConvertRun::CountFolderItems(const store::Folder& folder, bool top) {
    auto countItems = [&](const store::Folder& f) {
        const store::Items items = store::GetFolderItems(f);
        const long n = store::GetCount(items);
        m_arrFolderCounts.push_back(!items && !items.why.empty() ? -1 : n);
        m_nTotalItems += static_cast<std::uint32_t>(n);
        reportWarnings(ShownPath(m_arrFolderKeys.back()));
    };
    if (top) {
        m_arrFolderKeys.push_back(store::GetFolderName(folder));
        countItems(folder);
    }
    const store::Folders subfolders = store::GetSubfolders(folder);
    if (!subfolders && !subfolders.why.empty()) {
        // Whatever lies below is unknown: the folder stands for it.
        const std::u16string shown = ShownPath(store::GetFolderName(folder));
        result.failures.push_back({toUtf8(shown), subfolders.why, 1});
        log(u"Subfolders of " + shown + u" could not be read: " + u16(subfolders.why) + u"\r\n");
    }
    const long n = store::GetCount(subfolders);
    for (long k = 1; k <= n && running(); ++k) {
        const store::Folder sub = store::GetAt(subfolders, k);
        m_arrFolderKeys.push_back(store::GetFolderName(sub));
        countItems(sub);
        CountFolderItems(sub, false);
    }
    return m_nTotalItems;
}

void ConvertRun::ProcessFolder(const store::Folder& folder, const std::string& pstOutputFolder,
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
    char countText[32];
    std::snprintf(countText, sizeof countText, "[%ld]", count);
    if (!made.error.empty()) {
        // Reported once for the folder; none of its items is tried.
        log(u16(made.path) + u" path could not be created: " + u16(made.error) + u"\r\n");
        log(u"Number of emails in folder: " + shownPath + u16(countText) + u"\r\n");
        result.failures.push_back({made.path + "/", made.error, static_cast<std::uint32_t>(count)});
        return;
    }
    const std::string path = ensureSlash(made.path);
    log(u16(path) + u" path created." + u"\r\n");
    if (made.existed) {
        // Only a folder that was there before can hold what a killed run left.
        for (const std::string& stale : removeStaleTemporaries(made.path))
            log(u16(stale) + u" removed: left by an interrupted run.\r\n");
    }
    log(u"Number of emails in folder: " + shownPath + u16(countText) + u"\r\n");

    view_.setProgressRange(0, count);
    view_.setProgressPos(0);
    const DateRangeList& ranges = view_.dateRanges();
    for (long i = 1; i <= count && running(); ++i) {
        view_.setProgressPos(i);
        const store::Item item = store::GetAt(items, static_cast<unsigned long>(i));
        if (!item) {
            // Not an item without a title: one that could not be fetched.
            const std::string where = path + "(" + std::to_string(i) + ")";
            result.failures.push_back({where, orUnknown(item.why), 1});
            log(u16(where) + u" item could not be read: " + u16(orUnknown(item.why)) + u"\r\n");
            continue;
        }
        if (store::GetItemTitle(item).empty()) {
            ++result.skipped;
            continue;
        }
        // A date that cannot be read spoils this item only: without a filter
        // the save is tried (and says whether the item itself can be read);
        // with one the item cannot be placed, and that is reported, not
        // passed over as filtered out.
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

        std::string filePath;
        bool saved = false;
        std::string failure;
        std::vector<std::string> itemWarnings;
        if (ranges.empty() || IsDateInRanges(ranges, date)) {
            filePath = ItemFilePath(path, dateText, i);
            // Every folder has a directory of its own (same-name siblings are
            // numbered), so a name here can only be this item's from an
            // earlier run.
            if (keepExisting_) {
                if (IsSavedMsg(filePath)) {
                    // Written by an earlier run: a .msg file only gets its
                    // final name once it is complete.
                    ++result.saved;
                    ++result.keptFromBefore;
                    log(u16(filePath) + u" was saved before.\r\n");
                    continue;
                }
                // Its name outlived its data (a machine crash): written anew.
                ::unlink(filePath.c_str());
            }
            // What reading the item's title and date met belongs to the item.
            itemWarnings = store::TakeWarnings(pstStore);
            store::SaveStatus status = store::SaveItemAs(item, filePath, store::kMsgUnicode);
            if (status) {
                saved = true;
                ++result.saved;
            } else {
                failure = orUnknown(status.reason);
            }
            itemWarnings.insert(itemWarnings.end(), status.warnings.begin(),
                                status.warnings.end());
        } else if (!dateFailure.empty()) {
            filePath = ItemFilePath(path, dateText, i);
            failure =
                "its date cannot be read, so the date filter cannot be applied: " + dateFailure;
        } else {
            ++result.filteredOut;
        }
        if (!failure.empty()) result.failures.push_back({filePath, failure, 1});

        char progress[64];
        std::snprintf(progress, sizeof progress, " [%ld/%ld]", i, count);
        view_.setStatusText(u"Processing folder: " + shownPath + u16(progress));
        if (saved) {
            log(u16(filePath) + u" is saving.\r\n");
            const std::size_t before = result.warnings.size();
            // Written with what could be read; what could not is told.
            for (const std::string& w : itemWarnings)
                warning(filePath, u16(filePath) + u" may be incomplete: ", w);
            result.incomplete += result.warnings.size() > before;
        } else {
            if (!failure.empty())
                log(u16(filePath) + u" could not be saved: " + u16(failure) + u"\r\n");
            for (const std::string& w : itemWarnings)
                warning(toUtf8(shownPath), u"Folder " + shownPath + u" could not be read completely: ",
                        w);
            reportWarnings(shownPath);
        }
    }
    view_.setProgressPos(count);
}

PstFileResult ConvertPstFile(ConvertView& view, const store::Session& session, int row,
                             const std::string& destination, const PstFileOptions& options) {
    std::atomic<int>& processRunning = view.processRunning();
    auto log = [&](std::u16string_view text) {
        if (SessionLog* l = view.sessionLog()) l->appendText(text);
    };
    ConvertRun run(view, options.keepExisting);
    bool timerOn = false;
    try {
        view.startCountTimer();
        timerOn = true;
        const std::string path = view.pstPath(row);
        run.result.pstPath = path;
        const std::u16string starting = u16(path) + u" File is processing.\r\n ";
        view.setStatusText(starting);
        log(starting);

        std::string outputFolder = destination;
        std::string folderError = options.outputFolderError;
        std::optional<std::string> made;
        if (!options.outputFolder.empty()) {
            made = options.outputFolder;
            if (made->back() == '/') made->pop_back();
        } else {
            made = MakePstOutputFolder(destination, path, {}, &folderError);
        }
        if (made) {
            if (!folderError.empty())
                log(u16(*made) + u" output directory could not be created: " + u16(folderError) +
                    u"\r\n ");
            else
                log(u16(*made) + (options.reused ? u" output directory resumed.\r\n "
                                                 : u" output directory created.\r\n "));
            outputFolder = ensureSlash(*made);
        }
        run.result.outputFolder = outputFolder;

        std::string why;
        run.pstStore = store::OpenPstStore(session, path, &why);
        if (!run.pstStore) {
            // Said in the log too, so an unreadable file is not taken for an empty one.
            run.result.fileError = why.empty() ? path + ": cannot be opened" : why;
            log(u16(path) + u" File could not be opened: " + u16(run.result.fileError) + u"\r\n");
        } else {
            run.result.opened = true;
        }
        const store::Folder root = store::GetRootFolder(run.pstStore);
        if (run.pstStore && !root) throw store::Error(orUnknown(root.why));
        run.reportWarnings({});
        run.m_nTotalItems = 0;
        view.setStatusText(u"Finding total number of emails in pst file.");
        run.m_arrFolderKeys.clear();
        run.m_arrFolderCounts.clear();
        run.m_nTotalItems = run.CountFolderItems(root, true);
        run.result.itemsCounted = run.m_nTotalItems;
        view.stopCountTimer();
        timerOn = false;
        const std::u16string total =
            u"Total number of emails in pst file: " + formatNumber("[%lu]", run.m_nTotalItems);
        view.setStatusText(total);
        log(total + u"\r\n");

        if (!folderError.empty()) {
            // Nothing can be written: every item counted is lost.
            if (run.m_nTotalItems)
                run.result.failures.push_back({outputFolder, folderError, run.m_nTotalItems});
        } else {
            for (std::size_t j = 0;
                 j < run.m_arrFolderKeys.size() && processRunning.load() != 0; ++j) {
                const std::u16string& key = run.m_arrFolderKeys[j];
                const std::u16string shown = ShownPath(key);
                const std::u16string parsing = u"Parsing folder " + shown;
                view.setStatusText(parsing);
                log(parsing + u"\r\n");
                const long counted = j < run.m_arrFolderCounts.size() ? run.m_arrFolderCounts[j] : 0;
                const store::Folder folder = store::GetFolderByKey(session, key);
                if (folder)
                    run.ProcessFolder(folder, outputFolder, shown, counted);
                else if (run.pstStore && (counted > 0 || !folder.why.empty()))
                    run.folderFailure(shown, counted,
                                      folder.why.empty() ? "the folder cannot be found again"
                                                         : folder.why);
            }
        }
        run.reportWarnings({});

        const std::u16string completed = u16(path) + u" File Processing completed.\r\n ";
        view.setStatusText(completed);
        log(completed);
        if (store::GetSessionActive(session)) store::EndSession(session);
    } catch (const std::exception& e) {
        // The rest of this file is given up; what was saved stays.
        run.result.fileError = e.what();
        log(u16(run.result.pstPath) + u" File processing stopped: " + u16(e.what()) + u"\r\n");
    } catch (...) {
        run.result.fileError = "unknown failure";
        log(u16(run.result.pstPath) + u" File processing stopped: unknown failure\r\n");
    }
    if (timerOn) view.stopCountTimer();
    if (store::GetSessionActive(session)) store::EndSession(session);
    run.result.stopped = processRunning.load() == 0;
    return run.result;
}

// ---- the run

int ConvertThreadProc(ConvertView& view) {
    return ConvertThreadProc(view, [] { return store::CreateSession(); });
}

namespace {

// The view the list runner is given: the run's own, with each file's result
// also kept for the run's result.
class CollectingView final : public ConvertView {
  public:
    explicit CollectingView(ConvertView& view) : v_(view) {}
    RunResult result;

    std::atomic<int>& processRunning() override { return v_.processRunning(); }
    int pstCount() override { return v_.pstCount(); }
    std::string pstPath(int row) override { return v_.pstPath(row); }
    std::string destinationFolder() override { return v_.destinationFolder(); }
    const DateRangeList& dateRanges() override { return v_.dateRanges(); }
    SessionLog* sessionLog() override { return v_.sessionLog(); }
    void setStatusText(std::u16string_view text) override { v_.setStatusText(text); }
    void setProgressRange(long low, long high) override { v_.setProgressRange(low, high); }
    void setProgressPos(long pos) override { v_.setProgressPos(pos); }
    void showProgressBar(bool show) override { v_.showProgressBar(show); }
    void showStopButton(bool show) override { v_.showStopButton(show); }
    void startCountTimer() override { v_.startCountTimer(); }
    void stopCountTimer() override { v_.stopCountTimer(); }
    void enableDestinationEdit(bool enable) override { v_.enableDestinationEdit(enable); }
    bool isDateRangeChecked() override { return v_.isDateRangeChecked(); }
    void enableDateRangeCheck(bool enable) override { v_.enableDateRangeCheck(enable); }
    void dateRangeCheckChanged() override { v_.dateRangeCheckChanged(); }
    void enableFilterControls(bool enable) override { v_.enableFilterControls(enable); }
    void messageBox(std::u16string_view text) override { v_.messageBox(text); }
    OleDate currentTime() override { return v_.currentTime(); }
    void pstFileDone(const PstFileResult& r) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);  // --jobs: from several threads
            result.files.push_back(r);
            result.stopped = result.stopped || r.stopped;
        }
        v_.pstFileDone(r);
    }

  private:
    ConvertView& v_;
    std::mutex mutex_;
};

}  // namespace

int ConvertThreadProc(ConvertView& view, const SessionFactory& createSession) {
    return ConvertThreadProc(view, createSession,
                             [](ConvertView& v, const store::Session& session, const SessionFactory&,
                                int rows, const std::string& destination) {
                                 for (int i = 0; i < rows && v.processRunning().load() != 0; ++i)
                                     v.pstFileDone(ConvertPstFile(v, session, i, destination));
                             });
}

int ConvertThreadProc(ConvertView& view, const SessionFactory& createSession,
                      const ListRunner& runList) {
    std::atomic<int>& processRunning = view.processRunning();
    auto log = [&](std::u16string_view text) {
        if (SessionLog* l = view.sessionLog()) l->appendText(text);
    };

    store::Session session;
    try {
        session = createSession();
    } catch (...) {
        session = {};
    }
    if (!session) {
        processRunning = 0;
        log(u"Please register \"Redemption.dll\" to process the saving process. Ms outlook should "
            u"be 32 bit version.\r\n");
        view.messageBox(
            u"Saving process stopped,Please register \"Redemption.dll\" to process the saving "
            u"process.Ms outlook should be 32 bit version.");
        return 0;
    }
    if (store::GetSessionString(session).empty()) {
        session = {};
        processRunning = 0;
        const std::u16string text =
            u"Please install MS Outlook(2000,2003,2007 or higher version) and configured it "
            u"properly on your system to run application.";
        log(text + u"\r\n");
        view.messageBox(text);
        return 0;
    }

    const std::string startText = view.currentTime().format("%A, %B %d, %Y, %H-%M-%S");
    log(u"Conversion process start for pst file at: " + u16(startText) + u"\r\n");

    const int rows = view.pstCount();
    const std::string destination = view.destinationFolder();

    view.showProgressBar(true);
    view.showStopButton(true);
    view.enableDestinationEdit(false);
    switchControls(view, false);

    CollectingView collecting(view);
    runList(collecting, session, createSession, rows, destination);
    const RunResult& result = collecting.result;

    session = {};
    processRunning = 0;
    view.enableDestinationEdit(true);
    view.showStopButton(false);
    view.showProgressBar(false);
    switchControls(view, true);

    log(u"Conversion of pst files completed.\r\n");
    view.runDone(result);
    view.messageBox(CompletionMessage(result));
    return 1;
}

}  // namespace corvalis::convert
