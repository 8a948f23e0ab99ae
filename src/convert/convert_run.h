#pragma once
// The conversion run: every PST file of the list becomes a tree of MSG files
// under the destination folder. Runs on the caller's thread (the dialog starts
// it on a worker thread; the command line calls it directly) and talks to its
// surroundings only through a ConvertView.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/convert_view.h"
#include "convert/output_naming.h"
#include "store/store.h"

namespace corvalis::convert {

// Makes the store session of a run; the default makes the real one.
using SessionFactory = std::function<store::Session()>;

// How one PST file is converted, beyond what the view says.
struct PstFileOptions {
    // The file's output folder (ends with '/'), already claimed by the caller
    // (several files converted at once claim theirs in list order) or left by
    // an earlier run that is now finished; empty: claim one here.
    std::string outputFolder;
    bool reused = false;  // outputFolder holds an earlier run's work
    // Why outputFolder could not be made (its items then count as failed).
    std::string outputFolderError;
    // An item whose .msg file exists is taken as saved and not written again
    // (files only appear under their final name once complete).
    bool keepExisting = false;
};

// One PST file of the list (row `row` of the view's list), from its "File is
// processing." line to its "File Processing completed." line, with the run's
// session, whose store is ended afterwards; what became of it. `destination`
// ends with '/'. Never throws: whatever goes wrong ends up in the result. The
// caller hands the result to view.pstFileDone.
PstFileResult ConvertPstFile(ConvertView& view, const store::Session& session, int row,
                             const std::string& destination, const PstFileOptions& options = {});

// The whole run. Returns 1 after a run (finished or stopped), 0 when the
// store engine cannot be used (then nothing but the log line and the message
// box has happened, and the process-running flag is cleared).
int ConvertThreadProc(ConvertView& view);
int ConvertThreadProc(ConvertView& view, const SessionFactory& createSession);

// Converts the list once the run has begun, with the run's session, calling
// view.pstFileDone for each file it leaves. The default goes row by row on
// the calling thread; the command line's --jobs converts several files at
// once, with more sessions from `createSession`.
using ListRunner = std::function<void(ConvertView& view, const store::Session& session,
                                      const SessionFactory& createSession, int rows,
                                      const std::string& destination)>;
int ConvertThreadProc(ConvertView& view, const SessionFactory& createSession,
                      const ListRunner& runList);

// The run's working state for one PST file and its two passes; exposed for
// tests. ConvertPstFile drives it.
class ConvertRun {
  public:
    explicit ConvertRun(ConvertView& view, bool keepExisting = false)
        : view_(view), keepExisting_(keepExisting) {}

    // Counting pass: with `top` set, the folder's own key and item count
    // first; then every subfolder in collection order, depth first, while the
    // process-running flag is set. Adds to m_nTotalItems and returns it. A
    // folder whose subfolders cannot be read is reported (its subfolders are
    // unknown, so it counts as one failure).
    std::uint32_t CountFolderItems(const store::Folder& folder, bool top);

    // Folder pass: saves the items of one folder into its output folder under
    // `pstOutputFolder` (ends with '/'); `shownPath` is the folder's key as
    // shown in the log. A folder whose items cannot be listed, or whose output
    // folder cannot be made, is reported with the reason and its items (the
    // count found by the counting pass, `countedItems`, when there was one)
    // count as failed; the file goes on.
    void ProcessFolder(const store::Folder& folder, const std::string& pstOutputFolder,
                       const std::u16string& shownPath, long countedItems = -1);

    std::vector<std::u16string> m_arrFolderKeys;
    std::vector<long> m_arrFolderCounts;  // the item count of each key, -1 when unreadable
    std::uint32_t m_nTotalItems = 0;
    PstFileResult result;  // of the current file
    store::Store pstStore;  // the store whose warnings the run collects

    // Reports the reader's pending warnings as problems of the store folder
    // `shownPath`, or of the PST file when it is empty.
    void reportWarnings(const std::u16string& shownPath);
    // A store folder whose items are lost: `items` of them when known (> 0),
    // else the folder counts as one.
    void folderFailure(const std::u16string& shownPath, long items, const std::string& why);

  private:
    bool running() const;
    void log(std::u16string_view text);
    // One warning, once per file: the log line and the result entry.
    void warning(const std::string& path, const std::u16string& subject, const std::string& what);
    ConvertView& view_;
    std::optional<OutputTree> tree_;
    std::set<std::string> warned_;
    bool keepExisting_;
};

}  // namespace corvalis::convert
