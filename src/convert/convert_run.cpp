#include "convert/convert_run.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/session_log.h"
#include "common/text.h"
#include "convert/output_naming.h"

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

}  // namespace

bool ConvertRun::running() const {
    return view_.processRunning().load() != 0;
}

void ConvertRun::log(std::u16string_view text) {
    if (SessionLog* l = view_.sessionLog()) l->appendText(text);
}

std::uint32_t ConvertRun::CountFolderItems(const store::Folder& folder, bool top) {
    if (top) {
        m_arrFolderKeys.push_back(store::GetFolderName(folder));
        m_nTotalItems += static_cast<std::uint32_t>(store::GetCount(store::GetFolderItems(folder)));
    }
    const store::Folders subfolders = store::GetSubfolders(folder);
    const long n = store::GetCount(subfolders);
    for (long k = 1; k <= n && running(); ++k) {
        const store::Folder sub = store::GetAt(subfolders, k);
        m_arrFolderKeys.push_back(store::GetFolderName(sub));
        m_nTotalItems += static_cast<std::uint32_t>(store::GetCount(store::GetFolderItems(sub)));
        CountFolderItems(sub, false);
    }
    return m_nTotalItems;
}

void ConvertRun::ProcessFolder(const store::Folder& folder, const std::string& pstOutputFolder,
                               const std::u16string& shownPath) {
    const store::Items items = store::GetFolderItems(folder);
    if (!items) return;
    const long count = store::GetCount(items);
    if (count <= 0) return;

    // The folder's levels come from the store as a list, so a name holding a
    // backslash stays one folder on disk.
    std::string path = MakeFolderPath(pstOutputFolder, store::GetFolderLevels(folder));
    if (path.empty()) {
        const int err = errno;
        throw store::Error("cannot make the output folder for " + toUtf8(shownPath) + " under " +
                           pstOutputFolder + ": " + std::strerror(err));
    }
    path = ensureSlash(path);
    log(u16(path) + u" path created." + u"\r\n");
    char countText[32];
    std::snprintf(countText, sizeof countText, "[%ld]", count);
    log(u"Number of emails in folder: " + shownPath + u16(countText) + u"\r\n");

    view_.setProgressRange(0, count);
    view_.setProgressPos(0);
    const DateRangeList& ranges = view_.dateRanges();
    for (long i = 1; i <= count && running(); ++i) {
        view_.setProgressPos(i);
        const store::Item item = store::GetAt(items, static_cast<unsigned long>(i));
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
        if (ranges.empty() || IsDateInRanges(ranges, date)) {
            filePath = ItemFilePath(path, dateText, i);
            // A name this run has already used (same-name sibling folders share
            // a folder on disk) is not the earlier run's: the save says so.
            if (keepExisting_ && handled_.insert(filePath).second) {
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
            store::SaveStatus status = store::SaveItemAs(item, filePath, store::kMsgUnicode);
            if (status) {
                saved = true;
                ++result.saved;
            } else {
                failure = status.reason.empty() ? std::string("unknown failure") : status.reason;
            }
        } else if (!dateFailure.empty()) {
            filePath = ItemFilePath(path, dateText, i);
            failure =
                "its date cannot be read, so the date filter cannot be applied: " + dateFailure;
        } else {
            ++result.filteredOut;
        }
        if (!failure.empty()) result.failures.push_back({filePath, failure});

        char progress[64];
        std::snprintf(progress, sizeof progress, " [%ld/%ld]", i, count);
        view_.setStatusText(u"Processing folder: " + shownPath + u16(progress));
        if (saved)
            log(u16(filePath) + u" is saving.\r\n");
        else if (!failure.empty())
            log(u16(filePath) + u" could not be saved: " + u16(failure) + u"\r\n");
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
        if (!options.outputFolder.empty()) {
            outputFolder = ensureSlash(options.outputFolder);
            std::string shown = outputFolder;
            shown.pop_back();
            log(u16(shown) + (options.reused ? u" output directory resumed.\r\n "
                                             : u" output directory created.\r\n "));
        } else if (auto made = MakePstOutputFolder(destination, path)) {
            log(u16(*made) + u" output directory created.\r\n ");
            outputFolder = ensureSlash(*made);
        }
        run.result.outputFolder = outputFolder;

        std::string why;
        const store::Store pstStore = store::OpenPstStore(session, path, &why);
        if (!pstStore) {
            // Said in the log too, so an unreadable file is not taken for an empty one.
            run.result.fileError = why.empty() ? path + ": cannot be opened" : why;
            log(u16(path) + u" File could not be opened: " + u16(run.result.fileError) + u"\r\n");
        }
        const store::Folder root = store::GetRootFolder(pstStore);
        run.m_nTotalItems = 0;
        view.setStatusText(u"Finding total number of emails in pst file.");
        run.m_arrFolderKeys.clear();
        run.m_nTotalItems = run.CountFolderItems(root, true);
        run.result.itemsCounted = run.m_nTotalItems;
        view.stopCountTimer();
        timerOn = false;
        const std::u16string total =
            u"Total number of emails in pst file: " + formatNumber("[%lu]", run.m_nTotalItems);
        view.setStatusText(total);
        log(total + u"\r\n");

        for (std::size_t j = 0; j < run.m_arrFolderKeys.size() && processRunning.load() != 0; ++j) {
            const std::u16string& key = run.m_arrFolderKeys[j];
            const std::u16string shown = ShownPath(key);
            const std::u16string parsing = u"Parsing folder " + shown;
            view.setStatusText(parsing);
            log(parsing + u"\r\n");
            const store::Folder folder = store::GetFolderByKey(session, key);
            if (folder) run.ProcessFolder(folder, outputFolder, shown);
        }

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

int ConvertThreadProc(ConvertView& view) {
    return ConvertThreadProc(view, [] { return store::CreateSession(); });
}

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

    runList(view, session, createSession, rows, destination);

    session = {};
    processRunning = 0;
    view.enableDestinationEdit(true);
    view.showStopButton(false);
    view.showProgressBar(false);
    switchControls(view, true);

    log(u"Conversion of pst files completed.\r\n");
    view.messageBox(u"Conversion of selected pst files has been completed.");
    return 1;
}

}  // namespace corvalis::convert
