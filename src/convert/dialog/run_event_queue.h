#pragma once
// A run's events handed to the GUI thread without waiting: each event is
// queued to `target` on the thread of `context` (the dialog), in order. Item
// progress is coalesced to the GUI's pace: while an item's update waits to be
// shown, a later item replaces it, and the next other event takes the latest
// one along, so what is shown last is always the run's last state. Once
// `context` is gone, what is still queued is dropped.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "convert/run_events.h"

class QObject;

namespace corvalis::convert {

class RunEventQueue final : public RunEvents {
  public:
    // `target` lives as long as `context` and is called on its thread only.
    RunEventQueue(QObject* context, RunEvents& target);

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
    // ItemDone with its folder's text held.
    struct Item {
        std::u16string folder;
        long index = 0, count = 0;
        ItemOutcome outcome = ItemOutcome::saved;
    };
    // What the queued calls share with the run; they may outlive the queue.
    struct Shared {
        RunEvents* target;
        std::mutex lock;
        std::optional<Item> item;  // the latest item update not yet shown
        void show(const std::optional<Item>& pending) const;
    };
    // Queues `event`, after the item update that waits, if any.
    void post(std::function<void(RunEvents&)> event);

    QObject* m_context;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace corvalis::convert
