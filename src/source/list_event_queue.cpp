#include "source/list_event_queue.h"

#include <QElapsedTimer>
#include <QMetaObject>

namespace {

// A slice of shown events: about one frame, so that the screen and "Stop"
// keep up with a run that lists thousands of files.
constexpr qint64 kSliceMs = 16;

}  // namespace

ListEventQueue::ListEventQueue(QObject* context, ListRunEvents& target)
    : m_shared(std::make_shared<Shared>(context)) {
    m_shared->target = &target;
}

void ListEventQueue::Shared::QueueShow(const std::shared_ptr<Shared>& self) {
    QMetaObject::invokeMethod(
        self->context, [self] { Show(self, kSliceMs); }, Qt::QueuedConnection);
}

void ListEventQueue::Shared::Show(const std::shared_ptr<Shared>& self, qint64 sliceMs) {
    // Called again from inside an event (a message box's own loop): the event
    // that is up goes first, and the outer call shows the rest after it.
    if (self->showing) return;
    self->showing = true;
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        Event event;
        {
            std::lock_guard lock(self->lock);
            if (self->events.empty() || !self->alive) {
                self->showQueued = false;
                break;
            }
            if (sliceMs >= 0 && slice.elapsed() >= sliceMs) {
                // showQueued stays set: the rest comes with the next call.
                QueueShow(self);
                break;
            }
            event = std::move(self->events.front());
            self->events.pop_front();
        }
        try {
            event(*self->target);
        } catch (...) {
            // Nothing may unwind through the event loop; the next event goes on.
        }
    }
    self->showing = false;
}

void ListEventQueue::post(Event event) {
    std::lock_guard lock(m_shared->lock);
    m_shared->events.push_back(std::move(event));
    if (m_shared->showQueued) return;  // the call queued already shows this one
    m_shared->showQueued = true;
    Shared::QueueShow(m_shared);
}

void ListEventQueue::Flush() {
    Shared::Show(m_shared, -1);
}

void ListEventQueue::filesAdded(const QStringList& paths, int handled) {
    post([paths, handled](ListRunEvents& t) { t.filesAdded(paths, handled); });
}
void ListEventQueue::fileMissing(int handled) {
    post([handled](ListRunEvents& t) { t.fileMissing(handled); });
}
void ListEventQueue::fileListed(const QString& listedName, int handled) {
    post([listedName, handled](ListRunEvents& t) { t.fileListed(listedName, handled); });
}
void ListEventQueue::filesFound(const QStringList& paths, const QString& lastMatch) {
    post([paths, lastMatch](ListRunEvents& t) { t.filesFound(paths, lastMatch); });
}
void ListEventQueue::runEnded(int progressPos) {
    post([progressPos](ListRunEvents& t) { t.runEnded(progressPos); });
}
