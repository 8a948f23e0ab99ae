#pragma once
// The conversion run: every PST file of the list becomes a tree of MSG files
// under the destination folder. Runs on the caller's thread (the dialog starts
// it on a worker thread; the command line calls it directly) and talks to its
// surroundings only through a ConvertView.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "convert/convert_view.h"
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
    // An item whose .msg file exists is taken as saved and not written again
    // (files only appear under their final name once complete).
    bool keepExisting = false;
};

// One PST file of the list, from its start line to its completion line, with
// the run's session; what became of it. Never throws.
// Row `row` of the view's list.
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
// tests. ConvertThreadProc drives it.
class ConvertRun {
  public:
    explicit ConvertRun(ConvertView& view, bool keepExisting = false)
        : view_(view), keepExisting_(keepExisting) {}

    // Counting pass: with `top` set, the folder's own key and item count
    // first; then every subfolder in collection order, depth first, while the
    // process-running flag is set. Adds to m_nTotalItems and returns it.
    std::uint32_t CountFolderItems(const store::Folder& folder, bool top);

    // Folder pass: saves the items of one folder into its output folder under
    // `pstOutputFolder` (ends with '/'); `shownPath` is the folder's key as
    // shown in the log. Throws when the folder's output folder cannot be made
    // (which abandons the rest of the PST file).
    void ProcessFolder(const store::Folder& folder, const std::string& pstOutputFolder,
                       const std::u16string& shownPath);

    std::vector<std::u16string> m_arrFolderKeys;
    std::uint32_t m_nTotalItems = 0;
    PstFileResult result;  // of the current file

  private:
    bool running() const;
    void log(std::u16string_view text);
    ConvertView& view_;
    bool keepExisting_;
    std::unordered_set<std::string> handled_;  // .msg paths met so far (keepExisting_ only)
};

}  // namespace corvalis::convert
