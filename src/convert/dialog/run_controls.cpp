/*
 * Turns each run event into calls on the dialog's controls. runStarted and runEnded lock and
 * release the destination box and the date filter, the file and folder events rewrite the status
 * text, and the item events move the progress bar, all through the pure virtual ConvertControls
 * calls.
 */
#include "convert/dialog/run_controls.h"

namespace corvalis::convert {

void DialogRunEvents::switchDateControls(bool enable) {
    enableDateRangeCheck(enable);
    // With the box cleared, the box's own handler decides, and it keeps every filter control off,
    // so after a run only the check box itself comes back.
    if (!isDateRangeChecked())
        dateRangeCheckChanged();
    else
        enableFilterControls(enable);
}

void DialogRunEvents::runStarted() {
    showProgressBar(true);
    showStopButton(true);
    enableDestinationEdit(false);
    switchDateControls(false);
}

void DialogRunEvents::countingStarted() {
    startCountTimer();
}

void DialogRunEvents::countingEnded() {
    stopCountTimer();
}

void DialogRunEvents::fileStarted(const std::string& pstPath) {
    setStatusText(FileProcessingText(pstPath));
}

void DialogRunEvents::fileOpened() {
    setStatusText(kFindingTotalText);
}

void DialogRunEvents::fileCounted(std::uint32_t total) {
    setStatusText(TotalItemsText(total));
}

void DialogRunEvents::folderStarted(const std::u16string& shownPath) {
    setStatusText(ParsingFolderText(shownPath));
}

void DialogRunEvents::itemsStarted(long count) {
    setProgressRange(0, count);
    setProgressPos(0);
}

void DialogRunEvents::itemDone(const ItemDone& item) {
    setProgressPos(item.index);
    // The bar advances for every item, but only a saved, filtered-out or failed item rewrites the
    // status.
    switch (item.outcome) {
        case ItemOutcome::saved:
        case ItemOutcome::filteredOut:
        case ItemOutcome::failed:
            setStatusText(ProcessingFolderText(item.folder, item.index, item.count));
            break;
        case ItemOutcome::savedBefore:
        case ItemOutcome::skipped:
        case ItemOutcome::unreadable:
            break;
    }
}

void DialogRunEvents::itemsEnded(long count) {
    setProgressPos(count);
}

void DialogRunEvents::fileDone(const PstFileResult& result) {
    if (!result.abandoned) setStatusText(FileCompletedText(result.pstPath));
}

void DialogRunEvents::runEnded(const RunResult& result) {
    if (result.startFailure.empty()) {
        enableDestinationEdit(true);
        showStopButton(false);
        showProgressBar(false);
        switchDateControls(true);
    }
    // This comes last because the box returns only once it is closed, so the controls are already
    // restored behind it.
    messageBox(CompletionMessage(result));
}

}  // namespace corvalis::convert
