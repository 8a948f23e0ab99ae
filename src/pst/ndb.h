#pragma once
// The node database layer of [MS-PST] 2.2: header, node and block B-trees,
// blocks (trailer, encoding, CRC), data trees and subnode trees. Lookups walk
// the B-tree pages read from the file (logarithmic, no index held in memory).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/byte_source.h"
#include "pst/format_layout.h"
#include "pst/types.h"

namespace corvalis::pst {

using Bytes = std::vector<std::uint8_t>;

// [MS-PST] 2.2.2.1 NID types.
namespace nidtype {
constexpr std::uint32_t HID = 0x00;
constexpr std::uint32_t INTERNAL = 0x01;
constexpr std::uint32_t NORMAL_FOLDER = 0x02;
constexpr std::uint32_t SEARCH_FOLDER = 0x03;
constexpr std::uint32_t NORMAL_MESSAGE = 0x04;
constexpr std::uint32_t ATTACHMENT = 0x05;
constexpr std::uint32_t ASSOC_MESSAGE = 0x08;
constexpr std::uint32_t HIERARCHY_TABLE = 0x0D;
constexpr std::uint32_t CONTENTS_TABLE = 0x0E;
constexpr std::uint32_t ASSOC_CONTENTS_TABLE = 0x0F;
constexpr std::uint32_t ATTACHMENT_TABLE = 0x11;
constexpr std::uint32_t RECIPIENT_TABLE = 0x12;
}  // namespace nidtype

// [MS-PST] 2.4.1 special NIDs.
constexpr std::uint32_t NID_MESSAGE_STORE = 0x21;
constexpr std::uint32_t NID_NAME_TO_ID_MAP = 0x61;
constexpr std::uint32_t NID_ROOT_FOLDER = 0x122;
constexpr std::uint32_t NID_ATTACHMENT_TABLE = 0x671;
constexpr std::uint32_t NID_RECIPIENT_TABLE = 0x692;

constexpr std::uint32_t nidType(std::uint32_t nid) {
    return nid & 0x1F;
}
constexpr std::uint32_t nidWithType(std::uint32_t nid, std::uint32_t type) {
    return (nid & ~0x1Fu) | type;
}

// Hard limits against hostile files.
constexpr int kMaxBTreeDepth = 16;
constexpr std::uint64_t kMaxNodeData = 512ull << 20;  // bytes in one data tree
constexpr std::uint64_t kMaxMessageData = 1ull
                                          << 30;  // value bytes of one message with its attachments
constexpr std::size_t kMaxSubnodes = 1u << 20;    // entries in one subnode tree
constexpr std::size_t kMaxWarnings = 1000;

class Ndb {
  public:
    Ndb(std::unique_ptr<ByteSource> source, Options options);

    const std::string& name() const { return source_->name(); }
    Format format() const { return layout_.format; }
    Encoding encoding() const { return encoding_; }
    std::uint64_t fileSize() const { return source_->size(); }
    const Options& options() const { return options_; }

    std::optional<NodeEntry> findNode(std::uint32_t nid) const;
    NodeEntry node(std::uint32_t nid) const;  // throws when absent
    std::optional<BlockEntry> findBlock(std::uint64_t bid) const;
    // Every entry of the node B-tree's leaf pages, in key order: f(entry,
    // true); with `unusedSlots` also what the slots past cEnt of each leaf
    // still hold, f(entry, false) (a slot that never held one is zero). Read
    // quietly: what is damaged is told by the lookups that meet it, and a page
    // that cannot be read is passed over with what lies below it.
    void forEachNode(bool unusedSlots,
                     const std::function<void(const NodeEntry&, bool live)>& f) const;

    // Looks for blocks in the space the allocation maps mark free (all space
    // when the maps are not valid) whose trailer, signature and CRC hold and
    // whose id the block B-tree no longer has; from then on, a block the
    // block B-tree does not hold is looked up among them. Gives the ids of the
    // data blocks found, in file order. Once per file; not for the 4K form.
    std::vector<std::uint64_t> findFreedBlocks() const;
    // The entries of the node B-tree leaf pages findFreedBlocks met in free
    // space (pages of the tree before it last changed), in file order.
    void forEachFreedNode(const std::function<void(const NodeEntry&)>& f) const;

    // One block's data, checked, decoded and (4K) inflated.
    Bytes readBlock(std::uint64_t bid) const;
    // The data blocks of a data tree (a single block or an XBLOCK/XXBLOCK tree), in order.
    std::vector<Bytes> readDataBlocks(std::uint64_t bid) const;
    // The data tree's bytes concatenated.
    Bytes readData(std::uint64_t bid) const;
    // The entries of a subnode tree (SLBLOCK/SIBLOCK), sorted by NID. bid 0: none.
    std::vector<SubnodeEntry> readSubnodes(std::uint64_t bid) const;

    void warn(const std::string& what) const;
    std::vector<std::string> takeWarnings() const;
    // While one lives on a thread, what that thread reads reports nothing and
    // leaves page CRCs unchecked: a look ahead at the store (the code-page
    // sample), after which the real read of each part checks and reports it
    // for the item or folder it belongs to.
    class Quiet {
      public:
        Quiet();
        ~Quiet();
        Quiet(const Quiet&) = delete;
        Quiet& operator=(const Quiet&) = delete;
    };
    [[noreturn]] void fail(Fault fault, const std::string& what) const;

  private:
    struct PageView;
    void readPage(std::uint64_t bid, std::uint64_t ib, std::uint8_t ptype, PageView& out) const;
    // The page, checked, from the calling thread's memo of the pages it read
    // last, else read (readPage). Valid until this thread's next page() call.
    const PageView& page(std::uint64_t bid, std::uint64_t ib, std::uint8_t ptype) const;
    // True the first time a page offset is seen: its CRC is then checked.
    bool firstCheck(std::uint64_t ib) const;
    // The B-tree descent shared by findBlock and findNode.
    template <class Entry, class KeyOf, class Leaf>
    std::optional<Entry> findInBTree(const char* what, Bref root, std::uint8_t ptype,
                                     std::uint64_t id, std::uint64_t key, std::size_t minLeafEnt,
                                     KeyOf keyOf, Leaf leaf) const;
    void appendBlock(std::uint64_t bid, Bytes& out) const;
    // Where a data tree's blocks go: appended to one buffer, or one vector each.
    struct DataSink {
        Bytes* flat;
        std::vector<Bytes>* blocks;
        std::uint64_t total = 0;
        std::uint64_t limit = kMaxNodeData;
    };
    void walkData(std::uint64_t bid, DataSink& sink) const;
    // The blocks a tree walk has met: a few in place, more in a hash set.
    class Visited {
      public:
        // False when the key was met before.
        bool insert(std::uint64_t key);
        bool empty() const { return count_ == 0; }

      private:
        std::array<std::uint64_t, 32> few_;
        std::size_t count_ = 0;
        std::unordered_set<std::uint64_t> many_;
    };
    // `block`, when given, is bid's bytes already read.
    void collectData(std::uint64_t bid, int depth, DataSink& sink, Visited& seen,
                     const Bytes* block = nullptr) const;
    void collectSubnodes(std::uint64_t bid, int depth, std::vector<SubnodeEntry>& out,
                         Visited& seen) const;
    // findFreedBlocks' steps: the 64-byte units the allocation maps mark used
    // (none when the maps are not valid: every unit is looked at), then the
    // blocks and node B-tree pages found in the units left free.
    std::vector<bool> usedUnits() const;
    void scanFreeSpace(const std::vector<bool>& used) const;
    void decode(std::span<std::uint8_t> data, std::uint64_t bid) const;
    std::uint16_t inflatedSize(std::uint64_t bid, std::span<const std::uint8_t> stored) const;

    std::unique_ptr<ByteSource> source_;
    bool amapValid_ = false;  // ROOT.fAMapValid
    // Blocks found by findFreedBlocks, sorted by id; read only once set.
    mutable std::once_flag freedOnce_;
    mutable std::vector<BlockEntry> freed_;
    mutable std::vector<std::uint64_t> freedData_;
    mutable std::vector<std::uint64_t> freedNbtPages_;  // their offsets
    mutable std::atomic<bool> freedReady_{false};
    const std::uint64_t serial_;  // this reader's own number in the page memo, never reused
    Options options_;
    FormatLayout layout_;
    Encoding encoding_ = Encoding::None;
    Bref nbtRoot_, bbtRoot_;  // ROOT.BREFNBT, ROOT.BREFBBT

    // Held for the warnings and the checked pages, unless the file has one caller.
    std::unique_lock<std::mutex> lock() const;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> warnings_;
    mutable std::size_t droppedWarnings_ = 0;
    // Pages whose CRC was checked: one bit per 512-byte unit of the file (a
    // 4 GB file takes 1 MiB), so the cost does not grow with the store; pages
    // off that grid (a damaged file) go to the set.
    static constexpr std::uint64_t kCheckGranule = 512;
    mutable std::vector<std::uint64_t> checkedPages_;
    mutable std::unordered_set<std::uint64_t> checkedOddPages_;
};

std::string hex(std::uint64_t v);

}  // namespace corvalis::pst
