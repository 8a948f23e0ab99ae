#include "convert/dialog/run_controls.h"

namespace corvalis::convert {

void DialogRunEvents::switchDateControls(bool enable) {
    enableDateRangeCheck(enable);
    if (!isDateRangeChecked())
        dateRangeCheckChanged();
    else
        enableFilterControls(enable);
}

void DialogRunEvents::runStarted() {
    inControls([&] {
        showProgressBar(true);
        showStopButton(true);
        enableDestinationEdit(false);
        switchDateControls(false);
    });
}

void DialogRunEvents::countingStarted() {
    inControls([&] { startCountTimer(); });
}

void DialogRunEvents::countingEnded() {
    inControls([&] { stopCountTimer(); });
}

void DialogRunEvents::fileStarted(const std::string& pstPath) {
    inControls([&] { setStatusText(FileProcessingText(pstPath)); });
}

void DialogRunEvents::fileOpened() {
    inControls([&] { setStatusText(kFindingTotalText); });
}

void DialogRunEvents::fileCounted(std::uint32_t total) {
    inControls([&] { setStatusText(TotalItemsText(total)); });
}

void DialogRunEvents::folderStarted(const std::u16string& shownPath) {
    inControls([&] { setStatusText(ParsingFolderText(shownPath)); });
}

void DialogRunEvents::itemsStarted(long count) {
    inControls([&] {
        setProgressRange(0, count);
        setProgressPos(0);
    });
}

void DialogRunEvents::itemDone(const ItemDone& item) {
    inControls([&] {
        setProgressPos(item.index);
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
    });
}

void DialogRunEvents::itemsEnded(long count) {
    inControls([&] { setProgressPos(count); });
}

void DialogRunEvents::fileDone(const PstFileResult& result) {
    inControls([&] {
        if (!result.abandoned) setStatusText(FileCompletedText(result.pstPath));
    });
}

void DialogRunEvents::runEnded(const RunResult& result) {
    inControls([&] {
        if (result.startFailure.empty()) {
            enableDestinationEdit(true);
            showStopButton(false);
            showProgressBar(false);
            switchDateControls(true);
        }
        messageBox(CompletionMessage(result));
    });
}

}  // namespace corvalis::convert
