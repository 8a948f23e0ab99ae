#include "store/store.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/byte_source.h"
#include "store/core_budget.h"
#include "store/read_ahead.h"
#include "store/store_engine.h"

namespace corvalis::store {

struct SessionState {
    std::unique_ptr<StoreEngine> engine;
    std::shared_ptr<CoreBudget> cores;  // the run's
    bool active = false;
    // A worker holds a core through this session (CoreHold): its stores take
    // none of their own.
    bool holdsCore = false;
    // Folders met so far, by key, in the order their names were first read.
    struct Known {
        std::weak_ptr<StoreState> store;
        NodeId nid = 0;
        std::vector<std::u16string> levels;
        std::vector<NodeId> ids;
    };
    struct KeyEntry {
        std::vector<Known> folders;
        std::size_t next = 0;  // which one GetFolderByKey gives next
    };
    std::map<std::u16string, KeyEntry> keys;
    std::vector<std::weak_ptr<StoreState>> stores;
};

struct StoreState {
    std::weak_ptr<SessionState> session;
    // Every call into the engine holds this lock, and leaves nothing among
    // the engine's warnings when it lets go of it: what it met goes to the
    // item it read, or else to `pending`.
    std::mutex engine;
    std::unique_ptr<OpenedStore> data;
    // Where each folder was first met, so that a damaged tree in which a
    // folder is listed again below itself or under a second parent is walked
    // as a tree: each folder appears once, under the parent it was first
    // listed by, and a walk always ends.
    std::unordered_map<NodeId, NodeId> parentOf;
    bool topSeen = false;
    // Warnings taken from the engine before an item was saved, so that they
    // are not put down to that item, and those met reading an item's title
    // and date; TakeWarnings gives them first. Under their own lock, so that
    // the run never waits for the reader to take them.
    std::mutex pendingLock;
    std::vector<std::string> pending;
    // The item in hand: its title, date and file come from this one read.
    std::unique_ptr<ItemRead> inHand;
    // Why the store's file as a whole can no longer be read; empty while it can.
    std::string sourceFailure;
    // The items after it, read while it is written; stopped before the
    // engine goes.
    std::unique_ptr<ReadAhead> ahead;
    std::shared_ptr<CoreBudget> cores;  // the run's, the session's own
    bool takesCore = false;             // counted among its cores in use while open
    ~StoreState();
};

struct FolderState {
    std::shared_ptr<StoreState> store;
    NodeId nid = 0;
    // Display name of the store, then each folder name down to this one, and
    // the node id of each of those folders.
    std::vector<std::u16string> levels;
    std::vector<NodeId> ids;
    bool registered = false;
};

struct FoldersState {
    std::shared_ptr<FolderState> parent;
    std::vector<NodeId> nids;
};

struct ItemsState {
    std::shared_ptr<StoreState> store;
    std::vector<NodeId> nids;
    std::uint64_t serial = 0;  // tells item lists apart
};

struct ItemState {
    std::shared_ptr<StoreState> store;
    NodeId nid = 0;
    std::uint64_t list = 0;  // the serial of its list
    unsigned long index = 0;
};

namespace {

// A call made, and made once more when it fails; the empty value when the
// second attempt fails too, carrying the reason of that failure.
template <class T, class F>
T retried(F&& call) {
    try {
        return call();
    } catch (...) {
    }
    T empty{};
    try {
        return call();
    } catch (const std::exception& e) {
        empty.why = e.what();
    } catch (...) {
        empty.why = "unknown failure";
    }
    if (empty.why.empty()) empty.why = "unknown failure";
    return empty;
}

// The same for a plain value, whose failure has nowhere to go.
template <class T, class F>
T retriedValue(F&& call, T empty = T{}) {
    try {
        return call();
    } catch (...) {
    }
    try {
        return call();
    } catch (...) {
        return empty;
    }
}

// Notes a failure of the store's file as a whole (it became shorter or
// cannot be read): the first one is kept.
void noteSourceFailure(StoreState& store, const std::exception_ptr& failure) {
    if (!failure || !store.sourceFailure.empty()) return;
    try {
        std::rethrow_exception(failure);
    } catch (const SourceError& e) {
        store.sourceFailure = e.what();
    } catch (...) {
    }
}

// The engine's warnings, or none when even they cannot be had.
std::vector<std::string> engineWarnings(OpenedStore& data) {
    try {
        return data.takeWarnings();
    } catch (...) {
        return {};
    }
}

// Moves what the engine met to the pending warnings; the caller holds the
// engine lock.
void keepEngineWarnings(StoreState& store) {
    std::vector<std::string> met = engineWarnings(*store.data);
    if (met.empty()) return;
    std::lock_guard<std::mutex> lock(store.pendingLock);
    for (auto& w : met) store.pending.push_back(std::move(w));
}

// Calls f with the store's engine, under its lock.
template <class F>
auto withEngine(StoreState& store, F&& f) {
    std::lock_guard<std::mutex> lock(store.engine);
    struct Keep {
        StoreState& store;
        ~Keep() { keepEngineWarnings(store); }
    } keep{store};
    try {
        return f(*store.data);
    } catch (...) {
        noteSourceFailure(store, std::current_exception());
        throw;
    }
}

std::u16string keyOf(const std::vector<std::u16string>& levels) {
    std::u16string key = u"\\";
    for (const auto& l : levels) {
        key += u'\\';
        key += l;
    }
    return key;
}

Folder makeFolder(std::shared_ptr<StoreState> store, NodeId nid, std::vector<std::u16string> levels,
                  std::vector<NodeId> ids) {
    Folder f;
    f.p_ = std::make_shared<FolderState>();
    f.p_->store = std::move(store);
    f.p_->nid = nid;
    f.p_->levels = std::move(levels);
    f.p_->ids = std::move(ids);
    return f;
}

void registerKey(const std::shared_ptr<FolderState>& folder) {
    if (folder->registered) return;
    folder->registered = true;
    auto session = folder->store->session.lock();
    if (!session) return;
    auto& entry = session->keys[keyOf(folder->levels)];
    for (const auto& known : entry.folders)
        if (known.nid == folder->nid && known.store.lock() == folder->store) return;
    entry.folders.push_back({folder->store, folder->nid, folder->levels, folder->ids});
}

// Looks for a folder by comparing whole keys while walking the tree down from
// the top: only the branches whose key is a prefix of the one sought are
// entered, and names are never split, so a name holding a backslash still
// matches only its own folder.
Folder findInTree(const std::shared_ptr<StoreState>& store, const std::u16string& key) {
    const std::u16string name = withEngine(*store, [](OpenedStore& d) { return d.displayName(); });
    std::vector<std::u16string> levels{name};
    NodeId nid = withEngine(*store, [](OpenedStore& d) { return d.topFolder(); });
    std::vector<NodeId> ids{nid};
    for (int depth = 0; depth < 1000; ++depth) {
        const std::u16string here = keyOf(levels);
        if (here == key) return makeFolder(store, nid, levels, ids);
        if (key.size() <= here.size() || key.compare(0, here.size(), here) != 0 ||
            key[here.size()] != u'\\')
            return {};
        bool descended = false;
        const std::vector<NodeId> children =
            withEngine(*store, [&](OpenedStore& d) { return d.subfolders(nid); });
        for (NodeId child : children) {
            std::u16string childName =
                withEngine(*store, [&](OpenedStore& d) { return d.folderName(child); });
            std::u16string childKey = here + u'\\' + childName;
            if (key.size() >= childKey.size() && key.compare(0, childKey.size(), childKey) == 0 &&
                (key.size() == childKey.size() || key[childKey.size()] == u'\\')) {
                levels.push_back(std::move(childName));
                nid = child;
                ids.push_back(nid);
                descended = true;
                break;
            }
        }
        if (!descended) return {};
    }
    return {};
}

// Opens the item and reads what its title and date need; the caller holds
// the engine lock. Whatever the engine met before is not this item's.
std::unique_ptr<ItemRead> readSummaryLocked(StoreState& store, NodeId nid) {
    keepEngineWarnings(store);
    auto r = std::make_unique<ItemRead>();
    r->nid = nid;
    try {
        r->item = store.data->openItem(nid);
        r->summary = r->item->summary();
    } catch (...) {
        r->failure = std::current_exception();
        r->item.reset();
    }
    r->summaryWarnings = engineWarnings(*store.data);
    return r;
}

std::unique_ptr<ItemRead> readSummary(StoreState& store, NodeId nid) {
    std::lock_guard<std::mutex> lock(store.engine);
    return readSummaryLocked(store, nid);
}

// Reads the rest of the item, opening it anew when it is not open; the
// caller holds the engine lock.
void readWholeLocked(StoreState& store, ItemRead& r) {
    try {
        if (!r.item) r.item = store.data->openItem(r.nid);
        r.item->read();
    } catch (...) {
        r.readFailure = std::current_exception();
    }
    r.readWarnings = engineWarnings(*store.data);
    r.read = true;
}

void readWhole(StoreState& store, ItemRead& r) {
    std::lock_guard<std::mutex> lock(store.engine);
    readWholeLocked(store, r);
}

// An item read on the read-ahead thread. That thread holds the engine lock
// only while it reads; making the file of what it read needs no lock.
std::unique_ptr<ItemRead> readAhead(StoreState& store, NodeId nid, bool whole) {
    std::unique_ptr<ItemRead> r;
    {
        std::lock_guard<std::mutex> lock(store.engine);
        r = readSummaryLocked(store, nid);
        if (whole && r->item) readWholeLocked(store, *r);
    }
    if (r->read && !r->readFailure) r->item->build();
    return r;
}

}  // namespace

StoreState::~StoreState() {
    ahead.reset();  // before the engine it reads
    if (takesCore) cores->give();
}

namespace {

// Makes `r` the item in hand; what reading its title and date met is the
// item's, given by the next TakeWarnings.
ItemRead& takeInHand(StoreState& store, std::unique_ptr<ItemRead> r) {
    noteSourceFailure(store, r->failure);
    noteSourceFailure(store, r->readFailure);
    {
        std::lock_guard<std::mutex> lock(store.pendingLock);
        for (auto& w : r->summaryWarnings) store.pending.push_back(std::move(w));
        r->summaryWarnings.clear();
    }
    store.inHand = std::move(r);
    return *store.inHand;
}

// The item's read when it is the one in hand or was read ahead, else none.
ItemRead* inHand(StoreState& store, const ItemState& item) {
    if (store.inHand && store.inHand->nid == item.nid) return store.inHand.get();
    if (store.ahead)
        if (auto r = store.ahead->take(item.list, item.index))
            return &takeInHand(store, std::move(r));
    return nullptr;
}

// Reading ahead follows the run through an item list while the run has a
// core for it. Its thread is started for a list long enough to repay
// starting it (a few items' reading); once running it follows the store's
// shorter lists too.
void followWithReadAhead(const ItemsState& list, unsigned long index) {
    StoreState& store = *list.store;
    constexpr std::size_t kWorthAThread = 16;
    if (!store.data->readsAhead() || !store.cores->spare()) {
        store.ahead.reset();
        return;
    }
    if (!store.ahead) {
        if (list.nids.size() - std::min<std::size_t>(index, list.nids.size()) < kWorthAThread)
            return;
        try {
            store.ahead = std::make_unique<ReadAhead>(
                [&store](NodeId nid, bool whole) { return readAhead(store, nid, whole); });
        } catch (const std::system_error&) {
            return;  // no thread to be had (a process limit): the run reads alone
        }
    }
    store.ahead->at(list.serial, list.nids, index);
}

}  // namespace

CoreHold::CoreHold(const Session& session) : session_(session.p_) {
    if (!session_ || session_->holdsCore) {
        session_.reset();
        return;
    }
    session_->holdsCore = true;
    session_->cores->take();
}

CoreHold::~CoreHold() {
    if (!session_) return;
    session_->holdsCore = false;
    session_->cores->give();
}

Session CreateSession() {
    return CreateSession(MakePstEngine());
}

Session CreateSession(std::unique_ptr<StoreEngine> engine, std::shared_ptr<CoreBudget> cores) {
    Session s;
    if (!engine) return s;
    s.p_ = std::make_shared<SessionState>();
    s.p_->engine = std::move(engine);
    s.p_->cores = cores ? std::move(cores) : std::make_shared<CoreBudget>();
    return s;
}

std::u16string GetSessionString(const Session& session) {
    if (!session) return {};
    return retriedValue<std::u16string>([&] { return session.p_->engine->description(); });
}

Store OpenPstStore(const Session& session, const std::string& path, std::string* why) {
    if (!session) {
        if (why) *why = "no store session";
        return {};
    }
    std::string reason;
    auto attempt = [&]() -> Store {
        try {
            Store s;
            s.p_ = std::make_shared<StoreState>();
            s.p_->session = session.p_;
            s.p_->data = session.p_->engine->open(path);
            if (!s.p_->data) throw Error(path + ": cannot be opened");
            keepEngineWarnings(*s.p_);
            s.p_->cores = session.p_->cores;
            if (!session.p_->holdsCore) {
                s.p_->takesCore = true;
                s.p_->cores->take();
            }
            return s;
        } catch (const std::exception& e) {
            reason = e.what();
            throw;
        } catch (...) {
            reason = path + ": cannot be opened";
            throw;
        }
    };
    Store store = retried<Store>(attempt);
    if (!store) {
        if (!reason.empty()) store.why = reason;
        if (why) *why = store.why;
        return store;
    }
    session.p_->active = true;
    session.p_->stores.push_back(store.p_);
    return store;
}

Folder GetRootFolder(const Store& store) {
    if (!store) return {};
    return retried<Folder>([&] {
        return withEngine(*store.p_, [&](OpenedStore& d) {
            const NodeId top = d.topFolder();
            return makeFolder(store.p_, top, {d.displayName()}, {top});
        });
    });
}

Items GetFolderItems(const Folder& folder) {
    if (!folder) return {};
    return retried<Items>([&] {
        Items items;
        items.p_ = std::make_shared<ItemsState>();
        static std::atomic<std::uint64_t> serials{0};
        items.p_->store = folder.p_->store;
        items.p_->serial = ++serials;
        items.p_->nids =
            withEngine(*folder.p_->store, [&](OpenedStore& d) { return d.items(folder.p_->nid); });
        return items;
    });
}

Items GetRecoverableItems(const Store& store) {
    if (!store) return {};
    return retried<Items>([&] {
        Items items;
        items.p_ = std::make_shared<ItemsState>();
        static std::atomic<std::uint64_t> serials{1ull << 62};
        items.p_->store = store.p_;
        items.p_->serial = ++serials;
        items.p_->nids = withEngine(*store.p_, [](OpenedStore& d) { return d.recoverable(); });
        return items;
    });
}

Folders GetSubfolders(const Folder& folder) {
    if (!folder) return {};
    return retried<Folders>([&] {
        Folders folders;
        folders.p_ = std::make_shared<FoldersState>();
        folders.p_->parent = folder.p_;
        StoreState& store = *folder.p_->store;
        const NodeId parent = folder.p_->nid;
        if (!store.topSeen) {
            const NodeId top = withEngine(store, [](OpenedStore& d) { return d.topFolder(); });
            store.topSeen = true;
            store.parentOf.emplace(top, top);
        }
        std::unordered_set<NodeId> listed;
        const std::vector<NodeId> children =
            withEngine(store, [&](OpenedStore& d) { return d.subfolders(parent); });
        for (NodeId child : children) {
            auto [it, fresh] = store.parentOf.emplace(child, parent);
            if ((fresh || (it->second == parent && child != parent)) && listed.insert(child).second)
                folders.p_->nids.push_back(child);
        }
        return folders;
    });
}

std::u16string GetFolderName(const Folder& folder) {
    if (!folder) return {};
    registerKey(folder.p_);
    return keyOf(folder.p_->levels);
}

std::vector<std::u16string> GetFolderLevels(const Folder& folder) {
    if (!folder) return {};
    return folder.p_->levels;
}

std::vector<std::uint32_t> GetFolderIds(const Folder& folder) {
    if (!folder) return {};
    return folder.p_->ids;
}

long GetCount(const Items& items) {
    return items ? static_cast<long>(items.p_->nids.size()) : 0;
}

long GetCount(const Folders& folders) {
    return folders ? static_cast<long>(folders.p_->nids.size()) : 0;
}

Folder GetAt(const Folders& folders, long index) {
    if (!folders) return {};
    auto attempt = [&]() -> Folder {
        if (index < 1 || index > static_cast<long>(folders.p_->nids.size()))
            throw Error("folder index " + std::to_string(index) + " out of range");
        const auto& parent = folders.p_->parent;
        NodeId nid = folders.p_->nids[static_cast<std::size_t>(index - 1)];
        std::vector<std::u16string> levels = parent->levels;
        levels.push_back(
            withEngine(*parent->store, [&](OpenedStore& d) { return d.folderName(nid); }));
        std::vector<NodeId> ids = parent->ids;
        ids.push_back(nid);
        return makeFolder(parent->store, nid, std::move(levels), std::move(ids));
    };
    for (int i = 0; i < 2; ++i) {
        try {
            return attempt();
        } catch (...) {
        }
    }
    return attempt();  // the third failure reaches the caller
}

Item GetAt(const Items& items, unsigned long index) {
    if (!items) return {};
    Item got = retried<Item>([&] {
        if (index < 1 || index > items.p_->nids.size())
            throw Error("item index " + std::to_string(index) + " out of range");
        Item item;
        item.p_ = std::make_shared<ItemState>();
        item.p_->store = items.p_->store;
        item.p_->nid = items.p_->nids[index - 1];
        item.p_->list = items.p_->serial;
        item.p_->index = index;
        return item;
    });
    if (got) followWithReadAhead(*items.p_, index);
    return got;
}

Folder GetFolderByKey(const Session& session, const std::u16string& key) {
    if (!session || key.empty()) return {};
    auto it = session.p_->keys.find(key);
    if (it != session.p_->keys.end()) {
        auto& entry = it->second;
        for (std::size_t tries = 0; tries < entry.folders.size(); ++tries) {
            const auto& known = entry.folders[entry.next % entry.folders.size()];
            entry.next = (entry.next + 1) % entry.folders.size();
            if (auto store = known.store.lock()) {
                Folder f = makeFolder(store, known.nid, known.levels, known.ids);
                f.p_->registered = true;
                return f;
            }
        }
    }
    Folder notFound;
    for (const auto& weak : session.p_->stores) {
        auto store = weak.lock();
        if (!store) continue;
        Folder f = retried<Folder>([&] { return findInTree(store, key); });
        if (f) return f;
        if (notFound.why.empty()) notFound.why = f.why;
    }
    return notFound;
}

std::u16string GetItemTitle(const Item& item) {
    if (!item) return {};
    StoreState& store = *item.p_->store;
    const NodeId nid = item.p_->nid;
    // Read once and, when that fails, once more.
    ItemRead* r = inHand(store, *item.p_);
    if (!r || !r->summary) r = &takeInHand(store, readSummary(store, nid));
    if (!r->summary) r = &takeInHand(store, readSummary(store, nid));
    if (r->summary) {
        if (!r->summary->subject.empty()) return r->summary->subject;
        if (!r->summary->messageClass.empty()) return r->summary->messageClass;
    }
    return u"IPM";
}

OleDate GetItemAltDate(const Item& item) {
    if (!item) return OleDate::null();
    StoreState& store = *item.p_->store;
    const NodeId nid = item.p_->nid;
    ItemRead* r = inHand(store, *item.p_);
    if (!r || !r->summary) r = &takeInHand(store, readSummary(store, nid));
    if (!r->summary) std::rethrow_exception(r->failure);
    const pst::ItemSummary& s = *r->summary;
    for (const auto& t : {s.deliveryTime, s.submitTime, s.creationTime, s.lastModificationTime}) {
        if (t) return OleDate::fromFileTimeLocal(*t);
    }
    return OleDate::invalid();
}

ItemFacts GetItemFacts(const Item& item) {
    ItemFacts f;
    if (!item) return f;
    StoreState& store = *item.p_->store;
    const NodeId nid = item.p_->nid;
    f.nodeId = nid;
    // What the item in hand has; a summary that failed is not read again here.
    ItemRead* r = inHand(store, *item.p_);
    if (!r) r = &takeInHand(store, readSummary(store, nid));
    if (r->summary) {
        f.subject = r->summary->subject;
        f.messageClass = r->summary->messageClass;
        f.sent = r->summary->submitTime;
        f.received = r->summary->deliveryTime;
    }
    std::vector<std::uint8_t> id;
    {
        std::lock_guard<std::mutex> lock(store.engine);
        try {
            id = store.data->entryIdPrefix();
        } catch (...) {
            id.clear();
        }
        keepEngineWarnings(store);
    }
    if (!id.empty()) {
        // [MS-PST] 2.4.3.2: the node id follows, little-endian.
        for (int k = 0; k < 4; ++k) id.push_back(std::uint8_t(nid >> (8 * k)));
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (std::uint8_t b : id) {
            f.entryId += kHex[b >> 4];
            f.entryId += kHex[b & 15];
        }
    }
    return f;
}

ItemFacts ReadItemFacts(const Item& item) {
    if (!item) return {};
    StoreState& store = *item.p_->store;
    ItemRead* r = inHand(store, *item.p_);
    if (!r) r = &takeInHand(store, readSummary(store, item.p_->nid));
    if (!r->read) readWhole(store, *r);
    if (r->readFailure || !r->item) return {};
    r->item->build();
    return r->item->facts();
}

SaveStatus SaveItemAs(const Item& item, const std::string& path, int type) {
    if (!item) return {false, item.why.empty() ? "no item" : item.why, {}, {}, {}};
    if (type != kMsgUnicode)
        return {false, "file type " + std::to_string(type) + " is not supported", {}, {}, {}};
    StoreState& store = *item.p_->store;
    const NodeId nid = item.p_->nid;
    // Whatever the engine met before this item is in `pending` already (every
    // holder of the engine lock leaves it there), not put down to this item.
    // The item in hand is read on; a second attempt, only when reading
    // failed, reads it anew: a file that could not be written fails the
    // same way again.
    if (store.ahead) store.ahead->saving();
    std::unique_ptr<ItemRead> r = inHand(store, *item.p_) ? std::move(store.inHand) : nullptr;
    SaveStatus status;
    for (int attempt = 0; attempt < 2 && !status.saved; ++attempt) {
        if (!r || attempt > 0) {
            r = std::make_unique<ItemRead>();
            r->nid = nid;
        }
        if (!r->read) readWhole(store, *r);
        noteSourceFailure(store, r->readFailure);
        // A failed first attempt may have met the same warnings as the second.
        for (auto& w : r->readWarnings)
            if (std::find(status.warnings.begin(), status.warnings.end(), w) ==
                status.warnings.end())
                status.warnings.push_back(std::move(w));
        try {
            if (r->readFailure) std::rethrow_exception(r->readFailure);
            r->item->write(path);
            status.saved = true;
            status.facts = r->item->facts();
            status.reason.clear();
            withEngine(store, [&](OpenedStore& d) {
                status.found = d.foundHow(nid);
                status.fromItemList = d.fromItemList(nid);
                return 0;
            });
        } catch (const OutputError& e) {
            status.reason = e.what();
            status.outputFailed = true;
            break;
        } catch (const std::exception& e) {
            status.reason = e.what();
        } catch (...) {
            status.reason = "unknown failure";
        }
    }
    return status;
}

std::string GetSourceFailure(const Store& store) {
    return store ? store.p_->sourceFailure : std::string();
}

std::vector<std::string> TakeWarnings(const Store& store) {
    if (!store) return {};
    StoreState& s = *store.p_;
    std::lock_guard<std::mutex> lock(s.pendingLock);
    std::vector<std::string> out = std::move(s.pending);
    s.pending.clear();
    return out;
}

bool GetSessionActive(const Session& session) {
    return session && session.p_->active;
}

void EndSession(const Session& session) {
    if (!session) return;
    session.p_->active = false;
    session.p_->keys.clear();
    session.p_->stores.clear();
}

}  // namespace corvalis::store
