#pragma once
// Reading a PST (or OST) file: the store, its folder tree, the items of each
// folder and every property of a message. Node ids are the NIDs of [MS-PST]
// 2.2.2.1. All failures throw pst::Error naming the file, the node/block and
// the offset where it went wrong; one failing item never spoils the file
// object for the others.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_source.h"
#include "common/mapi.h"
#include "pst/types.h"

namespace corvalis::pst {

using NodeId = std::uint32_t;

struct FolderInfo {
    NodeId nid = 0;
    std::u16string name;             // PR_DISPLAY_NAME
    std::uint32_t contentCount = 0;  // rows of the contents table (normal items)
    bool hasSubfolders = false;
};

// What the conversion needs of an item without reading the whole message.
struct ItemSummary {
    NodeId nid = 0;
    std::u16string subject;       // PR_SUBJECT decoded, prefix marker (0x01 xx) stripped
    std::u16string messageClass;  // PR_MESSAGE_CLASS decoded
    // FILETIMEs (100 ns since 1601 UTC), absent when the property is missing.
    std::optional<std::uint64_t> deliveryTime, submitTime, creationTime, lastModificationTime;
};

// How a message the conversion writes was found: listed by its folder's
// contents table, or (salvage) by another way, which may give it partly.
enum class Found {
    Listed,
    NodeIndex,   // under its folder in the node B-tree, in neither of its folder's tables
    Orphan,      // in the node B-tree under a folder that no longer exists
    UnusedSlot,  // in an unused slot of a node B-tree leaf page (deleted)
    FreeSpace,   // its blocks in space the allocation maps mark free (deleted)
    ItemList,    // listed, but its own node unreadable: only its contents table row (partial)
};
// "found in the node index only", ...: the text the log and --json give.
std::string foundText(Found how);
// "0x" and the upper-case hex digits, as every node is named in the reader's texts.
std::string hex(std::uint64_t v);

// A message whose node has been read (its data blocks and subnode list): its
// summary and the whole message both come from that one read. Valid while the
// PstFile that opened it is.
class MessageNode {
  public:
    virtual ~MessageNode() = default;
    virtual ItemSummary summary() const = 0;
    // Every property, recipients, attachments (with data), embedded messages
    // to any depth, named-property names resolved.
    virtual mapi::Message read() const = 0;
};

class PstFile {
  public:
    // Opens and checks the header; throws pst::Error naming the file when it is
    // not a PST (wrong magic, truncated, empty, a directory).
    static std::unique_ptr<PstFile> open(const std::string& path, Options options = {});
    static std::unique_ptr<PstFile> open(std::unique_ptr<ByteSource> source, Options options = {});
    virtual ~PstFile() = default;

    virtual const std::string& path() const = 0;
    virtual Format format() const = 0;
    virtual Encoding encoding() const = 0;

    virtual std::u16string displayName() const = 0;  // message store PR_DISPLAY_NAME
    virtual NodeId ipmSubtree() const = 0;           // top of the IPM subtree
    virtual NodeId rootFolder() const = 0;           // the store's root folder (NID 0x122)
    // What the entry id of each of its items starts with: flags and the
    // store's provider UID ([MS-PST] 2.4.3.2), as in the IPM subtree's entry
    // id; empty when the store gives none.
    virtual std::vector<std::uint8_t> entryIdPrefix() const = 0;
    // The code page of the 8-bit strings that carry none, and how it was chosen.
    virtual std::uint32_t defaultCodepage() const = 0;
    virtual CodepageOrigin defaultCodepageOrigin() const = 0;

    virtual FolderInfo folder(NodeId folder) const = 0;
    // The folder's name alone, as folder() gives it (its contents table is
    // not read).
    virtual std::u16string folderName(NodeId folder) const = 0;
    // Subfolders in hierarchy-table order.
    virtual std::vector<NodeId> subfolders(NodeId folder) const = 0;
    // Normal (not associated) items in contents-table order, then the
    // message nodes the node B-tree puts under the folder that neither of its
    // tables lists (found in the node index only). A folder that says it has
    // items or subfolders but whose table is missing or unreadable gets them
    // from the node B-tree; what the folder says of itself and what its tables
    // hold are compared, and a mismatch is a warning.
    virtual std::vector<NodeId> items(NodeId folder) const = 0;
    // How the item was found (Listed for an item no table names only once
    // items() or recoverable() gave it).
    virtual Found foundHow(NodeId message) const = 0;
    // Why it was found so, where there is more to say (an item written from
    // its folder's item list: why its own node cannot be read); else empty.
    virtual std::string foundNote(NodeId message) const = 0;
    // Deleted and orphaned messages no folder of the tree gives: message nodes
    // under a folder that no longer exists, entries left in unused slots of the
    // node B-tree's leaf pages, and message property contexts whose blocks lie
    // in space the allocation maps mark free. None that a live node already
    // holds. Each opens with openMessage() and may be partial.
    virtual std::vector<NodeId> recoverable() const = 0;

    // Reads the message's node once, for its summary and the whole message.
    // A listed message whose node cannot be read is given by its folder's
    // contents table row (Found::ItemList) when a table read so far has it.
    virtual std::unique_ptr<MessageNode> openMessage(NodeId message) const = 0;
    ItemSummary summary(NodeId message) const { return openMessage(message)->summary(); }
    mapi::Message readMessage(NodeId message) const { return openMessage(message)->read(); }
    // Rows of the message's attachment table (embedded messages included) and
    // of its recipient table, without reading the attachments.
    virtual std::uint32_t attachmentCount(NodeId message) const = 0;
    virtual std::uint32_t recipientCount(NodeId message) const = 0;

    // Problems tolerated while reading (CRC mismatches in lenient mode, rows
    // skipped); drained by the caller.
    virtual std::vector<std::string> takeWarnings() const = 0;
};

}  // namespace corvalis::pst
