#pragma once
// The engine under the store operations: what one open PST store can do,
// each call free to throw. The operations in store.h add the wrappers, the
// retries and the empty values on top. The real engine reads PST files with
// pst/ and writes MSG files with msg/; tests put a fake in its place.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pst/pst_file.h"
#include "store/store.h"

namespace corvalis::store {

using NodeId = std::uint32_t;

// One item of an opened store, read once and written in three steps: what the
// title and date need, then the whole item (both read the store), then its
// file made (reads nothing) and put in place. Each step may throw.
class OpenedItem {
  public:
    virtual ~OpenedItem() = default;
    virtual pst::ItemSummary summary() = 0;
    // Reads the rest of the item.
    virtual void read() = 0;
    // Makes the file of what read() gave; touches no store, so it may run
    // while the store reads the next item.
    virtual void build() {}
    // Writes the item as a Unicode MSG file at `path`. Throws OutputError when
    // its file could not be made or written.
    virtual void write(const std::string& path) = 0;
    // The bytes it holds once built.
    virtual std::size_t bytes() const { return 0; }
    // Once written: what the whole item and its file tell (store.h).
    virtual ItemFacts facts() const { return {}; }
};

class OpenedStore {
  public:
    virtual ~OpenedStore() = default;
    virtual std::u16string displayName() = 0;
    // The top folder the store shows (the IPM subtree).
    virtual NodeId topFolder() = 0;
    virtual std::u16string folderName(NodeId folder) = 0;
    virtual std::vector<NodeId> subfolders(NodeId folder) = 0;
    virtual std::vector<NodeId> items(NodeId folder) = 0;
    // Reads the item's node once: what its title and date need comes from
    // it, and so does the whole item when it is saved.
    virtual std::unique_ptr<OpenedItem> openItem(NodeId item) = 0;
    // How an item its folder's table does not list was found, naming the
    // file and the item ("found in the node index only"); empty for a listed one.
    virtual std::string foundHow(NodeId) { return {}; }
    // Whether the item was written from its folder's item list only (its
    // own data unreadable): a partial item; false by default.
    virtual bool fromItemList(NodeId) { return false; }
    // Deleted and orphaned items no folder gives (--recover); none by default.
    virtual std::vector<NodeId> recoverable() { return {}; }
    // Whether items may be read on another thread while the one in hand is
    // written (every call still comes alone).
    virtual bool readsAhead() const { return false; }
    // The problems met and worked around since the last call (each naming the
    // file and where); none by default.
    virtual std::vector<std::string> takeWarnings() { return {}; }
    // The bytes an item's entry id starts with (flags and the store's
    // provider UID), its node id following; none by default.
    virtual std::vector<std::uint8_t> entryIdPrefix() { return {}; }
};

// The item was read but its file could not be put in place (a full disk, a
// name already taken, a folder that went away): trying again would not help.
class OutputError : public Error {
  public:
    using Error::Error;
};

class StoreEngine {
  public:
    virtual ~StoreEngine() = default;
    virtual std::u16string description() = 0;
    // Throws (naming the file) when the file cannot be opened as a store.
    virtual std::unique_ptr<OpenedStore> open(const std::string& path) = 0;
};

// Our engine: pst::PstFile for reading, msg::writeMsgFile for writing.
// `codepage`: the code page of the 8-bit strings that carry none; 0 takes
// CORVALIS_CODEPAGE from the environment when set, else each store's own
// (detected) one.
std::unique_ptr<StoreEngine> MakePstEngine(std::uint32_t codepage = 0);

}  // namespace corvalis::store
