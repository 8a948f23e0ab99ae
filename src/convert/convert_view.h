#pragma once
// What a conversion run needs of its surroundings. The destination dialog
// implements it (marshalling every call to the GUI thread, in order, and
// waiting for it, so the run sees the same sequence as a synchronous window
// message), and so does the command line. The run calls it only from the
// thread it runs on; no Qt here.
//
// Calls come in this order during a run (sessionLog, processRunning and
// dateRanges may be asked for at any time):
//   start:  currentTime (for the start line), pstCount, destinationFolder,
//           showProgressBar(true), showStopButton(true), enableDestinationEdit(false),
//           then either (check box cleared) enableDateRangeCheck(false) +
//           dateRangeCheckChanged(), or (checked) enableDateRangeCheck(false) +
//           enableFilterControls(false)
//   per PST file: startCountTimer, pstPath(i), setStatusText, ..., stopCountTimer,
//           setStatusText / setProgressRange / setProgressPos per folder and item,
//           pstFileDone
//   end:    processRunning set to 0, enableDestinationEdit(true), showStopButton(false),
//           showProgressBar(false), then enableDateRangeCheck(true) +
//           dateRangeCheckChanged() (cleared) or enableDateRangeCheck(true) +
//           enableFilterControls(true) (checked), then runDone and messageBox
// When the store engine cannot be used at all, the run only clears
// processRunning, writes its log line and calls messageBox; no control is
// touched.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ole_date.h"
#include "convert/date_filter.h"

namespace corvalis {
class SessionLog;
}

namespace corvalis::convert {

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
};

// What became of one PST file of the list.
struct PstFileResult {
    std::string pstPath;
    std::string outputFolder;        // the file's output folder (ends with '/'); may not exist
    bool opened = false;             // the store could be opened
    std::uint32_t itemsCounted = 0;  // the counting pass's total
    std::uint32_t saved = 0;         // .msg files written
    std::uint32_t keptFromBefore = 0;  // of those, found complete from an earlier run
    std::uint32_t filteredOut = 0;   // items outside the date ranges
    std::uint32_t skipped = 0;       // items without a title (none with our store)
    std::uint32_t incomplete = 0;    // items saved without some of their parts
    // Items not saved, and folders whose items could not be read or placed.
    std::vector<Failure> failures;
    // What the reader had to leave out or could not trust: per item written
    // without some of its parts (path = the .msg file), per store folder, or
    // per PST file. The items stay counted as saved.
    std::vector<Failure> warnings;
    // Set when the PST file could not be opened or its processing was
    // abandoned part-way (the reason; the items saved before stay).
    std::string fileError;
    bool stopped = false;  // Stop took effect while this file was processed

    // Items not saved (folders counted as described at Failure::count).
    std::uint64_t failedCount() const;
    // Nothing lost, nothing left out: every item saved or filtered out.
    bool complete() const { return fileError.empty() && failures.empty() && warnings.empty(); }
};

// What became of a whole run; the completion message, the command line's
// summary and its exit status are all made from it.
struct RunResult {
    std::vector<PstFileResult> files;
    bool stopped = false;  // Stop took effect

    std::size_t filesNotOpened() const;
    std::uint64_t itemsNotSaved() const;
    // Items written without some of their parts.
    std::uint64_t itemsIncomplete() const;
    bool complete() const;
};

// The text of the run's completion message box: "Conversion of selected pst
// files has been completed." when every item was saved or filtered out, else
// how many PST files could not be opened and how many items could not be
// saved, and that the session log lists them.
std::u16string CompletionMessage(const RunResult& result);

class ConvertView {
  public:
    virtual ~ConvertView() = default;

    // ---- inputs (read by the run; the front end must not change them while it runs)

    // The process-running flag: 1 while a run (or any long operation) goes on.
    // The front end sets it to 1 before starting the run and to 0 on a
    // confirmed Stop; the run reads it at the head of every loop and sets it
    // to 0 when it ends.
    virtual std::atomic<int>& processRunning() = 0;
    // The PST list: its row count (read once at the start) and the full path
    // of row `row` (read when the row's turn comes). Paths are UTF-8.
    virtual int pstCount() = 0;
    virtual std::string pstPath(int row) = 0;
    // The destination folder, ending with '/'.
    virtual std::string destinationFolder() = 0;
    // The date-range list; empty lets every item through.
    virtual const DateRangeList& dateRanges() = 0;
    // The session log the run appends to, or nullptr when there is none (the
    // lines are then simply not written).
    virtual SessionLog* sessionLog() = 0;

    // ---- the dialog's controls

    // The status label (1065).
    virtual void setStatusText(std::u16string_view text) = 0;
    // The progress bar (1032): range and position.
    virtual void setProgressRange(long low, long high) = 0;
    virtual void setProgressPos(long pos) = 0;
    // Show or hide the progress bar (1032) and the "Stop" button (1051).
    virtual void showProgressBar(bool show) = 0;
    virtual void showStopButton(bool show) = 0;
    // Start / stop the 100 ms timer (id 1000) that animates the progress bar
    // while a file's items are counted.
    virtual void startCountTimer() = 0;
    virtual void stopCountTimer() = 0;
    // Enable or disable the destination edit box (1048).
    virtual void enableDestinationEdit(bool enable) = 0;
    // State of the "Select Date Range" check box (1002) and its enabled state.
    virtual bool isDateRangeChecked() = 0;
    virtual void enableDateRangeCheck(bool enable) = 0;
    // Runs the check box's own click handler, which with the box cleared
    // leaves every filter control disabled.
    virtual void dateRangeCheckChanged() = 0;
    // Enable or disable all filter controls together: both radio buttons
    // (1125, 1126), the period combo box (1073), both pickers (1122, 1123),
    // "Add" (1060), "Remove" (1061) and the range list (1059).
    virtual void enableFilterControls(bool enable) = 0;
    // A message box owned by the dialog: caption "Corvalis", information icon,
    // OK button. Returns when the user has closed it.
    virtual void messageBox(std::u16string_view text) = 0;

    // The local time the run's start line shows; a front end may fix it (the
    // command line's --now, tests).
    virtual OleDate currentTime() { return OleDate::nowLocal(); }

    // ---- reporting (optional)

    // Called once per PST file when the run leaves it (finished, stopped,
    // unreadable or abandoned). The dialog may ignore it; the command line
    // builds its summary from it.
    virtual void pstFileDone(const PstFileResult& result) { (void)result; }
    // Called once at the end of a run, just before the completion message box.
    virtual void runDone(const RunResult& result) { (void)result; }
};

}  // namespace corvalis::convert
