#pragma once
// The reader's basic types, shared by its layers: the error every failure
// throws, the file form, the block encoding and the caller's options.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/error.h"

namespace corvalis::pst {

// What failed, one kind per layer, named after the [MS-PST] structure and
// field that did not hold.

// Node database ([MS-PST] 2.2).
enum class NdbFault {
    HeaderSize,         // 2.2.2.6 HEADER: the file is shorter than the header
    HeaderMagic,        // HEADER.dwMagic
    HeaderMagicClient,  // HEADER.wMagicClient
    HeaderVersion,      // HEADER.wVer
    HeaderCrc,          // HEADER.dwCRCPartial
    HeaderCryptMethod,  // HEADER.bCryptMethod
    RootBref,           // 2.2.2.5 ROOT.BREFNBT / BREFBBT
    PageOffset,         // 2.2.2.4 BREF.ib of a page
    PageType,           // 2.2.2.7.1 PAGETRAILER.ptype / ptypeRepeat
    PageBid,            // PAGETRAILER.bid
    PageCrc,            // PAGETRAILER.dwCRC
    BTPageEntries,      // 2.2.2.7.7.1 BTPAGE.cEnt / cbEnt
    BTPageLevel,        // BTPAGE.cLevel, or more levels than any sound tree has
    NodeMissing,        // 2.2.2.7.7.4 NBTENTRY: no entry for the NID
    BlockMissing,       // 2.2.2.7.7.3 BBTENTRY: no entry for the BID
    BlockOffset,        // BBTENTRY.BREF.ib
    BlockTrailerSize,   // 2.2.2.8.1 BLOCKTRAILER.cb
    BlockTrailerBid,    // BLOCKTRAILER.bid
    BlockCrc,           // BLOCKTRAILER.dwCRC
    BlockInflate,       // the zlib data of a 4K block against BBTENTRY's inflated size
    XBlockType,         // 2.2.2.8.3.1 XBLOCK / XXBLOCK btype, cLevel
    XBlockChild,        // XBLOCK.rgbid: a child of the wrong kind
    XBlockSize,         // XBLOCK.lcbTotal
    DataTreeCycle,      // a data tree that visits a block twice
    SLBlockType,        // 2.2.2.8.3.3.1 SLBLOCK / SIBLOCK btype, cLevel
    SubnodeBid,         // 2.2.2.8.3.3.2.1 SIENTRY.bid, or a subnode tree's root
    SubnodeDepth,       // a subnode tree deeper than any sound one
    SubnodeCycle,       // a subnode tree that visits a block twice
    SubnodeCount,       // SLBLOCK.cEnt beyond the entries one tree may hold
};

// Lists, tables and properties ([MS-PST] 2.3).
enum class LtpFault {
    HeapHeader,     // 2.3.1.2 HNHDR missing or truncated
    HeapSignature,  // HNHDR.bSig
    HeapClientSig,  // HNHDR.bClientSig: not the structure the node should hold
    HidType,        // 2.3.1.1 HID.hidType
    HidBlock,       // HID.hidBlockIndex
    HidIndex,       // HID.hidIndex
    PageMap,        // 2.3.1.5 HNPAGEMAP (ibHnpm, cAlloc)
    Allocation,     // HNPAGEMAP.rgibAlloc
    BthHeader,      // 2.3.2.1 BTHHEADER (bType, cbKey, cbEnt, bIdxLevels)
    BthNode,        // 2.3.2.2 / 2.3.2.3 BTH records
    BthCycle,       // a BTH that visits a node twice
    ValueSubnode,   // 2.3.3.2 HNID naming a missing subnode
    MultiValue,     // 2.3.3.4 multi-valued property layout
    TcInfo,         // 2.3.4.1 TCINFO
    TcColumn,       // 2.3.4.2 TCOLDESC
    RowMatrix,      // 2.3.4.4 row matrix
};

// Messaging ([MS-PST] 2.4).
enum class MessagingFault {
    Unreadable,        // a lower-layer failure that carries no kind
    MessageTooLarge,   // a message beyond what one conversion may hold
    EmbeddingDepth,    // embedded messages nested too deep
    EmbeddingCycle,    // an embedded message that contains itself
    Subnode,           // an attachment, embedded message or object subnode missing
    AttachDataObject,  // PidTagAttachDataObject reference
};

// A failure's kind with where it was found and, when two values were
// compared, the one expected and the one found.
struct Fault {
    using Kind = std::variant<std::monostate, NdbFault, LtpFault, MessagingFault>;
    Fault() = default;
    Fault(Kind k, std::optional<std::uint64_t> at = std::nullopt,
          std::optional<std::uint64_t> want = std::nullopt,
          std::optional<std::uint64_t> got = std::nullopt)
        : kind(k), offset(at), expected(want), found(got) {}

    Kind kind;
    std::optional<std::uint64_t> offset;  // in the file
    std::optional<std::uint64_t> expected, found;
};

class Error : public corvalis::Error {
  public:
    explicit Error(const std::string& what, Fault fault = {})
        : corvalis::Error(what), fault_(std::move(fault)) {}

    const Fault& fault() const { return fault_; }
    // The kind when it is one of this layer's, else none.
    template <class Kind>
    std::optional<Kind> kind() const {
        if (const Kind* k = std::get_if<Kind>(&fault_.kind)) return *k;
        return std::nullopt;
    }

  private:
    Fault fault_;
};

enum class Format { Ansi, Unicode, Unicode4K };
enum class Encoding { None, Permute, Cyclic };
// How the store's code page was decided.
enum class CodepageOrigin { Override, Detected, Locale, Default };

struct Options {
    bool strictCrc = false;  // a block CRC mismatch is an error (else tolerated when sound)
    // Nonzero: the code page of the 8-bit strings that carry none (folder and
    // store names, messages without a usable code page), instead of the one
    // detected. A message's own PR_MESSAGE_CODEPAGE still wins.
    std::uint32_t codepage = 0;
    // One caller at a time uses the file (the caller serialises every call,
    // from whichever thread): the reader then takes no locks of its own.
    bool oneCaller = false;
};

}  // namespace corvalis::pst
