#include "store/read_ahead.h"

#include <algorithm>

namespace corvalis::store {
namespace {

// At most this many items, and this many bytes of files made, wait in the
// queue (one item always may).
constexpr std::size_t kItems = 8;
constexpr std::size_t kBytes = 32u << 20;

}  // namespace

ReadAhead::ReadAhead(Reader read) : read_(std::move(read)), thread_([this] { loop(); }) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    readerWake_.notify_one();
    thread_.join();
}

void ReadAhead::at(std::uint64_t list, const std::vector<NodeId>& nids, unsigned long index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (at_ != 0 && (index != at_ || list != list_)) {
        whole_ = saved_;
        saved_ = false;
    }
    if (list != list_) {
        list_ = list;
        nids_ = nids;
        queue_.clear();
        queuedBytes_ = 0;
        next_ = 0;
    }
    while (!queue_.empty() && queue_.front().first < index) drop();
    // An item neither queued nor being read is read by the run itself.
    const bool queued = !queue_.empty() && queue_.front().first == index;
    if (!queued && reading_ != index) next_ = std::max(next_, index + 1);
    at_ = index;
    wakeReader();
}

void ReadAhead::saving() {
    std::lock_guard<std::mutex> lock(mutex_);
    saved_ = whole_ = true;
}

std::unique_ptr<ItemRead> ReadAhead::take(std::uint64_t list, unsigned long index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (list != list_) return nullptr;
    if (reading_ == index) {
        runWaiting_ = true;
        runWake_.wait(lock, [&] { return reading_ != index && runMayGoOn(); });
        runWaiting_ = false;
    }
    while (!queue_.empty() && queue_.front().first < index) drop();
    if (queue_.empty() || queue_.front().first != index) return nullptr;
    std::unique_ptr<ItemRead> r = std::move(queue_.front().second);
    drop();
    wakeReader();
    return r;
}

void ReadAhead::drop() {
    if (queue_.front().second && queue_.front().second->item)
        queuedBytes_ -= queue_.front().second->item->bytes();
    queue_.pop_front();
}

// Whether the reader may read the next item. Once it found the queue full it
// rests until half of it is taken: two threads that woke each other for
// every item would spend more than reading ahead saves.
bool ReadAhead::room() const {
    if (next_ < 1 || next_ > nids_.size()) return false;
    if (queue_.empty()) return true;
    return queue_.size() < (resting_ ? kItems / 2 : kItems) && queuedBytes_ < kBytes;
}

void ReadAhead::wakeReader() {
    if (resting_ && room()) readerWake_.notify_one();
}

// The run, having caught up with the reader, goes on once half the queue is
// read or the reader can read no further: the two threads then meet once
// every few items instead of at every one (each meeting costs a sleep and a
// wake-up, and makes the kernel put both on one core).
bool ReadAhead::runMayGoOn() const {
    return stop_ || queue_.size() >= kItems / 2 || !room();
}

void ReadAhead::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!stop_ && !room()) {
            resting_ = true;
            readerWake_.wait(lock, [&] { return stop_ || room(); });
            resting_ = false;
        }
        if (stop_) return;
        const unsigned long index = next_++;
        const NodeId nid = nids_[index - 1];
        const std::uint64_t list = list_;
        const bool whole = whole_;
        reading_ = index;
        lock.unlock();
        std::unique_ptr<ItemRead> r = read_(nid, whole);
        lock.lock();
        reading_ = 0;
        if (list == list_ && index >= at_) {
            if (r->item) queuedBytes_ += r->item->bytes();
            queue_.emplace_back(index, std::move(r));
        }
        if (runWaiting_ && runMayGoOn()) runWake_.notify_one();
    }
}

}  // namespace corvalis::store
