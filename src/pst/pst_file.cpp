// The messaging layer of [MS-PST] 2.4 over the NDB and LTP layers.
#include "pst/pst_file.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "common/byte_reader.h"
#include "common/platform/paths.h"
#include "common/text.h"
#include "pst/ltp.h"
#include "pst/ndb.h"

namespace corvalis::pst {

using namespace corvalis::mapi;

namespace {

// Property tags used here ([MS-OXPROPS]).
constexpr std::uint32_t PR_IPM_SUBTREE_ENTRYID = 0x35E00102;
constexpr std::uint32_t PR_SUBFOLDERS = 0x360A000B;
constexpr std::uint32_t PR_CONTENT_COUNT = 0x36020003;        // [MS-OXPROPS] PidTagContentCount
constexpr std::uint32_t PR_ASSOC_CONTENT_COUNT = 0x36170003;  // PidTagAssociatedContentCount
constexpr std::uint32_t PR_HASATTACH = 0x0E1B000B;            // PidTagHasAttachments
constexpr std::uint32_t MSGFLAG_HASATTACH = 0x10;             // [MS-OXCMSG] 2.2.1.6 mfHasAttach
constexpr std::uint32_t MSGFLAG_ASSOCIATED = 0x40;            // mfFAI
constexpr std::uint32_t PR_SEARCH_KEY = 0x300B0102;           // PidTagSearchKey
constexpr std::uint16_t PID_DISPLAY_BCC = 0x0E02, PID_DISPLAY_CC = 0x0E03, PID_DISPLAY_TO = 0x0E04;
constexpr std::uint32_t PR_ATTACH_DATA_OBJ = 0x3701000D;
constexpr std::uint32_t PidTagNameidStreamGuid = 0x00020102;  // [MS-PST] 2.4.7.1
constexpr std::uint32_t PidTagNameidStreamEntry = 0x00030102;
constexpr std::uint32_t PidTagNameidStreamString = 0x00040102;

// [MS-PST] 2.4.3.2 EntryID: rgbFlags (4 bytes), uid (16), nid (4).
namespace entryid {
constexpr std::size_t nid = 20, cbSize = 24;
}
// [MS-PST] 2.4.7.1 NAMEID: dwPropertyID, N + wGuid, wPropIdx.
namespace nameid {
constexpr std::size_t dwPropertyID = 0, wGuid = 4, wPropIdx = 6, cbSize = 8;
}
constexpr std::size_t cbGuid = 16;       // [MS-PST] 2.4.7 a GUID stream entry
constexpr std::size_t cbNameLength = 4;  // [MS-PST] 2.4.7 a string stream name's length

constexpr int kMaxEmbeddingDepth = 32;
// The node ids given to messages found in freed blocks with no node entry:
// past any a store of fewer than 100 million nodes uses.
constexpr std::uint32_t kFirstFreedNid = 0xF0000004;
constexpr std::uint32_t kMaxMessageObjects = 100000;
// [MS-PST] 2.7.3.4.2 the IPM subtree ("Top of Personal Folders") a store is made with.
constexpr NodeId kIpmSubtreeNid = 0x8022;

// A message larger than kMaxMessageData: fails the whole message, not one attachment.
class TooLarge : public Error {
  public:
    using Error::Error;
};
constexpr std::uint32_t kDefaultCodepage = 1252;

// What the code-page detection reads of a store at most: the folders, the
// messages and the bytes of non-ASCII strings it gathers (values longer than
// kMaxSampleValue are left out: a long body says no more than its start).
constexpr std::size_t kSampleFolders = 4096;
constexpr std::size_t kSampleMessages = 256;
constexpr std::size_t kSampleBytes = 64 * 1024;
constexpr std::size_t kMaxSampleValue = 16 * 1024;

// What summary() and folder() need of a property context.
bool summaryTag(std::uint32_t t) {
    switch (propId(t)) {
        case pid::Subject:
        case pid::MessageClass:
        case pid::MessageDeliveryTime:
        case pid::ClientSubmitTime:
        case pid::CreationTime:
        case pid::LastModificationTime:
        case pid::MessageCodepage:
        case pid::InternetCodepage:
            return true;
        default:
            return false;
    }
}
bool folderTag(std::uint32_t t) {
    return propId(t) == pid::DisplayName || t == PR_SUBFOLDERS;
}
// What a folder says of its content.
bool folderCountTag(std::uint32_t t) {
    return t == PR_SUBFOLDERS || t == PR_CONTENT_COUNT || t == PR_ASSOC_CONTENT_COUNT;
}
// What tells one message from another among salvaged copies.
bool identityTag(std::uint32_t t) {
    return summaryTag(t) || t == PR_SEARCH_KEY || propId(t) == pid::MessageFlags;
}
// What the code-page detection reads of a message.
bool sampleTag(std::uint32_t t) {
    return propType(t) == PT_STRING8 || propId(t) == pid::MessageCodepage;
}

// The 8-bit bytes of a PT_STRING8 value (or of one element of a multi-valued
// one), without the trailing NULs some writers keep.
std::span<const std::uint8_t> string8Bytes(const std::vector<std::uint8_t>& v) {
    std::size_t n = v.size();
    while (n && v[n - 1] == 0) --n;
    return {v.data(), n};
}

// Calls f with the bytes of every 8-bit string among the properties.
template <class F>
void forEachString8(const std::vector<Property>& props, F&& f) {
    for (const auto& p : props) {
        if (p.type() == PT_STRING8) f(string8Bytes(p.value));
        if (p.type() == (PT_STRING8 | MV_FLAG))
            for (const auto& v : p.values) f(string8Bytes(v));
    }
}

std::optional<std::uint64_t> timeProp(const std::vector<Property>& props, std::uint16_t id) {
    const Property* p = findTag(props, tag(id, PT_SYSTIME));
    if (!p || p->value.size() < 8) return std::nullopt;
    return ByteReader(p->value).u64(0);
}

}  // namespace

std::string foundText(Found how) {
    switch (how) {
        case Found::Listed:
            return "listed by its folder";
        case Found::NodeIndex:
            return "found in the node index only";
        case Found::Orphan:
            return "found in the node index under a folder that no longer exists";
        case Found::UnusedSlot:
            return "found in an unused slot of a node index page (deleted)";
        case Found::FreeSpace:
            return "found in space the allocation map marks free (deleted)";
        case Found::ItemList:
            return "written from its folder's item list only (no body, recipients or "
                   "attachments)";
    }
    return {};
}

// Decodes a PT_UNICODE or PT_STRING8 value for display (trailing NULs dropped).
std::u16string decodeStringProperty(const Property& p, std::uint32_t codepage) {
    if (p.type() == PT_UNICODE) return fromUtf16le(withoutTrailingNuls(p.type(), p.value));
    if (p.type() == PT_STRING8)
        return decodeCodepage(withoutTrailingNuls(p.type(), p.value), codepage);
    return {};
}

namespace {

class PstFileImpl final : public PstFile {
  public:
    PstFileImpl(std::unique_ptr<ByteSource> source, Options options)
        : ndb_(std::move(source), options) {
        try {
            readMessageStore();
        } catch (const Error& ex) {
            if (!openWithoutMessageStore(ex)) throw;
        }
        try {
            loadNameMap();
        } catch (const std::exception& ex) {
            ndb_.warn(std::string("name-to-id map unreadable, named properties keep no names: ") +
                      ex.what());
        }
    }

    const std::string& path() const override { return ndb_.name(); }
    Format format() const override { return ndb_.format(); }
    Encoding encoding() const override { return ndb_.encoding(); }
    std::u16string displayName() const override {
        return storeName_ ? decodeInStoreCodepage(*storeName_) : fileStoreName_;
    }
    NodeId ipmSubtree() const override { return ipm_ ? ipm_ : NID_ROOT_FOLDER; }
    NodeId rootFolder() const override { return NID_ROOT_FOLDER; }
    std::vector<std::uint8_t> entryIdPrefix() const override { return idPrefix_; }
    std::uint32_t defaultCodepage() const override { return storeCodepage(); }
    CodepageOrigin defaultCodepageOrigin() const override {
        storeCodepage();
        return codepageOrigin_;
    }

    FolderInfo folder(NodeId nid) const override {
        return guard(nid, "folder", [&] {
            FolderInfo info = folderProperties(nid);
            try {
                info.contentCount = std::uint32_t(
                    tableRowIds(nidWithType(nid, nidtype::CONTENTS_TABLE), "contents table")
                        .size());
            } catch (const std::exception& ex) {
                ndb_.warn("folder " + hex(nid) +
                          ": contents table unreadable, 0 items counted: " + ex.what());
            }
            return info;
        });
    }

    // A folder whose properties cannot be read keeps its place in the tree
    // (its tables are read apart), named after its node.
    std::u16string folderName(NodeId nid) const override {
        return guard(nid, "folder", [&] {
            try {
                return folderProperties(nid).name;
            } catch (const Error& e) {
                warnOnce(nid, "folder " + hex(nid) + ": its name cannot be read, it is named " +
                                  "after its node: " + e.what());
                return fromUtf8("Folder " + hex(nid));
            }
        });
    }

    std::vector<NodeId> subfolders(NodeId nid) const override {
        return guard(nid, "folder", [&] { return folderSubfolders(nid); });
    }

    std::vector<NodeId> items(NodeId nid) const override {
        return guard(nid, "folder", [&] { return folderItems(nid); });
    }

    Found foundHow(NodeId nid) const override {
        const auto lock = keptLock();
        auto it = found_.find(nid);
        return it == found_.end() ? Found::Listed : it->second;
    }

    std::vector<NodeId> recoverable() const override {
        return guard(NID_ROOT_FOLDER, "store", [&] { return recoverDeleted(); });
    }

    std::unique_ptr<MessageNode> openMessage(NodeId nid) const override {
        return guard(nid, "message", [&]() -> std::unique_ptr<MessageNode> {
            try {
                return openNode(nid);
            } catch (const SourceError&) {
                throw;  // the whole file's failure
            } catch (const std::exception& ex) {
                // Its own node cannot be read: what its folder's item list
                // holds of it is what is left.
                std::optional<std::vector<Property>> row = listedRow(nid);
                if (!row) throw;
                const auto lock = keptLock();
                found_.insert_or_assign(nid, Found::ItemList);
                foundNotes_.insert_or_assign(
                    nid, std::string("its own data cannot be read: ") + ex.what());
                return std::make_unique<ListedMessage>(*this, nid, std::move(*row));
            }
        });
    }

    std::string foundNote(NodeId nid) const override {
        const auto lock = keptLock();
        auto it = foundNotes_.find(nid);
        return it == foundNotes_.end() ? std::string() : it->second;
    }

    std::uint32_t attachmentCount(NodeId nid) const override {
        return guard(nid, "message",
                     [&] { return subTableRows(nid, NID_ATTACHMENT_TABLE, "attachment table"); });
    }
    std::uint32_t recipientCount(NodeId nid) const override {
        return guard(nid, "message",
                     [&] { return subTableRows(nid, NID_RECIPIENT_TABLE, "recipient table"); });
    }

    std::vector<std::string> takeWarnings() const override { return ndb_.takeWarnings(); }

  private:
    std::unique_ptr<MessageNode> openNode(NodeId nid) const {
        NodeEntry e = messageEntry(nid);
        const std::string what = "message " + hex(nid);
        std::optional<NodeContext> ctx;
        try {
            ctx.emplace(ndb_, nid, e.bidData, e.bidSub, what);
        } catch (const Error& ex) {
            // Its subnode list cannot be read: what its own block holds
            // still can, without its recipients, attachments and large values.
            if (!e.bidSub) throw;
            ctx.emplace(ndb_, nid, e.bidData, 0, what);
            ndb_.warn(what + ": its subnode list is unreadable, its recipients, attachments " +
                      "and large values are left out: " + ex.what());
            e.bidSub = 0;
        }
        ctx->partial = true;
        return std::make_unique<OpenMessage>(*this, e, std::move(*ctx));
    }

    // A message's node, read once.
    class OpenMessage final : public MessageNode {
      public:
        OpenMessage(const PstFileImpl& file, const NodeEntry& e, NodeContext ctx)
            : file_(file), entry_(e), ctx_(std::move(ctx)) {}
        ItemSummary summary() const override {
            return file_.guard(entry_.nid, "message", [&] { return file_.summaryOf(ctx_); });
        }
        Message read() const override {
            return file_.guard(entry_.nid, "message", [&] {
                Budget budget;
                budget.path.push_back({entry_.bidData, entry_.bidSub});
                return file_.readMessageFrom(ctx_, 0, budget);
            });
        }

      private:
        const PstFileImpl& file_;
        NodeEntry entry_;
        NodeContext ctx_;
    };

    // A message whose own node cannot be read, given by what the row of its
    // folder's contents table ([MS-PST] 2.4.4.5) holds of it: its subject,
    // class, sender, display lists, times, flags and size; no body,
    // recipients or attachments.
    class ListedMessage final : public MessageNode {
      public:
        ListedMessage(const PstFileImpl& file, NodeId nid, std::vector<Property> props)
            : file_(file), nid_(nid), props_(std::move(props)) {}
        ItemSummary summary() const override { return file_.summaryOf(props_, nid_); }
        Message read() const override {
            Message m;
            m.props = props_;
            m.codepage =
                file_.messageCodepage(props_, [&](auto&& f) { forEachString8(props_, f); });
            return m;
        }

      private:
        const PstFileImpl& file_;
        NodeId nid_;
        std::vector<Property> props_;
    };

    // The contents table row of a message a table read so far lists, without
    // the named properties (the row's columns name none the map resolves
    // here); none when no such table lists it or its row cannot be read. The
    // rows of the last table read are kept: its other items are likely next.
    std::optional<std::vector<Property>> listedRow(NodeId nid) const {
        std::uint32_t table = 0;
        {
            const auto lock = keptLock();
            for (const auto& [t, ids] : keptRowIds_)
                if (nidType(t) == nidtype::CONTENTS_TABLE &&
                    std::find(ids.begin(), ids.end(), nid) != ids.end())
                    table = t;
        }
        if (!table) return std::nullopt;
        std::lock_guard<std::mutex> lock(rowsMutex_);
        if (rowsTable_ != table) {
            rows_.clear();
            rowsTable_ = table;
            try {
                const NodeEntry e = ndb_.node(table);
                const Table t(
                    NodeContext(ndb_, table, e.bidData, e.bidSub, "contents table " + hex(table)));
                for (std::size_t i = 0; i < t.rowCount(); ++i) {
                    std::vector<Property> props = t.rowProperties(i);
                    std::erase_if(props, [](const Property& p) { return p.id() >= 0x8000; });
                    rows_.emplace(t.rowId(i), std::move(props));
                }
            } catch (const std::exception&) {
                // Rows read before the failure are kept.
            }
        }
        auto it = rows_.find(nid);
        if (it == rows_.end() || it->second.empty()) return std::nullopt;
        return it->second;
    }

    // What the conversion needs of a message: only those properties are read.
    ItemSummary summaryOf(const NodeContext& ctx) const {
        return summaryOf(readPropertyContext(ctx, summaryTag), ctx.nid);
    }
    ItemSummary summaryOf(const std::vector<Property>& props, NodeId nid) const {
        const std::uint32_t cp =
            messageCodepage(props, [&](auto&& f) { forEachString8(props, f); });
        ItemSummary s;
        s.nid = nid;
        if (const Property* p = findId(props, pid::Subject)) {
            s.subject = decodeStringProperty(*p, cp);
            if (!s.subject.empty() && s.subject[0] == 0x01)
                s.subject.erase(0, std::min<std::size_t>(2, s.subject.size()));
        }
        if (const Property* p = findId(props, pid::MessageClass))
            s.messageClass = decodeStringProperty(*p, cp);
        s.deliveryTime = timeProp(props, pid::MessageDeliveryTime);
        s.submitTime = timeProp(props, pid::ClientSubmitTime);
        s.creationTime = timeProp(props, pid::CreationTime);
        s.lastModificationTime = timeProp(props, pid::LastModificationTime);
        return s;
    }

    // [MS-PST] 2.4.3 the message store: the store's name and the entry id of
    // its IPM subtree.
    void readMessageStore() {
        guard(NID_MESSAGE_STORE, "message store", [&] {
            const NodeEntry e = ndb_.node(NID_MESSAGE_STORE);
            NodeContext ctx(ndb_, e.nid, e.bidData, e.bidSub, "message store (node 0x21)");
            auto props = readPropertyContext(ctx);
            if (const Property* n = findId(props, pid::DisplayName)) storeName_ = *n;
            if (const Property* id = findTag(props, PR_IPM_SUBTREE_ENTRYID);
                id && id->value.size() >= entryid::cbSize) {
                ipm_ = ByteReader(id->value).u32(entryid::nid);
                idPrefix_.assign(id->value.begin(),
                                 id->value.begin() + std::ptrdiff_t(entryid::nid));
            }
            return 0;
        });
    }

    // The message store cannot be read: its folders still can. The store is
    // named after its file, and its IPM subtree is the folder node of the
    // well-known id under the root folder ([MS-PST] 2.7.3.4.2), else the
    // root folder itself (every folder is converted). False for a file whose
    // node index has no root folder either: no store.
    bool openWithoutMessageStore(const Error& ex) {
        std::vector<NodeId> top;
        try {
            top = index().children(NID_ROOT_FOLDER);
            if (top.empty() && !ndb_.findNode(NID_ROOT_FOLDER)) return false;
        } catch (const std::exception&) {
            return false;
        }
        const bool ipm = std::find(top.begin(), top.end(), kIpmSubtreeNid) != top.end();
        ipm_ = ipm ? kIpmSubtreeNid : NID_ROOT_FOLDER;
        std::string name = platform::baseName(ndb_.name());
        if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
        fileStoreName_ = fromUtf8(name);
        ndb_.warn(std::string("the message store cannot be read; the store is named after its ") +
                  "file and its folders are found through the node index, from " +
                  (ipm ? "the IPM subtree (folder " + hex(kIpmSubtreeNid) + ")"
                       : "the root folder (no IPM subtree found)") +
                  ": " + ex.what());
        return true;
    }

    // Runs f, turning any lower-layer failure into a pst::Error naming the node.
    template <class F>
    auto guard(NodeId nid, const char* what, F&& f) const -> decltype(f()) {
        try {
            return f();
        } catch (const Error&) {
            throw;
        } catch (const SourceError&) {
            throw;  // the whole file's failure, not this node's
        } catch (const std::bad_alloc&) {
            throw Error(ndb_.name() + ": " + what + " " + hex(nid) + ": out of memory",
                        {MessagingFault::Unreadable});
        } catch (const std::exception& ex) {
            throw Error(ndb_.name() + ": " + what + " " + hex(nid) + ": " + ex.what(),
                        {MessagingFault::Unreadable});
        }
    }

    // A folder's name and whether it has subfolders, from its property
    // context; a name that does not decode cleanly is reported once.
    FolderInfo folderProperties(NodeId nid) const {
        const NodeEntry e = ndb_.node(nid);
        NodeContext ctx(ndb_, nid, e.bidData, e.bidSub, "folder " + hex(nid));
        auto props = readPropertyContext(ctx, folderTag);
        FolderInfo info;
        info.nid = nid;
        if (const Property* n = findId(props, pid::DisplayName)) {
            info.name = decodeInStoreCodepage(*n);
            if (needsStoreCodepage(*n) && !decodesCleanly(string8Bytes(n->value), storeCodepage()))
                warnOnce(nid, "folder " + hex(nid) +
                                  ": its name does not decode cleanly in code page " +
                                  std::to_string(storeCodepage()) +
                                  "; U+FFFD stands for the undecodable bytes");
        }
        if (const Property* s = findTag(props, PR_SUBFOLDERS); s && !s->value.empty())
            info.hasSubfolders = s->value[0] != 0;
        return info;
    }

    // The code page of the strings that carry none (the store's and the
    // folders' names, messages without a usable code page of their own):
    // the caller's, else what a charset detector finds in the store's
    // non-ASCII 8-bit strings, else the locale's (as Windows falls back to
    // the system's ANSI code page), else Windows-1252. Decided once, on first use.
    std::uint32_t storeCodepage() const {
        std::call_once(codepageOnce_, [&] {
            decideStoreCodepage();
            codepageDecided_ = true;
        });
        return storeCodepage_;
    }

    // Deciding takes a sample of up to a few hundred messages, and ASCII
    // reads the same in every code page: it is done when a string first
    // needs it, which in a store whose names are ASCII and whose messages
    // carry their own code page is never.
    static bool needsStoreCodepage(const Property& p) {
        return p.type() == PT_STRING8 && !isAscii(string8Bytes(p.value));
    }
    std::u16string decodeInStoreCodepage(const Property& p) const {
        return decodeStringProperty(p, storeCodepageFor(needsStoreCodepage(p)));
    }
    // The store's code page for strings that may not need it: the decided
    // one, else (every string ASCII) the default, which reads them alike.
    std::uint32_t storeCodepageFor(bool needed) const {
        return needed || codepageDecided_ ? storeCodepage() : kDefaultCodepage;
    }

    void decideStoreCodepage() const {
        if (ndb_.options().codepage) {
            storeCodepage_ = ndb_.options().codepage;
            codepageOrigin_ = CodepageOrigin::Override;
            return;
        }
        const std::vector<std::vector<std::uint8_t>> sample = sampleStrings();
        if (!sample.empty()) {
            std::string joined;
            for (const auto& s : sample) {
                joined.append(s.begin(), s.end());
                joined.push_back('\n');
            }
            // A guess that leaves any gathered string undecodable is no answer.
            const std::uint32_t cp = detectCodepage(joined);
            if (cp && knownCodepage(cp) &&
                std::all_of(sample.begin(), sample.end(),
                            [&](const auto& s) { return decodesCleanly(s, cp); })) {
                storeCodepage_ = cp;
                codepageOrigin_ = CodepageOrigin::Detected;
                return;
            }
        }
        if (const std::uint32_t cp = localeCodepage(); cp && knownCodepage(cp)) {
            storeCodepage_ = cp;
            codepageOrigin_ = CodepageOrigin::Locale;
            return;
        }
        storeCodepage_ = kDefaultCodepage;
        codepageOrigin_ = CodepageOrigin::Default;
    }

    // The non-ASCII 8-bit strings that carry no code page: the store's name,
    // the folders' names (the whole tree, breadth first) and the strings of
    // messages without PR_MESSAGE_CODEPAGE, within the sample limits. What
    // cannot be read is passed over quietly; reading it for real reports it.
    std::vector<std::vector<std::uint8_t>> sampleStrings() const {
        const Ndb::Quiet quiet;
        std::vector<std::vector<std::uint8_t>> out;
        std::size_t total = 0;
        auto add = [&](std::span<const std::uint8_t> b) {
            if (b.size() > kMaxSampleValue || total >= kSampleBytes) return;
            if (std::all_of(b.begin(), b.end(), [](std::uint8_t c) { return c < 0x80; })) return;
            out.emplace_back(b.begin(), b.end());
            total += b.size();
        };
        if (storeName_) forEachString8({*storeName_}, add);
        std::vector<NodeId> queue{NID_ROOT_FOLDER};
        std::unordered_set<NodeId> seen{NID_ROOT_FOLDER};
        std::size_t messages = 0;
        for (std::size_t i = 0; i < queue.size() && i < kSampleFolders && total < kSampleBytes;
             ++i) {
            const NodeId nid = queue[i];
            try {
                const NodeEntry e = ndb_.node(nid);
                NodeContext ctx(ndb_, nid, e.bidData, e.bidSub, "folder " + hex(nid));
                forEachString8(readPropertyContext(ctx, folderTag), add);
            } catch (const std::exception&) {
            }
            try {
                for (NodeId item : tableRowIds(nidWithType(nid, nidtype::CONTENTS_TABLE),
                                               "contents table", true)) {
                    if (messages >= kSampleMessages || total >= kSampleBytes) break;
                    ++messages;
                    try {
                        const NodeEntry e = ndb_.node(item);
                        NodeContext ctx(ndb_, item, e.bidData, e.bidSub, "message " + hex(item));
                        auto props = readPropertyContext(ctx, sampleTag);
                        if (auto cp = longValue(props, pid::MessageCodepage); cp && *cp) continue;
                        forEachString8(props, add);
                    } catch (const std::exception&) {
                    }
                }
                for (NodeId sub : tableRowIds(nidWithType(nid, nidtype::HIERARCHY_TABLE),
                                              "hierarchy table", true))
                    if (seen.insert(sub).second) queue.push_back(sub);
            } catch (const std::exception&) {
            }
        }
        return out;
    }

    // A message's code page ([MS-OXCMSG] 2.2.1.51 PidTagMessageCodepage, 2.2.1.50
    // PidTagInternetCodepage): its own PR_MESSAGE_CODEPAGE when set; else
    // PR_INTERNET_CPID (its 8-bit Windows form) when every 8-bit string
    // `eachString8` gives (the message's properties, its recipients' and
    // attachments') decodes cleanly in it; else the store's.
    template <class EachString8>
    std::uint32_t messageCodepage(const std::vector<Property>& props,
                                  EachString8&& eachString8) const {
        if (auto cp = longValue(props, pid::MessageCodepage); cp && *cp && knownCodepage(*cp))
            return *cp;
        if (auto cpid = longValue(props, pid::InternetCodepage); cpid && *cpid) {
            const std::uint32_t cp = ansiCodepageOfInternetCpid(*cpid);
            bool clean = knownCodepage(cp);
            eachString8([&](auto b) { clean = clean && decodesCleanly(b, cp); });
            if (clean) return cp;
        }
        bool needed = false;
        eachString8([&](auto b) { needed = needed || !isAscii(b); });
        return storeCodepageFor(needed);
    }

    void warnOnce(NodeId nid, const std::string& what) const {
        std::lock_guard<std::mutex> lock(warnedMutex_);
        if (warnedFolders_.insert(nid).second) ndb_.warn(what);
    }

    // The row ids of a folder's table node; rows that cannot be read are skipped with a warning.
    // With `quiet`, skipped rows are not reported.
    // A run reads each folder's tables several times (the code-page sample,
    // the counting pass, the folder pass): the ids of a table read once are
    // kept for the file's later reads, up to kKeptRowIds ids in all. Only a
    // reporting read is kept, so a quiet one never hides a warning, and a
    // table that cannot be read is read (and fails) again each time.
    std::vector<NodeId> tableRowIds(std::uint32_t tableNid, const char* what,
                                    bool quiet = false) const {
        {
            const auto lock = keptLock();
            if (auto it = keptRowIds_.find(tableNid); it != keptRowIds_.end()) return it->second;
        }
        std::vector<NodeId> out = readRowIds(tableNid, what, quiet);
        if (!quiet) {
            const auto lock = keptLock();
            if (keptIds_ + out.size() <= kKeptRowIds && keptRowIds_.emplace(tableNid, out).second)
                keptIds_ += out.size();
        }
        return out;
    }
    std::unique_lock<std::mutex> keptLock() const {
        std::unique_lock<std::mutex> lock(keptMutex_, std::defer_lock);
        if (!ndb_.options().oneCaller) lock.lock();
        return lock;
    }

    std::vector<NodeId> readRowIds(std::uint32_t tableNid, const char* what, bool quiet) const {
        std::vector<NodeId> out;
        auto e = ndb_.findNode(tableNid);
        // Folders without such a table (search folders, some system folders);
        // listedRowIds tells them from a table that went missing.
        if (!e) return out;
        Table t(NodeContext(ndb_, tableNid, e->bidData, e->bidSub,
                            std::string(what) + " " + hex(tableNid)));
        out.reserve(t.rowCount());
        for (std::size_t i = 0; i < t.rowCount(); ++i) {
            try {
                out.push_back(t.rowId(i));
            } catch (const std::exception& ex) {
                if (!quiet)
                    ndb_.warn(std::string(what) + " " + hex(tableNid) + ": row " +
                              std::to_string(i) + " skipped: " + ex.what());
            }
        }
        return out;
    }

    // A folder table's row ids, none when its node is not in the node B-tree,
    // or why it cannot be read (a failure of the whole file goes on up).
    struct Listed {
        std::optional<std::vector<NodeId>> rows;
        std::string unreadable;
    };
    Listed listedRowIds(std::uint32_t tableNid, const char* what) const {
        Listed out;
        try {
            if (ndb_.findNode(tableNid)) out.rows = tableRowIds(tableNid, what);
        } catch (const SourceError&) {
            throw;
        } catch (const std::exception& ex) {
            out.unreadable = ex.what();
        }
        return out;
    }

    // What a folder says of itself ([MS-OXCFXICS] folder properties
    // PidTagContentCount, PidTagAssociatedContentCount, PidTagSubfolders);
    // none of them when its property context cannot be read.
    struct FolderSays {
        std::optional<std::uint32_t> items, associated;
        std::optional<bool> subfolders;
    };
    FolderSays folderSays(NodeId nid) const {
        FolderSays says;
        try {
            const NodeEntry e = ndb_.node(nid);
            NodeContext ctx(ndb_, nid, e.bidData, e.bidSub, "folder " + hex(nid));
            const auto props = readPropertyContext(ctx, folderCountTag);
            says.items = longValue(props, propId(PR_CONTENT_COUNT));
            says.associated = longValue(props, propId(PR_ASSOC_CONTENT_COUNT));
            if (const Property* p = findTag(props, PR_SUBFOLDERS); p && !p->value.empty())
                says.subfolders = p->value[0] != 0;
        } catch (const SourceError&) {
            throw;
        } catch (const std::exception&) {
            // Told by the reads of the folder's name and tables.
        }
        return says;
    }

    // [MS-PST] 2.4.4.4 contents table, 2.4.4.5 associated contents table,
    // checked against the folder's counts; the message nodes the node B-tree
    // puts under the folder that neither table lists come after the listed ones.
    std::vector<NodeId> folderItems(NodeId nid) const {
        const std::string folder = "folder " + hex(nid);
        const Listed listed =
            listedRowIds(nidWithType(nid, nidtype::CONTENTS_TABLE), "contents table");
        // Search folders ([MS-PST] 2.4.8) keep other tables and other counts.
        if (nidType(nid) == nidtype::SEARCH_FOLDER) {
            if (!listed.unreadable.empty()) throw Error(listed.unreadable);
            return listed.rows.value_or(std::vector<NodeId>{});
        }
        const FolderSays says = folderSays(nid);
        const Listed associated = listedRowIds(nidWithType(nid, nidtype::ASSOC_CONTENTS_TABLE),
                                               "associated contents table");
        if (listed.rows && says.items && *says.items != listed.rows->size())
            ndb_.warn(folder + ": it says it holds " + std::to_string(*says.items) +
                      " items, its contents table lists " + std::to_string(listed.rows->size()));
        // Some writers leave the associated contents table empty while the
        // count still holds what it had: only a table gone is told.
        if (!associated.rows && associated.unreadable.empty() && says.associated.value_or(0))
            ndb_.warn(folder + ": it says it holds " + std::to_string(*says.associated) +
                      " associated items, but its associated contents table " +
                      hex(nidWithType(nid, nidtype::ASSOC_CONTENTS_TABLE)) +
                      " is not in the node B-tree");
        if (!associated.unreadable.empty())
            ndb_.warn(folder + ": associated contents table unreadable: " + associated.unreadable);

        std::vector<NodeId> out = listed.rows.value_or(std::vector<NodeId>{});
        std::unordered_set<NodeId> known(out.begin(), out.end());
        if (associated.rows) known.insert(associated.rows->begin(), associated.rows->end());
        std::vector<NodeId> unlisted;
        for (NodeId child : index().children(nid))
            if (nidType(child) == nidtype::NORMAL_MESSAGE && known.insert(child).second)
                unlisted.push_back(child);

        const std::string table =
            "contents table " + hex(nidWithType(nid, nidtype::CONTENTS_TABLE));
        if (!listed.unreadable.empty()) {
            if (unlisted.empty()) throw Error(listed.unreadable);
            ndb_.warn(folder + ": " + table + " unreadable, its items are taken from the node " +
                      "index: " + listed.unreadable);
        } else if (!listed.rows && (says.items.value_or(0) || !unlisted.empty())) {
            const std::string said =
                says.items ? "the folder says it holds " + std::to_string(*says.items) + " items"
                           : "the node index holds " + std::to_string(unlisted.size());
            if (unlisted.empty())
                throw Error(ndb_.name() + ": " + folder + ": " + table +
                                " is not in the node B-tree; " + said,
                            {NdbFault::NodeMissing, std::nullopt,
                             nidWithType(nid, nidtype::CONTENTS_TABLE)});
            ndb_.warn(folder + ": " + table + " is not in the node B-tree (" + said +
                      "); its items are taken from the node index");
        }
        if (!unlisted.empty()) {
            const auto lock = keptLock();
            for (NodeId m : unlisted) found_.emplace(m, Found::NodeIndex);
        }
        out.insert(out.end(), unlisted.begin(), unlisted.end());
        return out;
    }

    // [MS-PST] 2.4.4.3 hierarchy table, checked against PidTagSubfolders; one
    // that is missing or unreadable is rebuilt from the folder nodes the node
    // B-tree puts under the folder.
    std::vector<NodeId> folderSubfolders(NodeId nid) const {
        const std::uint32_t tableNid = nidWithType(nid, nidtype::HIERARCHY_TABLE);
        const Listed listed = listedRowIds(tableNid, "hierarchy table");
        const std::string folder = "folder " + hex(nid);
        std::vector<NodeId> rebuilt;
        for (NodeId child : index().children(nid))
            if (child != nid && nidType(child) == nidtype::NORMAL_FOLDER) rebuilt.push_back(child);
        if (listed.rows) {
            // A folder node under this one that the table does not list (its
            // row damaged) comes after the listed ones.
            std::vector<NodeId> out = *listed.rows;
            for (NodeId child : rebuilt)
                if (std::find(out.begin(), out.end(), child) == out.end()) {
                    ndb_.warn(folder + ": subfolder " + hex(child) +
                              " is not in its hierarchy table; it is taken from the node index");
                    out.push_back(child);
                }
            return out;
        }
        if (!listed.unreadable.empty()) {
            if (rebuilt.empty()) throw Error(listed.unreadable);
            ndb_.warn(folder + ": hierarchy table unreadable, its " +
                      std::to_string(rebuilt.size()) +
                      " subfolders are taken from the node index: " + listed.unreadable);
            return rebuilt;
        }
        const bool says =
            nidType(nid) != nidtype::SEARCH_FOLDER && folderSays(nid).subfolders.value_or(false);
        if (rebuilt.empty() && says)
            throw Error(ndb_.name() + ": " + folder + ": hierarchy table " + hex(tableNid) +
                            " is not in the node B-tree; the folder says it has subfolders",
                        {NdbFault::NodeMissing, std::nullopt, tableNid});
        if (!rebuilt.empty())
            ndb_.warn(folder + ": hierarchy table " + hex(tableNid) +
                      " is not in the node B-tree; its " + std::to_string(rebuilt.size()) +
                      " subfolders are taken from the node index");
        return rebuilt;
    }

    // The node B-tree by parent ([MS-PST] 2.2.2.7.7.4 NBTENTRY.nidParent):
    // the folder and normal message nodes, {parent, nid} sorted, 8 bytes
    // each; read
    // whole once, on first use.
    class NodeIndex {
      public:
        std::vector<NodeId> children(NodeId parent) const {
            std::vector<NodeId> out;
            auto it = std::lower_bound(byParent_.begin(), byParent_.end(),
                                       std::pair<NodeId, NodeId>{parent, 0});
            for (; it != byParent_.end() && it->first == parent; ++it) out.push_back(it->second);
            return out;
        }
        const std::vector<std::pair<NodeId, NodeId>>& all() const { return byParent_; }
        void build(const Ndb& ndb) {
            ndb.forEachNode(false, [&](const NodeEntry& e, bool) {
                switch (nidType(e.nid)) {
                    case nidtype::NORMAL_FOLDER:
                    case nidtype::SEARCH_FOLDER:
                    case nidtype::NORMAL_MESSAGE:
                        byParent_.push_back({e.nidParent, e.nid});
                        break;
                    default:
                        break;
                }
            });
            std::sort(byParent_.begin(), byParent_.end());
            byParent_.erase(std::unique(byParent_.begin(), byParent_.end()), byParent_.end());
            byParent_.shrink_to_fit();
        }

      private:
        std::vector<std::pair<NodeId, NodeId>> byParent_;
    };
    const NodeIndex& index() const {
        std::call_once(indexOnce_, [&] {
            try {
                index_.build(ndb_);
            } catch (const SourceError&) {
                // The file can no longer be read: the reads that follow say so.
            }
        });
        return index_;
    }

    // Messages no folder of the tree gives, in three kinds: message nodes
    // under a parent that is not a folder node ([MS-PST] 2.2.2.7.7.4
    // NBTENTRY.nidParent); NBTENTRY records left in the slots past cEnt of
    // the node B-tree's leaf pages (2.2.2.7.7.1) for nodes it no longer has;
    // (and in leaf pages found in free space); and message property contexts
    // (2.3.3, PidTagMessageClass set, not associated) in freed blocks that no
    // such entry names. The blocks of the last two are found in free space
    // (Ndb::findFreedBlocks). An older copy of a live message is left out.
    std::vector<NodeId> recoverDeleted() const {
        const auto& all = index().all();
        std::unordered_set<NodeId> folders, live;
        for (const auto& [parent, nid] : all)
            (nidType(nid) == nidtype::NORMAL_MESSAGE ? live : folders).insert(nid);
        std::vector<std::pair<NodeId, Found>> out;
        for (const auto& [parent, nid] : all)
            if (nidType(nid) == nidtype::NORMAL_MESSAGE && !folders.count(parent))
                out.push_back({nid, Found::Orphan});

        const std::vector<std::uint64_t> freed = ndb_.findFreedBlocks();
        FoundEntries found;
        std::unordered_set<std::uint64_t> named;  // data blocks a found entry names
        findInUnusedSlots(live, found, named);
        findInFreeSpace(freed, live, named, found);

        // An older copy of a live message, or a second copy of one found, is
        // not written again.
        std::set<std::string> seen;
        if (!found.empty()) seen = liveCopyKeys(live);
        std::vector<std::pair<NodeEntry, Found>> kept;
        for (const auto& [nid, f] : found) kept.push_back(f);
        std::sort(kept.begin(), kept.end(),
                  [](const auto& a, const auto& b) { return a.first.nid < b.first.nid; });
        std::vector<NodeId> nids;
        for (const auto& [e, how] : kept) {
            bool fresh = true;
            try {
                const Ndb::Quiet quiet;
                const auto keys = copyKeys(e);
                fresh = std::none_of(keys.begin(), keys.end(),
                                     [&](const std::string& k) { return seen.count(k); });
                seen.insert(keys.begin(), keys.end());
            } catch (const SourceError&) {
                throw;
            } catch (const std::exception&) {
            }
            if (fresh) out.push_back({e.nid, how});
        }
        const auto lock = keptLock();
        for (const auto& [e, how] : kept) salvaged_.emplace(e.nid, e);
        for (const auto& [nid, how] : out) {
            found_.emplace(nid, how);
            nids.push_back(nid);
        }
        return nids;
    }

    // Messages found by recoverDeleted, by node id, and how.
    using FoundEntries = std::unordered_map<NodeId, std::pair<NodeEntry, Found>>;

    // Message entries no longer in the node B-tree's live slots (and in
    // freed pages of it) whose data block is still there; `named` gets the
    // data blocks they name.
    void findInUnusedSlots(const std::unordered_set<NodeId>& live, FoundEntries& found,
                           std::unordered_set<std::uint64_t>& named) const {
        auto take = [&](const NodeEntry& e) {
            if (nidType(e.nid) != nidtype::NORMAL_MESSAGE || e.bidData == 0 || live.count(e.nid) ||
                found.count(e.nid))
                return;
            NodeEntry kept = e;
            try {
                if (!ndb_.findBlock(e.bidData)) return;
                // Its subnodes gone: what its properties hold inline is still there.
                if (e.bidSub && !ndb_.findBlock(e.bidSub)) kept.bidSub = 0;
            } catch (const Error&) {
                return;
            }
            found.emplace(e.nid, std::pair{kept, Found::UnusedSlot});
            named.insert(e.bidData & ~std::uint64_t(1));
        };
        ndb_.forEachNode(true, [&](const NodeEntry& e, bool isLive) {
            if (!isLive) take(e);
        });
        ndb_.forEachFreedNode([&](const NodeEntry& e) { take(e); });
    }

    // The blocks of `freed` that hold a message's property context and that
    // no found entry names, each given a node id no node has.
    void findInFreeSpace(const std::vector<std::uint64_t>& freed,
                         const std::unordered_set<NodeId>& live,
                         const std::unordered_set<std::uint64_t>& named,
                         FoundEntries& found) const {
        NodeId next = kFirstFreedNid;
        for (std::uint64_t bid : freed) {
            if (named.count(bid & ~std::uint64_t(1))) continue;
            try {
                NodeContext ctx(ndb_, next, bid, 0, "block " + hex(bid));
                if (ctx.heap.clientSig() != bTypePC) continue;
                const auto props = readPropertyContext(ctx, identityTag);
                // Associated (hidden) messages are not converted from the tree either.
                if (!findId(props, pid::MessageClass) ||
                    longValue(props, pid::MessageFlags).value_or(0) & MSGFLAG_ASSOCIATED)
                    continue;
            } catch (const SourceError&) {
                throw;
            } catch (const std::exception&) {
                continue;
            }
            while (live.count(next) || found.count(next)) next += 0x20;
            found.emplace(next, std::pair{NodeEntry{next, bid, 0, 0}, Found::FreeSpace});
            next += 0x20;
        }
    }

    // What tells two copies of a message apart from two messages: the same
    // search key ([MS-OXCMSG] 2.2.1.9 PidTagSearchKey), or the same class and
    // subject with one of the same times (a draft sent later keeps its
    // creation time).
    std::vector<std::string> copyKeys(const NodeEntry& e) const {
        NodeContext ctx(ndb_, e.nid, e.bidData, e.bidSub, "message " + hex(e.nid));
        ctx.partial = true;
        const auto props = readPropertyContext(ctx, identityTag);
        auto raw = [&](std::uint32_t t) {
            const Property* p = findTag(props, t);
            return p ? std::string(p->value.begin(), p->value.end()) : std::string();
        };
        std::vector<std::string> keys;
        if (const std::string k = raw(PR_SEARCH_KEY); !k.empty()) keys.push_back("K" + k);
        const std::string what =
            raw(tag(pid::MessageClass, PT_UNICODE)) + raw(tag(pid::MessageClass, PT_STRING8)) +
            '\0' + raw(tag(pid::Subject, PT_UNICODE)) + raw(tag(pid::Subject, PT_STRING8)) + '\0';
        for (std::uint16_t id :
             {pid::CreationTime, pid::MessageDeliveryTime, pid::ClientSubmitTime})
            if (const std::string t = raw(tag(id, PT_SYSTIME)); !t.empty())
                keys.push_back(std::to_string(id) + what + t);
        return keys;
    }

    // The copy keys of every live message (those that can be read).
    std::set<std::string> liveCopyKeys(const std::unordered_set<NodeId>& live) const {
        std::set<std::string> seen;
        const Ndb::Quiet quiet;
        for (NodeId nid : live) {
            try {
                for (auto& k : copyKeys(ndb_.node(nid))) seen.insert(std::move(k));
            } catch (const SourceError&) {
                throw;
            } catch (const std::exception&) {
            }
        }
        return seen;
    }

    // A message's node entry: the node B-tree's, or one salvage found.
    NodeEntry messageEntry(NodeId nid) const {
        {
            const auto lock = keptLock();
            if (auto it = salvaged_.find(nid); it != salvaged_.end()) return it->second;
        }
        return ndb_.node(nid);
    }

    std::uint32_t subTableRows(NodeId nid, std::uint32_t sub, const char* what) const {
        const NodeEntry e = ndb_.node(nid);
        auto subs = ndb_.readSubnodes(e.bidSub);
        auto it = std::find_if(subs.begin(), subs.end(),
                               [&](const SubnodeEntry& s) { return s.nid == sub; });
        if (it == subs.end()) return 0;
        Table t(
            NodeContext(ndb_, sub, it->bidData, it->bidSub, "message " + hex(nid) + " " + what));
        return std::uint32_t(t.rowCount());
    }

    void nameProperties(std::vector<Property>& props) const {
        for (auto& p : props) {
            if (p.id() < 0x8000) continue;
            const std::size_t index = p.id() - 0x8000u;
            if (index < names_.size() && names_[index]) p.name = *names_[index];
        }
    }

    // What one readMessage may still spend, and the embedded messages being read.
    struct Budget {
        std::uint64_t bytes = kMaxMessageData;
        std::uint32_t objects = kMaxMessageObjects;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> path;  // {bidData, bidSub}
    };

    // Charges one object (message, recipient or attachment) and its value bytes
    // against the message's budget, so a hostile file can make one message take
    // neither unbounded memory nor unbounded time.
    static void charge(const NodeContext& ctx, const std::vector<Property>& props, Budget& budget) {
        std::uint64_t n = 0;
        for (const auto& p : props) {
            n += p.value.size() + 16;
            for (const auto& v : p.values) n += v.size() + 16;
        }
        if (n > budget.bytes || budget.objects == 0)
            throw TooLarge(ctx.ndb->name() + ": " + ctx.what + ": message exceeds " +
                               std::to_string(kMaxMessageData) + " bytes or " +
                               std::to_string(kMaxMessageObjects) +
                               " recipients, attachments and embedded messages; reading stopped",
                           {MessagingFault::MessageTooLarge});
        budget.bytes -= n;
        --budget.objects;
    }

    // Called in a handler: a part of a message that cannot be read is left
    // out and told, unless the failure is the whole message's (too large)
    // or the whole file's (it can no longer be read): those go on up.
    void leaveOut(const std::string& what) const {
        try {
            throw;
        } catch (const TooLarge&) {
            throw;
        } catch (const SourceError&) {
            throw;
        } catch (const std::exception& ex) {
            ndb_.warn(what + ": " + ex.what());
        }
    }

    Message readMessageFrom(const NodeContext& ctx, int depth, Budget& budget) const {
        if (depth > kMaxEmbeddingDepth)
            ctx.fail({MessagingFault::EmbeddingDepth}, "embedded messages nested deeper than " +
                                                           std::to_string(kMaxEmbeddingDepth) +
                                                           " levels");
        Message m;
        m.props = readPropertyContext(ctx);
        resolveObjects(ctx, m.props);
        charge(ctx, m.props, budget);
        nameProperties(m.props);

        const SubnodeEntry* rt = ctx.findSubnode(NID_RECIPIENT_TABLE);
        if (rt) {
            try {
                Table t(NodeContext(ndb_, rt->nid, rt->bidData, rt->bidSub,
                                    ctx.what + " recipient table"));
                // No more than the budget lets in (a damaged table may claim millions).
                m.recipients.reserve(std::min<std::size_t>(t.rowCount(), budget.objects));
                for (std::size_t i = 0; i < t.rowCount(); ++i) {
                    try {
                        Recipient r;
                        r.props = t.rowProperties(i);
                        charge(ctx, r.props, budget);
                        nameProperties(r.props);
                        m.recipients.push_back(std::move(r));
                    } catch (const std::exception&) {
                        leaveOut(ctx.what + ": recipient " + std::to_string(i) + " skipped");
                    }
                }
            } catch (const std::exception&) {
                leaveOut(ctx.what + ": recipient table unreadable");
            }
        }

        const SubnodeEntry* at = ctx.findSubnode(NID_ATTACHMENT_TABLE);
        if (at) {
            std::optional<Table> t;
            try {
                t.emplace(NodeContext(ndb_, at->nid, at->bidData, at->bidSub,
                                      ctx.what + " attachment table"));
            } catch (const std::exception&) {
                leaveOut(ctx.what + ": attachment table unreadable");
            }
            if (t) m.attachments.reserve(std::min<std::size_t>(t->rowCount(), budget.objects));
            for (std::size_t i = 0; t && i < t->rowCount(); ++i) {
                try {
                    m.attachments.push_back(readAttachment(ctx, t->rowId(i), depth, budget));
                } catch (const std::exception&) {
                    leaveOut(ctx.what + ": attachment " + std::to_string(i) + " skipped");
                }
            }
        }
        checkMessage(ctx, m, rt != nullptr, at != nullptr);
        decideCodepage(ctx, m);
        return m;
    }

    // What a message says of its recipients and attachments ([MS-OXCMSG]
    // 2.2.1.7-9 PidTagDisplayTo/Cc/Bcc, 2.2.1.2 PidTagHasAttachments, 2.2.1.6
    // PidTagMessageFlags mfHasAttach) against what its tables ([MS-PST] 2.4.5,
    // 2.4.6) gave; a contradiction is told as a part left out.
    void checkMessage(const NodeContext& ctx, const Message& m, bool recipientTable,
                      bool attachmentTable) const {
        static constexpr struct {
            std::uint16_t id;
            std::uint32_t type;  // PidTagRecipientType: MAPI_TO, MAPI_CC, MAPI_BCC
            const char* name;
        } kDisplay[] = {{PID_DISPLAY_TO, 1, "display-to"},
                        {PID_DISPLAY_CC, 2, "display-cc"},
                        {PID_DISPLAY_BCC, 3, "display-bcc"}};
        for (const auto& d : kDisplay) {
            const Property* p = findId(m.props, d.id);
            if (!p || std::all_of(p->value.begin(), p->value.end(),
                                  [](std::uint8_t b) { return b == 0 || b == ' ' || b == ';'; }))
                continue;
            if (std::any_of(m.recipients.begin(), m.recipients.end(), [&](const Recipient& r) {
                    const auto t = longValue(r.props, pid::RecipientType);
                    return t && (*t & 0xFF) == d.type;
                }))
                continue;
            ndb_.warn(ctx.what + ": its " + d.name + " names recipients, but " +
                      (recipientTable ? std::string("its recipient table holds none of them")
                                      : "its recipient table (subnode " + hex(NID_RECIPIENT_TABLE) +
                                            ") is not in its subnode list"));
        }
        const Property* has = findTag(m.props, PR_HASATTACH);
        const bool saysAttachments =
            has && !has->value.empty()
                ? has->value[0] != 0
                : (longValue(m.props, pid::MessageFlags).value_or(0) & MSGFLAG_HASATTACH) != 0;
        if (saysAttachments && !attachmentTable)
            ndb_.warn(ctx.what +
                      ": it says it has attachments, but its attachment table (subnode " +
                      hex(NID_ATTACHMENT_TABLE) + ") is not in its subnode list");
    }

    // Sets the message's code page from its own strings and those of its
    // recipients and attachments, and reports the strings that still do not
    // decode cleanly (they keep U+FFFD where their bytes were).
    void decideCodepage(const NodeContext& ctx, Message& m) const {
        auto eachString8 = [&](auto&& f) {
            forEachString8(m.props, f);
            for (const auto& r : m.recipients) forEachString8(r.props, f);
            for (const auto& a : m.attachments) forEachString8(a.props, f);
        };
        m.codepage = messageCodepage(m.props, eachString8);
        std::size_t bad = 0;
        eachString8([&](auto b) { bad += decodesCleanly(b, m.codepage) ? 0 : 1; });
        if (bad)
            ndb_.warn(ctx.what + ": " + std::to_string(bad) +
                      (bad == 1 ? " string does" : " strings do") +
                      " not decode cleanly in code page " + std::to_string(m.codepage) +
                      "; U+FFFD stands for the undecodable bytes");
    }

    Attachment readAttachment(const NodeContext& msg, std::uint32_t attNid, int depth,
                              Budget& budget) const {
        const SubnodeEntry* s = msg.findSubnode(attNid);
        if (!s)
            msg.fail({MessagingFault::Subnode},
                     "attachment subnode " + hex(attNid) + " is missing");
        NodeContext ctx(ndb_, attNid, s->bidData, s->bidSub,
                        msg.what + " attachment " + hex(attNid));
        ctx.partial = true;
        Attachment a;
        a.props = readPropertyContext(ctx);
        const auto method = longValue(a.props, pid::AttachMethod);
        auto obj = std::find_if(a.props.begin(), a.props.end(),
                                [](const Property& p) { return p.tag == PR_ATTACH_DATA_OBJ; });
        if (method && *method == ATTACH_EMBEDDED_MSG && obj != a.props.end()) {
            // [MS-PST] 2.3.3.5: a PtypObject value is {nid, ulSize}; the nid is a subnode.
            if (obj->value.size() < 4)
                ctx.fail({MessagingFault::AttachDataObject},
                         "PR_ATTACH_DATA_OBJ reference truncated");
            const std::uint32_t sub = ByteReader(obj->value).u32(0);
            const SubnodeEntry* es = ctx.findSubnode(sub);
            if (!es)
                ctx.fail({MessagingFault::Subnode},
                         "embedded message subnode " + hex(sub) + " is missing");
            const std::pair<std::uint64_t, std::uint64_t> key{es->bidData, es->bidSub};
            if (std::find(budget.path.begin(), budget.path.end(), key) != budget.path.end())
                ctx.fail({MessagingFault::EmbeddingCycle},
                         "embedded message " + hex(sub) + " contains itself (cycle)");
            NodeContext ectx(ndb_, sub, es->bidData, es->bidSub,
                             ctx.what + " embedded message " + hex(sub));
            ectx.partial = true;
            a.props.erase(obj);
            charge(ctx, a.props, budget);
            struct OnPath {
                Budget& b;
                ~OnPath() { b.path.pop_back(); }
            } onPath{budget};
            budget.path.push_back(key);
            a.embedded = std::make_unique<Message>(readMessageFrom(ectx, depth + 1, budget));
        } else {
            resolveObjects(ctx, a.props);
            charge(ctx, a.props, budget);
            // PidTagAttachSize ([MS-OXCMSG] 2.2.2.5) counts every property of
            // the attachment, so its data can be no larger.
            const auto size = longValue(a.props, pid::AttachSize);
            const Property* data = findTag(a.props, tag(pid::AttachDataBinary, PT_BINARY));
            if (size && data && data->value.size() > *size)
                ndb_.warn(ctx.what + ": it says it is " + std::to_string(*size) +
                          " bytes, but its data holds " + std::to_string(data->value.size()));
        }
        nameProperties(a.props);
        return a;
    }

    // PT_OBJECT values other than embedded messages: the bytes of the subnode they name.
    void resolveObjects(const NodeContext& ctx, std::vector<Property>& props) const {
        for (auto& p : props) {
            if (p.type() != PT_OBJECT) continue;
            if (p.value.size() < 4) continue;
            const std::uint32_t sub = ByteReader(p.value).u32(0);
            const SubnodeEntry* s = ctx.findSubnode(sub);
            if (!s)
                ctx.fail({MessagingFault::Subnode},
                         "object property " + hex(p.tag) + " names missing subnode " + hex(sub));
            p.value = ndb_.readData(s->bidData);
        }
    }

    void loadNameMap() {
        auto e = ndb_.findNode(NID_NAME_TO_ID_MAP);
        if (!e) return;
        NodeContext ctx(ndb_, NID_NAME_TO_ID_MAP, e->bidData, e->bidSub,
                        "name-to-id map (node 0x61)");
        auto props = readPropertyContext(ctx);
        const Property* guids = findTag(props, PidTagNameidStreamGuid);
        const Property* entries = findTag(props, PidTagNameidStreamEntry);
        const Property* strings = findTag(props, PidTagNameidStreamString);
        if (!entries) return;
        ByteReader er(entries->value);
        ByteReader gr(guids ? std::span<const std::uint8_t>(guids->value)
                            : std::span<const std::uint8_t>());
        ByteReader sr(strings ? std::span<const std::uint8_t>(strings->value)
                              : std::span<const std::uint8_t>());
        for (std::size_t off = 0; off + nameid::cbSize <= er.size(); off += nameid::cbSize) {
            const std::uint32_t dwPropertyID = er.u32(off + nameid::dwPropertyID);
            const std::uint16_t guidField = er.u16(off + nameid::wGuid);
            const std::uint16_t propIdx = er.u16(off + nameid::wPropIdx);
            const bool isString = guidField & 1;
            const std::uint16_t wGuid = guidField >> 1;
            PropertyName n;
            if (wGuid == 1)
                n.guid = kPsMapi;
            else if (wGuid == 2)
                n.guid = kPsPublicStrings;
            else if (wGuid >= 3) {
                const std::size_t go = std::size_t(wGuid - 3) * cbGuid;
                if (!gr.has(go, cbGuid)) {
                    ndb_.warn("name-to-id map: entry " + std::to_string(off / nameid::cbSize) +
                              " names GUID " + std::to_string(wGuid) + " beyond the GUID stream");
                    continue;
                }
                auto g = gr.bytes(go, cbGuid);
                std::copy(g.begin(), g.end(), n.guid.begin());
            }
            n.isString = isString;
            if (isString) {
                if (!sr.has(dwPropertyID, cbNameLength) ||
                    !sr.has(std::size_t(dwPropertyID) + cbNameLength, sr.u32(dwPropertyID))) {
                    ndb_.warn("name-to-id map: entry " + std::to_string(off / nameid::cbSize) +
                              " string offset " + hex(dwPropertyID) + " out of range");
                    continue;
                }
                n.name = fromUtf16le(
                    sr.bytes(std::size_t(dwPropertyID) + cbNameLength, sr.u32(dwPropertyID)));
            } else {
                n.lid = dwPropertyID;
            }
            if (0x8000u + propIdx > 0xFFFF) continue;
            if (propIdx >= names_.size()) names_.resize(propIdx + 1);
            if (!names_[propIdx]) names_[propIdx] = std::move(n);  // the first entry of an id holds
        }
    }

    Ndb ndb_;
    std::optional<Property> storeName_;   // PR_DISPLAY_NAME of the store, as stored
    std::u16string fileStoreName_;        // the file's name, when the store cannot be read
    std::vector<std::uint8_t> idPrefix_;  // the IPM subtree entry id before its node id
    mutable std::once_flag codepageOnce_;
    mutable std::atomic<bool> codepageDecided_{false};
    mutable std::uint32_t storeCodepage_ = kDefaultCodepage;
    mutable CodepageOrigin codepageOrigin_ = CodepageOrigin::Default;
    mutable std::mutex warnedMutex_;
    mutable std::unordered_set<NodeId> warnedFolders_;
    // Table row ids already read (tableRowIds): 4 MiB of ids at most.
    static constexpr std::size_t kKeptRowIds = std::size_t(1) << 20;
    mutable std::mutex keptMutex_;
    mutable std::unordered_map<std::uint32_t, std::vector<NodeId>> keptRowIds_;
    mutable std::size_t keptIds_ = 0;
    mutable std::once_flag indexOnce_;
    mutable NodeIndex index_;
    // Messages not listed by their folder (under keptMutex_): how each was
    // found, and the node entries of those no longer in the node B-tree.
    mutable std::unordered_map<NodeId, Found> found_;
    mutable std::unordered_map<NodeId, NodeEntry> salvaged_;
    // Why each message written from its folder's item list only was (under keptMutex_).
    mutable std::unordered_map<NodeId, std::string> foundNotes_;
    // The rows of the last contents table listedRow read, by row id.
    mutable std::mutex rowsMutex_;
    mutable std::uint32_t rowsTable_ = 0;
    mutable std::unordered_map<NodeId, std::vector<Property>> rows_;
    NodeId ipm_ = 0;
    // The name of each named-property id, at the id less 0x8000.
    std::vector<std::optional<PropertyName>> names_;
};

}  // namespace

std::unique_ptr<PstFile> PstFile::open(std::unique_ptr<ByteSource> source, Options options) {
    const std::string name = source ? source->name() : std::string("<null>");
    if (!source) throw Error("no input");
    try {
        return std::make_unique<PstFileImpl>(std::move(source), options);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& ex) {
        throw Error(name + ": not a readable PST file: " + ex.what());
    }
}

std::unique_ptr<PstFile> PstFile::open(const std::string& path, Options options) {
    std::unique_ptr<ByteSource> src;
    try {
        src = openFile(path, options.oneCaller ? Readers::One : Readers::Many);
    } catch (const std::exception& ex) {
        throw Error(ex.what());
    }
    return open(std::move(src), options);
}

}  // namespace corvalis::pst
