#pragma once
// A list run's events handed to the GUI thread without waiting: each event is
// queued to `target` on the thread of `context` (the dialog) and shown there
// in the run's order. An event that opens a message box holds back the later
// ones until the box is closed, so they cannot come in under it. A long
// backlog is shown a slice at a time, with the event loop served in between,
// so "Stop" stays usable. Once `context` is gone, what is still queued is
// dropped.
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "source/list_run.h"

class ListEventQueue final : public ListRunEvents {
  public:
    // `target` lives as long as `context` and is called on its thread only.
    ListEventQueue(QObject* context, ListRunEvents& target);

    void filesAdded(const QStringList& paths, int handled) override;
    void fileMissing(int handled) override;
    void fileListed(const QString& listedName, int handled) override;
    void filesFound(const QStringList& paths, const QString& lastMatch) override;
    void runEnded(int progressPos) override;

    // Shows at once what is queued (GUI thread): once the run's thread has
    // ended, everything it told.
    void Flush();

  private:
    using Event = std::function<void(ListRunEvents&)>;
    // What the queued calls share with the run; they may outlive the queue.
    struct Shared {
        explicit Shared(QObject* c) : context(c), alive(c) {}
        // Where the events go; alive while the run's thread is (the dialog
        // joins it before it goes), so the run may queue to it.
        QObject* const context;
        QPointer<QObject> alive;  // GUI thread: null once the dialog has gone
        ListRunEvents* target = nullptr;
        std::mutex lock;
        std::deque<Event> events;
        bool showQueued = false;  // a Show is queued, or running and will go on
        bool showing = false;     // GUI thread only: an event is being shown
        // Shows the queued events in order until none is left or `sliceMs`
        // have passed (then the rest comes in a later call); no limit when
        // negative. GUI thread.
        static void Show(const std::shared_ptr<Shared>& self, qint64 sliceMs);
        static void QueueShow(const std::shared_ptr<Shared>& self);
    };
    void post(Event event);

    std::shared_ptr<Shared> m_shared;
};
