#pragma once
// A conversion run as the destination dialog shows it: the run's events
// turned into the dialog's control sequence. No Qt here, so the sequence can
// be checked without a display; the dialog implements the controls (and the
// run's inputs) on its widgets.
#include <string_view>

#include "convert/run_events.h"

namespace corvalis::convert {

// The destination dialog's controls that a run drives.
class ConvertControls {
  public:
    virtual ~ConvertControls() = default;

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
};

// The run's events as control calls, in this order:
//   start:  showProgressBar(true), showStopButton(true), enableDestinationEdit(false),
//           then either (check box cleared) enableDateRangeCheck(false) +
//           dateRangeCheckChanged(), or (checked) enableDateRangeCheck(false) +
//           enableFilterControls(false)
//   per PST file: startCountTimer, setStatusText("... File is processing."),
//           setStatusText("Finding total ..."), stopCountTimer,
//           setStatusText("Total number of emails ..."), then per folder
//           setStatusText("Parsing folder ...") and for its items
//           setProgressRange(0, count) + setProgressPos(0), per item
//           setProgressPos(i) + setStatusText("Processing folder: ...") (no
//           status for an item that could not be fetched, has no title or was
//           saved before), setProgressPos(count); last
//           setStatusText("... File Processing completed.") unless the file
//           was given up
//   end:    enableDestinationEdit(true), showStopButton(false),
//           showProgressBar(false), then enableDateRangeCheck(true) +
//           dateRangeCheckChanged() (cleared) or enableDateRangeCheck(true) +
//           enableFilterControls(true) (checked), then messageBox
// A run that could not begin touches no control: only its messageBox comes.
// messageBox is always the last call of its event. The events reach the
// dialog on its GUI thread (RunEventQueue), each as a whole.
class DialogRunEvents : public RunEvents, public ConvertControls {
  public:
    void runStarted() override;
    void countingStarted() override;
    void countingEnded() override;
    void fileStarted(const std::string& pstPath) override;
    void fileOpened() override;
    void fileCounted(std::uint32_t total) override;
    void folderStarted(const std::u16string& shownPath) override;
    void itemsStarted(long count) override;
    void itemDone(const ItemDone& item) override;
    void itemsEnded(long count) override;
    void fileDone(const PstFileResult& result) override;
    void runEnded(const RunResult& result) override;

  private:
    // The check box and the filter controls, off for a run and on after it.
    void switchDateControls(bool enable);
};

}  // namespace corvalis::convert
