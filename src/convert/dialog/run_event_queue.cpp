/*
 * Carries a run's events from its thread to the GUI thread as queued Qt calls, and merges item
 * progress so a fast run cannot flood the event loop. Each event method wraps its call in a
 * closure for post, while itemDone parks the latest item in Shared and queues at most one call to
 * fetch it. The queue and every queued call hold the same Shared through a shared_ptr, so its lock
 * and the parked item stay valid after the queue is gone.
 */
#include "convert/dialog/run_event_queue.h"

#include <QMetaObject>
#include <QObject>

namespace corvalis::convert {

RunEventQueue::RunEventQueue(QObject* context, RunEvents& target)
    : m_context(context), m_shared(std::make_shared<Shared>()) {
    m_shared->target = &target;
}

void RunEventQueue::Shared::show(const std::optional<Item>& pending) const {
    if (pending)
        target->itemDone({pending->folder, pending->index, pending->count, pending->outcome});
}

void RunEventQueue::post(std::function<void(RunEvents&)> event) {
    std::optional<Item> pending;
    {
        std::lock_guard lock(m_shared->lock);
        // Taking the waiting item here and showing it just before this event keeps the order. An
        // item reported earlier is never shown after a later event, and the item-only call queued
        // before then finds nothing and shows nothing.
        pending.swap(m_shared->item);
    }
    QMetaObject::invokeMethod(
        m_context,
        [shared = m_shared, pending = std::move(pending), event = std::move(event)] {
            shared->show(pending);
            event(*shared->target);
        },
        Qt::QueuedConnection);
}

void RunEventQueue::itemDone(const ItemDone& item) {
    std::lock_guard lock(m_shared->lock);
    const bool waiting = m_shared->item.has_value();
    m_shared->item = Item{std::u16string(item.folder), item.index, item.count, item.outcome};
    // For example, if items 5, 6 and 7 arrive before the GUI thread runs, item 5 queues one call,
    // items 6 and 7 overwrite the parked item, and that one call shows only item 7.
    if (waiting) return;  // the update already queued shows this one
    QMetaObject::invokeMethod(
        m_context,
        [shared = m_shared] {
            std::optional<Item> latest;
            {
                std::lock_guard inner(shared->lock);
                latest.swap(shared->item);
            }
            shared->show(latest);
        },
        Qt::QueuedConnection);
}

void RunEventQueue::runStarted() {
    post([](RunEvents& t) { t.runStarted(); });
}
void RunEventQueue::countingStarted() {
    post([](RunEvents& t) { t.countingStarted(); });
}
void RunEventQueue::countingEnded() {
    post([](RunEvents& t) { t.countingEnded(); });
}
void RunEventQueue::fileStarted(const std::string& pstPath) {
    post([pstPath](RunEvents& t) { t.fileStarted(pstPath); });
}
void RunEventQueue::fileOpened() {
    post([](RunEvents& t) { t.fileOpened(); });
}
void RunEventQueue::fileCounted(std::uint32_t total) {
    post([total](RunEvents& t) { t.fileCounted(total); });
}
void RunEventQueue::folderStarted(const std::u16string& shownPath) {
    post([shownPath](RunEvents& t) { t.folderStarted(shownPath); });
}
void RunEventQueue::itemsStarted(long count) {
    post([count](RunEvents& t) { t.itemsStarted(count); });
}
void RunEventQueue::itemsEnded(long count) {
    post([count](RunEvents& t) { t.itemsEnded(count); });
}
void RunEventQueue::fileDone(const PstFileResult& result) {
    post([result](RunEvents& t) { t.fileDone(result); });
}
void RunEventQueue::runEnded(const RunResult& result) {
    post([result](RunEvents& t) { t.runEnded(result); });
}

}  // namespace corvalis::convert
