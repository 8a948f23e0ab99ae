#pragma once
// A list run of the main dialog ("Add files", "Search files"): what it is
// asked to do (ListRunRequest, taken when it starts) and what it tells as it
// goes (ListRunEvents, which only listens). The run works on its own thread
// and touches no widget; the dialog receives its events queued on the GUI
// thread (ListEventQueue), adds the rows, writes the log and shows the
// messages, so the run never waits for the GUI thread.
//
// Events come in the order the run makes them, the last one runEnded. Found
// rows come in batches at the screen's pace: one event for many rows.
#include <QString>
#include <QStringList>
#include <atomic>

struct ListRunRequest {
    // The list's rows when the run starts: the duplicate test starts from
    // them (no command can change the list while a run goes).
    QStringList listed;
    // The process-running flag: the run ends at its next check once it reads 0.
    const std::atomic<int>* running = nullptr;

    bool IsRunning() const { return !running || running->load() != 0; }
};

class ListRunEvents {
  public:
    virtual ~ListRunEvents() = default;

    // Add files: chosen paths that exist and are not listed, to be appended
    // in this order (the status line then shows the last); `handled` chosen
    // paths have been looked at so far (the progress bar's position).
    virtual void filesAdded(const QStringList& paths, int handled) = 0;
    // Add files: a chosen path that does not exist ("Selected file is not valid.").
    virtual void fileMissing(int handled) = 0;
    // Add files: a chosen path that is listed already, as `listedName` (the
    // row that holds it or another name of the same file).
    virtual void fileListed(const QString& listedName, int handled) = 0;
    // Search files: matching files not listed yet, to be appended in this
    // order with the list scrolled to its end, and the last match looked at,
    // listed or not, for the status line.
    virtual void filesFound(const QStringList& paths, const QString& lastMatch) = 0;
    // The run's last event: the progress bar goes to `progressPos` first,
    // unless it is negative, then the run ends.
    virtual void runEnded(int progressPos) = 0;
};
