#pragma once
// Reading ahead: while the run writes the item in hand, a thread reads the
// next items of the same list into a short queue, each with what the reader
// met while reading it, so that every warning is still put down to its own
// item. The run takes the entries in order; a list it leaves, or a store it
// releases, discards what was read ahead (Stop: nothing is written for it).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/store_engine.h"

namespace corvalis::store {

// One item read once: what its title and date need, then, when it is saved,
// the whole item; each with what the reader met meanwhile, so that those
// warnings are put down to this item and no other.
struct ItemRead {
    NodeId nid = 0;
    std::unique_ptr<OpenedItem> item;  // none when the item could not be opened
    std::optional<pst::ItemSummary> summary;
    std::exception_ptr failure;  // why opening it or its summary failed
    std::vector<std::string> summaryWarnings;
    // The whole item, read and made into its file (or why not).
    bool read = false;
    std::exception_ptr readFailure;
    std::vector<std::string> readWarnings;
};

class ReadAhead {
  public:
    // Reads item `nid` on the reader's thread: what its title and date need,
    // and with `whole` the whole item and its file too.
    using Reader = std::function<std::unique_ptr<ItemRead>(NodeId nid, bool whole)>;

    explicit ReadAhead(Reader read);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The run has fetched item `index` (1-based) of the list `nids` (told
    // apart from other lists by `list`): reading goes on after it. Moving on
    // from an item that was not saved (the date filter left it out, an
    // earlier run saved it) reads only what title and date need, until an
    // item is saved again.
    void at(std::uint64_t list, const std::vector<NodeId>& nids, unsigned long index);
    // The item in hand is being saved.
    void saving();
    // What was read ahead of item `index` of `list` (waiting while it is
    // being read), else none.
    std::unique_ptr<ItemRead> take(std::uint64_t list, unsigned long index);

  private:
    void drop();
    bool room() const;
    void wakeReader();
    bool runMayGoOn() const;
    void loop();

    Reader read_;
    std::mutex mutex_;
    std::condition_variable readerWake_, runWake_;
    bool resting_ = false;     // the reader waits for room
    bool runWaiting_ = false;  // the run waits for the item being read
    bool stop_ = false;
    std::uint64_t list_ = 0;  // the list followed
    std::vector<NodeId> nids_;
    unsigned long at_ = 0;       // the run's item
    unsigned long next_ = 0;     // the next one to read; 0: none
    unsigned long reading_ = 0;  // the one being read; 0: none
    bool whole_ = true;          // read items whole (they are being saved)
    bool saved_ = false;         // the run's item is being saved
    std::deque<std::pair<unsigned long, std::unique_ptr<ItemRead>>> queue_;
    std::size_t queuedBytes_ = 0;
    std::thread thread_;  // last: it starts once the rest is set
};

}  // namespace corvalis::store
