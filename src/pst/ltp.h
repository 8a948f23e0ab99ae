#pragma once
// The lists, tables and properties layer of [MS-PST] 2.3: heap-on-node,
// BTree-on-heap, property contexts and table contexts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/mapi.h"
#include "pst/ndb.h"

namespace corvalis::pst {

// [MS-PST] 2.3.1 heap-on-node over the data blocks of one node.
class Heap {
  public:
    Heap(const Ndb& ndb, std::vector<Bytes> blocks, std::string what);
    std::uint8_t clientSig() const { return clientSig_; }
    std::uint32_t userRoot() const { return userRoot_; }
    // The allocation a HID names; HID 0 is the empty allocation.
    std::span<const std::uint8_t> get(std::uint32_t hid) const;
    const std::string& what() const { return what_; }
    [[noreturn]] void fail(Fault fault, const std::string& msg) const;

  private:
    const Ndb* ndb_;
    std::vector<Bytes> blocks_;
    std::string what_;
    std::uint8_t clientSig_ = 0;
    std::uint32_t userRoot_ = 0;
};

constexpr std::uint8_t bTypeTC = 0x7C;  // [MS-PST] 2.3.1.2 bClientSig values
constexpr std::uint8_t bTypeBTH = 0xB5;
constexpr std::uint8_t bTypePC = 0xBC;

struct BthRecord {
    std::span<const std::uint8_t> key;
    std::span<const std::uint8_t> data;
};

// [MS-PST] 2.3.2 all records of a BTree-on-heap in key order. keySize/dataSize:
// the sizes the caller expects (0 = any).
std::vector<BthRecord> readBth(const Heap& heap, std::uint32_t hidHeader, std::size_t keySize,
                               std::size_t dataSize);

// A node's heap and subnodes: what a property or table context reads values from.
struct NodeContext {
    NodeContext(const Ndb& ndb, std::uint32_t nid, std::uint64_t bidData, std::uint64_t bidSub,
                std::string what);
    const Ndb* ndb;
    std::uint32_t nid;
    Heap heap;
    std::vector<SubnodeEntry> subnodes;
    std::string what;
    // A message's (or attachment's) properties: one whose value cannot be
    // read (its subnode gone, its blocks damaged) is left out with a warning
    // instead of failing them all.
    bool partial = false;

    const SubnodeEntry* findSubnode(std::uint32_t nid) const;
    // An HNID's bytes: a heap allocation or a subnode's data.
    Bytes hnidValue(std::uint32_t hnid) const;
    [[noreturn]] void fail(Fault fault, const std::string& msg) const;
};

// A property as stored: PT_OBJECT keeps the 8-byte {nid, size} reference.
struct RawProperty {
    std::uint32_t tag = 0;
    Bytes value;  // single value, or the whole multi-valued blob before splitting
};

// [MS-PST] 2.3.3 every property of a property context, in BTH order; with
// `only`, just the properties whose tag it accepts (the others' values are
// never loaded).
std::vector<mapi::Property> readPropertyContext(const NodeContext& ctx,
                                                bool (*only)(std::uint32_t tag) = nullptr);

// Splits a multi-valued blob ([MS-PST] 2.3.3.4) into elements.
std::vector<Bytes> splitMultiValue(std::uint16_t type, std::span<const std::uint8_t> blob,
                                   const std::string& what);
// Turns a stored value into the model's encoding (booleans to 4 bytes, MV split).
mapi::Property makeProperty(std::uint32_t tag, Bytes value, const std::string& what);

// [MS-PST] 2.3.4.2 TCOLDESC.
struct TableColumn {
    std::uint32_t tag = 0;
    std::uint16_t ibData = 0;
    std::uint8_t cbData = 0;
    std::uint8_t iBit = 0;
};

// [MS-PST] 2.3.4 table context.
class Table {
  public:
    explicit Table(NodeContext ctx);
    std::size_t rowCount() const { return rows_.size(); }
    const std::vector<TableColumn>& columns() const { return columns_; }
    // The row's dwRowID (PidTagLtpRowId), read from the row itself.
    std::uint32_t rowId(std::size_t row) const;
    // The cell's value, absent when the cell-existence bit is clear.
    std::optional<Bytes> cell(std::size_t row, const TableColumn& col) const;
    // Every present cell of a row, except the LTP row id and version.
    std::vector<mapi::Property> rowProperties(std::size_t row) const;
    const NodeContext& context() const { return ctx_; }

  private:
    std::span<const std::uint8_t> rowBytes(std::size_t row) const;
    NodeContext ctx_;
    std::vector<TableColumn> columns_;
    std::size_t rowSize_ = 0;
    std::size_t ceb_ = 0;  // offset of the cell existence bitmap
    std::vector<Bytes> rowBlocks_;
    std::span<const std::uint8_t> heapRows_;
    struct RowRef {
        std::uint32_t block;
        std::uint32_t offset;
    };
    std::vector<RowRef> rows_;
};

}  // namespace corvalis::pst
