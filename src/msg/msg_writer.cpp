// Laying a mapi::Message out as an Outlook message file ([MS-OXMSG]):
// property streams, one stream per variable-length value, recipient and
// attachment storages, embedded messages as nested storages, and the
// named-property map shared by the whole file.
#include "msg/msg_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/byte_reader.h"
#include "common/file_place.h"
#include "common/text.h"
#include "msg/cfb_reader.h"
#include "msg/cfb_writer.h"
#include "msg/entry_name.h"
#include "msg/named_props.h"

namespace corvalis::msg {

namespace {

using mapi::Property;
using Builder = cfb::Builder;
using EntryId = Builder::EntryId;

// CLSID of the root storage of a message file: {00020D0B-0000-0000-C000-000000000046}.
constexpr mapi::Guid kMessageClsid = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// [MS-OXMSG] 2.4.2.1 property attributes: PROPATTR_READABLE | PROPATTR_WRITABLE,
// what Outlook writes for nearly every property.
constexpr std::uint32_t kPropFlags = 0x00000006;

// PR_STORE_SUPPORT_MASK of a message file, as Outlook writes it: STORE_UNICODE_OK
// (0x00040000, every string is PT_UNICODE) with ENTRYID_UNIQUE, MODIFY_OK,
// CREATE_OK, ATTACH_OK, OLE_OK, NOTIFY_OK, MV_PROPS_OK and CATEGORIZE_OK.
constexpr std::uint32_t kMsgStoreSupportMask = 0x00040E79;

// Property ids this writer handles itself ([MS-OXPROPS]).
constexpr std::uint16_t PidAttachDataObject = 0x3701;
constexpr std::uint16_t PidRowid = mapi::pid::RowId;
constexpr std::uint16_t PidAttachNumber = mapi::pid::AttachNumber;
constexpr std::uint16_t PidStoreSupportMask = mapi::pid::StoreSupportMask;
constexpr std::uint16_t PidEntryId = 0x0FFF;
constexpr std::uint16_t PidParentEntryId = 0x0E09;
constexpr std::uint16_t PidStoreEntryId = 0x0FFB;
constexpr std::uint16_t PidStoreRecordKey = 0x0FFA;
constexpr std::uint16_t PidMessageSize = mapi::pid::MessageSize;
constexpr std::uint16_t PidAttachSize = mapi::pid::AttachSize;
constexpr std::uint16_t PidSubject = mapi::pid::Subject;
constexpr std::uint16_t PidSubjectPrefix = mapi::pid::SubjectPrefix;
constexpr std::uint16_t PidNormalizedSubject = mapi::pid::NormalizedSubject;
constexpr std::uint16_t PidDisplayBcc = 0x0E02;
constexpr std::uint16_t PidDisplayCc = 0x0E03;
constexpr std::uint16_t PidDisplayTo = 0x0E04;
constexpr std::uint16_t PidHasAttachments = 0x0E1B;
constexpr std::uint16_t PidConversationTopic = mapi::pid::ConversationTopic;
constexpr std::uint16_t PidRtfInSync = 0x0E1F;
constexpr std::uint16_t PidRtfCompressed = 0x1009;
constexpr std::uint16_t PidHtml = 0x1013;
constexpr std::uint16_t PidAccess = 0x0FF4;
constexpr std::uint16_t PidAccessLevel = 0x0FF7;
constexpr std::uint16_t PidInstanceKey = 0x0FF6;
constexpr std::uint16_t PidRecordKey = 0x0FF9;
constexpr std::uint16_t PidObjectType = 0x0FFE;
constexpr std::uint32_t kAccessRead = 0x00000002;  // MAPI_ACCESS_READ
constexpr std::uint32_t kAccessLevelReadOnly = 0;
constexpr std::uint32_t kObjectTypeAttachment = 7;  // MAPI_ATTACH
// 0x6600-0x67FF: provider-defined internal, non-transmittable ([MS-OXPROPS] 1.3.3).
constexpr std::uint16_t kProviderInternalFirst = 0x6600, kProviderInternalLast = 0x67FF;

constexpr int kMaxDepth = 64;  // embedded messages inside embedded messages

enum class Kind { Top, Embedded, Recipient, Attachment };

// Store-only properties: values that describe the message's place in the PST
// and mean nothing (or something wrong) in a stand-alone file.
//   PR_ROWID (0x3000)            row id in the PST's recipient/attachment table;
//                                recipients get their index in the file instead
//                                (as Outlook writes it), elsewhere it is dropped.
//   PR_ATTACH_NUM (0x0E21)       attachment table row number; replaced by the
//                                attachment's index in the file.
//   0x6600-0x67FF                the PST provider's internal, non-transmittable
//                                properties, among them PR_LTP_ROW_ID (0x67F2) and
//                                PR_LTP_ROW_VER (0x67F3), its table bookkeeping.
//   PR_MESSAGE_SIZE (0x0E08),
//   PR_ATTACH_SIZE (0x0E20)      sizes the PST computed for its own storage;
//                                Outlook does not write them into files.
//   PR_ENTRYID (0x0FFF) of a message, PR_PARENT_ENTRYID (0x0E09),
//   PR_STORE_ENTRYID (0x0FFB), PR_STORE_RECORD_KEY (0x0FFA)
//                                entry ids made of the PST's provider UID and
//                                node ids; no store exists around a file.
//                                (A recipient's PR_ENTRYID is its address-book
//                                entry and is kept.)
//   PR_ATTACH_DATA_OBJ (0x3701000D) as a value: in the PST it is a node
//                                reference; it becomes the embedded-message or
//                                OLE storage instead.
//   Other PT_OBJECT values       a bare object has no stream form in a file.
//   PR_STORE_SUPPORT_MASK        the PST store's capabilities; replaced by the
//                                mask of a message file (with STORE_UNICODE_OK).
bool isStoreOnly(Kind kind, std::uint16_t id) {
    if (id >= kProviderInternalFirst && id <= kProviderInternalLast) return true;
    switch (id) {
        case PidMessageSize:
        case PidAttachSize:
        case PidParentEntryId:
        case PidStoreEntryId:
        case PidStoreRecordKey:
            return true;
        case PidRowid:
            return kind != Kind::Recipient;
        case PidEntryId:
            return kind == Kind::Top || kind == Kind::Embedded;
        default:
            return false;
    }
}

// ANSI text decoded with the message's code page; trailing NULs some writers
// keep inside the value are not part of the string.
std::u16string string8Text(const std::vector<std::uint8_t>& v, std::uint32_t codepage) {
    return decodeCodepage(mapi::withoutTrailingNuls(mapi::PT_STRING8, v), codepage);
}
// 8-bit text widened into UTF-16LE as ASCII, each byte to the low byte of a
// 16-bit lane, eight at a time where the host is little-endian. False, as
// soon as it is met, for a byte that is not ASCII (`out` then holds nothing
// of use).
bool widenAscii(std::span<const std::uint8_t> bytes, std::string& out) {
    out.assign(2 * bytes.size(), '\0');
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        auto spread = [](std::uint64_t four) {  // bytes 0-3 to lanes 0-3
            four = (four | four << 16) & 0x0000FFFF0000FFFFull;
            return (four | four << 8) & 0x00FF00FF00FF00FFull;
        };
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t x;
            std::memcpy(&x, bytes.data() + i, sizeof x);
            if (x & 0x8080808080808080ull) return false;
            const std::uint64_t lanes[2] = {spread(x & 0xFFFFFFFF), spread(x >> 32)};
            std::memcpy(o + 2 * i, lanes, sizeof lanes);
        }
    }
    for (; i < bytes.size(); ++i) {
        if (bytes[i] & 0x80) return false;
        o[2 * i] = bytes[i];
    }
    return true;
}

std::string string8ToUtf16(const std::vector<std::uint8_t>& v, std::uint32_t codepage) {
    const auto bytes = mapi::withoutTrailingNuls(mapi::PT_STRING8, v);
    // ASCII is the same in every code page.
    std::string out;
    if (widenAscii(bytes, out)) return out;
    return toUtf16le(decodeCodepage(bytes, codepage));
}

// The text of a string property, whichever form it has.
std::u16string textOf(const Property& p, std::uint32_t codepage) {
    if (p.type() == mapi::PT_STRING8) return string8Text(p.value, codepage);
    if (p.type() == mapi::PT_UNICODE) return fromUtf16le(p.value);
    return {};
}

// One entry of a property stream and the streams behind it.
struct Emitted {
    std::uint32_t tag;
    std::uint64_t value;  // fixed value, or Size (low 32 bits) for stream-backed ones
};

// The small values this writer makes for one object, kept as numbers: PT_LONG
// and PT_BOOLEAN values, which go whole into their property-stream entries,
// and 4-byte PT_BINARY keys (a number's little-endian bytes), whose streams
// are made when they are written.
class SmallValues {
  public:
    void addLong(std::uint16_t id, std::uint32_t value) {
        add(mapi::tag(id, mapi::PT_LONG), value);
    }
    void addBoolean(std::uint16_t id, bool value) {
        add(mapi::tag(id, mapi::PT_BOOLEAN), value ? 1 : 0);
    }
    void addBinary(std::uint16_t id, std::uint32_t value) {
        add(mapi::tag(id, mapi::PT_BINARY), value);
    }
    std::span<const Emitted> values() const { return {values_.data(), size_}; }

  private:
    void add(std::uint32_t tag, std::uint32_t value) {
        if (size_ == values_.size()) throw Error("too many values made for one object");
        values_[size_++] = {tag, value};
    }
    std::array<Emitted, 8> values_;  // more than any object is given
    std::size_t size_ = 0;
};

// PR_DISPLAY_TO / _CC / _BCC: the store computes them from the recipient
// table, so a PST may lack them; Outlook writes all three into a file (empty
// when there is no such recipient). Names are joined with "; ".
void recipientDisplayLists(const mapi::Message& m, std::vector<Property>& synth) {
    const std::uint16_t ids[3] = {PidDisplayTo, PidDisplayCc, PidDisplayBcc};  // MAPI_TO, _CC, _BCC
    for (std::uint32_t type = 1; type <= 3; ++type) {
        std::uint16_t id = ids[type - 1];
        if (m.findId(id)) continue;
        std::u16string list;
        for (const auto& r : m.recipients) {
            if ((mapi::longValue(r.props, mapi::pid::RecipientType).value_or(0) & 0x0F) != type)
                continue;
            if (!list.empty()) list += u"; ";
            if (const Property* name = mapi::findId(r.props, mapi::pid::DisplayName))
                list += textOf(*name, m.codepage);
        }
        synth.push_back(mapi::unicodeProperty(id, list));
    }
}

// A letter for the subject-prefix rule: Latin, Greek, Cyrillic, kana, Hangul
// and CJK letters; digits, blanks and punctuation are not.
bool prefixLetter(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return true;
    if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
    return (c >= 0x370 && c <= 0x52F) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF);
}

// [MS-OXCMSG] 3.1.5.13 (PidTagSubjectPrefix, PidTagNormalizedSubject): a
// prefix given with the message is kept when the subject begins with it;
// otherwise it is one to three letters followed by a colon and a blank at the
// start of the subject ("RE: ", "AW: "), or empty.
std::size_t subjectPrefixLength(const mapi::Message& m, std::u16string_view subject) {
    if (const Property* given = m.findId(PidSubjectPrefix)) {
        const std::u16string prefix = textOf(*given, m.codepage);
        if (subject.substr(0, prefix.size()) == prefix) return prefix.size();
    }
    std::size_t n = 0;
    while (n < subject.size() && n < 3 && prefixLetter(subject[n])) ++n;
    if (n > 0 && subject.substr(n, 2) == u": ") return n + 2;
    return 0;
}

// E-mail and meeting messages (IPM.Note, IPM.Schedule.Meeting and their
// subclasses), the ones Outlook gives a conversation topic; contacts, tasks
// and notes have none.
bool isEmailClass(const mapi::Message& m) {
    const Property* p = m.findId(mapi::pid::MessageClass);
    if (!p) return false;
    const std::u16string c = toLowerAscii(textOf(*p, m.codepage));
    for (std::u16string_view base : {u"ipm.note", u"ipm.schedule.meeting"})
        if (c.compare(0, base.size(), base) == 0 &&
            (c.size() == base.size() || c[base.size()] == u'.'))
            return true;
    return false;
}

// The subject, its prefix and the normalized subject ([MS-OXCMSG] 2.2.1.9,
// 2.2.1.10), and for e-mail the conversation topic ([MS-OXOMSG] 2.2.1.5: the
// normalized subject of the message that began the conversation; for a
// message without one, its own). A PST keeps the subject as U+0001, then a character holding
// the prefix length plus one, then prefix and normalized subject ("\x01\x05FW: Hi"):
// the file gets the plain subject. The message's own values are kept, but
// for a prefix that does not begin the subject ([MS-OXCMSG] 3.1.5.13).
void subjectParts(const mapi::Message& m, std::vector<Property>& synth) {
    const Property* p = m.findId(PidSubject);
    if (!p) return;
    std::u16string s = textOf(*p, m.codepage);
    std::size_t prefixLen;
    if (s.size() >= 2 && s[0] == 0x01) {
        prefixLen = s[1] ? std::size_t(s[1]) - 1 : 0;
        s.erase(0, 2);
        prefixLen = std::min(prefixLen, s.size());
        synth.push_back(mapi::unicodeProperty(PidSubject, s));
    } else {
        prefixLen = subjectPrefixLength(m, s);
        // A prefix that does not begin the subject is made anew.
        if (const Property* given = m.findId(PidSubjectPrefix);
            given && textOf(*given, m.codepage) != s.substr(0, prefixLen))
            synth.push_back(mapi::unicodeProperty(PidSubjectPrefix, s.substr(0, prefixLen)));
    }
    if (!m.findId(PidSubjectPrefix))
        synth.push_back(mapi::unicodeProperty(PidSubjectPrefix, s.substr(0, prefixLen)));
    if (!m.findId(PidNormalizedSubject))
        synth.push_back(mapi::unicodeProperty(PidNormalizedSubject, s.substr(prefixLen)));
    if (!m.findId(PidConversationTopic) && isEmailClass(m))
        synth.push_back(mapi::unicodeProperty(PidConversationTopic, s.substr(prefixLen)));
}

// What the message store computes for an opened message or attachment and
// Outlook copies into the file it saves; an object's own values are kept.
// [MS-OXCPRPT] 2.2.1.1 PidTagAccess, 2.2.1.2 PidTagAccessLevel: Outlook
// saves a message and its attachments with read access (MAPI_ACCESS_READ, 2)
// at the read-only level (0).
void accessRights(const std::vector<Property>& props, SmallValues& fixed) {
    if (!mapi::findId(props, PidAccess)) fixed.addLong(PidAccess, kAccessRead);
    if (!mapi::findId(props, PidAccessLevel)) fixed.addLong(PidAccessLevel, kAccessLevelReadOnly);
}

// [MS-OXCMSG] 2.2.1.58.5 PidTagRtfInSync: TRUE when the compressed RTF and
// the plain text hold the same text, as when the store wrote both in one
// save. Without an HTML body the RTF is the one formatted body and the plain
// text is made from it: in sync. With an HTML body as well, which form was
// written last cannot be told from the message: left out, as is a PST's
// absent value for a message without RTF.
void rtfInSync(const mapi::Message& m, SmallValues& fixed) {
    if (!m.findId(PidRtfInSync) && m.findId(PidRtfCompressed) && !m.findId(PidHtml))
        fixed.addBoolean(PidRtfInSync, true);
}

// Types this writer can lay out ([MS-OXMSG] 2.1); others are left out.
bool hasFileLayout(std::uint16_t type) {
    const std::uint16_t base = mapi::baseType(type);
    if (mapi::fixedSize(base)) return true;
    switch (base) {
        case mapi::PT_NULL:
            return !mapi::isMultiValued(type);
        case mapi::PT_STRING8:
        case mapi::PT_UNICODE:
        case mapi::PT_BINARY:
            return true;
        case mapi::PT_SVREID:
        case mapi::PT_SRESTRICT:
        case mapi::PT_ACTIONS:
            return !mapi::isMultiValued(type);
        default:
            return false;
    }
}

class ObjectWriter {
  public:
    // `made` keeps the values this writer makes for as long as the builder
    // borrows their bytes.
    ObjectWriter(Builder& b, NameMap& names, std::vector<std::vector<Property>>& made)
        : b_(b), names_(names), made_(made) {
        chosen_.reserve(64);  // an object's properties, most of the time
        synthIds_.reserve(16);
    }

    void message(EntryId storage, const mapi::Message& m, bool top, int depth) {
        if (depth > kMaxDepth)
            throw Error("embedded messages nested deeper than " + std::to_string(kMaxDepth) +
                        " levels");
        SmallValues fixed;
        fixed.addLong(PidStoreSupportMask, kMsgStoreSupportMask);
        std::vector<Property> synth;
        synth.reserve(8);  // what the steps below may add
        subjectParts(m, synth);
        recipientDisplayLists(m, synth);
        if (!m.attachments.empty() && !m.findId(PidHasAttachments))
            fixed.addBoolean(PidHasAttachments, true);
        accessRights(m.props, fixed);
        rtfInSync(m, fixed);
        auto entries = properties(storage, m.props, m.codepage, top ? Kind::Top : Kind::Embedded,
                                  fixed, std::move(synth));

        // [MS-OXMSG] 2.4.1.1 / 2.4.1.2: header of a top-level (32 bytes) or
        // embedded (24 bytes) message's property stream.
        std::string ps(8, '\0');
        ps.reserve(32 + 16 * entries.size());             // the header, then finish()'s entries
        putU32(ps, std::uint32_t(m.recipients.size()));   // next recipient id
        putU32(ps, std::uint32_t(m.attachments.size()));  // next attachment id
        putU32(ps, std::uint32_t(m.recipients.size()));
        putU32(ps, std::uint32_t(m.attachments.size()));
        if (top) ps.append(8, '\0');
        finish(storage, std::move(ps), entries);

        for (std::size_t i = 0; i < m.recipients.size(); ++i) {
            EntryId r = b_.addStorage(storage, hexName(u"__recip_version1.0_#", std::uint32_t(i)));
            SmallValues row;
            row.addLong(PidRowid, std::uint32_t(i));
            // PidTagInstanceKey: the row's key in the recipient table, unique
            // within it; the PST does not keep the one its table had.
            if (!mapi::findId(m.recipients[i].props, PidInstanceKey))
                row.addBinary(PidInstanceKey, std::uint32_t(i + 1));
            auto e = properties(r, m.recipients[i].props, m.codepage, Kind::Recipient, row, {});
            finish(r, 8, e);
        }
        for (std::size_t i = 0; i < m.attachments.size(); ++i)
            attachment(storage, std::uint32_t(i), m.attachments[i], m.codepage, depth);
    }

  private:
    void attachment(EntryId parent, std::uint32_t index, const mapi::Attachment& a,
                    std::uint32_t codepage, int depth) {
        EntryId st = b_.addStorage(parent, hexName(u"__attach_version1.0_#", index));
        SmallValues fixed;
        fixed.addLong(PidAttachNumber, index);
        fixed.addLong(PidStoreSupportMask, kMsgStoreSupportMask);
        // [MS-OXCMSG] 2.2.2.1: every attachment has PidTagAccessLevel,
        // PidTagObjectType (MAPI_ATTACH, [MS-OXCPRPT] 2.2.1.7) and
        // PidTagRecordKey ([MS-OXCPRPT] 2.2.1.8), which for an attachment
        // Outlook makes of its number, as PR_ATTACH_NUM above.
        accessRights(a.props, fixed);
        if (!mapi::findId(a.props, PidObjectType))
            fixed.addLong(PidObjectType, kObjectTypeAttachment);
        if (!mapi::findId(a.props, PidRecordKey)) fixed.addBinary(PidRecordKey, index);

        // What goes under PR_ATTACH_DATA_OBJ: the embedded message, or the OLE
        // object's own compound file copied in as a storage.
        std::vector<Emitted> extra;
        const Property* object =
            mapi::findTag(a.props, mapi::tag(PidAttachDataObject, mapi::PT_OBJECT));
        bool dataAsBinary = false;
        if (a.embedded) {
            EntryId sub =
                b_.addStorage(st, substgName(mapi::tag(PidAttachDataObject, mapi::PT_OBJECT)));
            message(sub, *a.embedded, false, depth + 1);
            extra.push_back({mapi::tag(PidAttachDataObject, mapi::PT_OBJECT), 0xFFFFFFFFu});
        } else if (object) {
            if (copyCompoundFile(st, object->value)) {
                extra.push_back({mapi::tag(PidAttachDataObject, mapi::PT_OBJECT), 0xFFFFFFFFu});
            } else {
                dataAsBinary = true;  // keep the bytes as they are
            }
        }
        // Kept as they are, the object's bytes go out as PR_ATTACH_DATA_BIN
        // unless the attachment has that value already.
        const Property* asBinary =
            dataAsBinary && !mapi::findTag(a.props, mapi::tag(PidAttachDataObject, mapi::PT_BINARY))
                ? object
                : nullptr;
        auto entries =
            properties(st, a.props, codepage, Kind::Attachment, fixed, {}, !a.embedded, asBinary);
        entries.insert(entries.end(), extra.begin(), extra.end());
        std::sort(entries.begin(), entries.end(), [](auto& x, auto& y) { return x.tag < y.tag; });
        finish(st, 8, entries);
    }

    // An OLE attachment (method 6) stores a compound file; [MS-OXMSG] 2.2.2.1
    // puts its storages and streams under __substg1.0_3701000D.
    bool copyCompoundFile(EntryId attachStorage, const std::vector<std::uint8_t>& bytes) {
        try {
            cfb::Reader r(bytes);
            if (!r.checkTrees().empty()) return false;
            // Build into a scratch builder first so a failure half-way leaves
            // nothing behind in the message.
            Builder scratch;
            copyChildren(r, 0, scratch, Builder::root(), 0);
            EntryId sub = b_.addStorage(attachStorage,
                                        substgName(mapi::tag(PidAttachDataObject, mapi::PT_OBJECT)),
                                        r.entries()[0].clsid);
            copyChildren(r, 0, b_, sub, 0);
            return true;
        } catch (const corvalis::Error&) {
            return false;
        }
    }

    void copyChildren(const cfb::Reader& r, std::uint32_t from, Builder& b, EntryId to, int depth) {
        if (depth > kMaxDepth) throw cfb::Error("OLE storage nested too deep");
        for (std::uint32_t c : r.children(from)) {
            const auto& e = r.entries()[c];
            if (e.type == cfb::EntryType::Storage) {
                copyChildren(r, c, b, b.addStorage(to, e.name, e.clsid), depth + 1);
            } else if (e.type == cfb::EntryType::Stream) {
                b.addStream(to, e.name, r.readStream(c));
            }
        }
    }

    // Adds the value streams of one object's properties and returns its
    // property-stream entries, sorted by tag. asBinary, one of props, is
    // written as PT_BINARY whatever its type.
    std::vector<Emitted> properties(EntryId storage, const std::vector<Property>& props,
                                    std::uint32_t codepage, Kind kind, const SmallValues& fixed,
                                    std::vector<Property> synth, bool keepDataObject = true,
                                    const Property* asBinary = nullptr) {
        // Values made here (fixed and synth) replace the model's property of
        // the same id. Their bytes are borrowed until the file is written, as
        // the message's own are: synth goes into made_ at the end.
        std::vector<Chosen>& chosen = chosen_;  // no value() below comes back here
        chosen.clear();
        chosen.reserve(fixed.values().size() + synth.size() + props.size());
        synthIds_.clear();
        for (const Emitted& f : fixed.values()) {
            chosen.push_back({std::uint64_t(f.tag) << 32 | chosen.size(), nullptr, f.value});
            synthIds_.push_back(mapi::propId(f.tag));
        }
        for (const auto& p : synth) {
            chosen.push_back({std::uint64_t(p.tag) << 32 | chosen.size(), &p});
            synthIds_.push_back(p.id());
        }
        for (const auto& p : props) {
            std::uint16_t id = p.id(),
                          type = &p == asBinary ? std::uint16_t(mapi::PT_BINARY) : p.type();
            if (isStoreOnly(kind, id)) continue;
            if (mapi::baseType(type) == mapi::PT_OBJECT) continue;  // handled by attachment()
            if (!hasFileLayout(type)) continue;                     // before a name is taken for it
            if (id == PidAttachDataObject && kind == Kind::Attachment && !keepDataObject) continue;
            if (id >= 0x8000) {
                if (!p.name) continue;  // a named id without its name cannot be mapped
                id = names_.idFor(*p.name);
            }
            std::uint16_t outType = type;
            if (type == mapi::PT_STRING8) outType = mapi::PT_UNICODE;
            if (type == (mapi::PT_STRING8 | mapi::MV_FLAG))
                outType = mapi::PT_UNICODE | mapi::MV_FLAG;
            std::uint32_t t = mapi::tag(id, outType);
            if (std::find(synthIds_.begin(), synthIds_.end(), id) != synthIds_.end()) continue;
            chosen.push_back({std::uint64_t(t) << 32 | chosen.size(), &p});
        }
        // In tag order; of one tag the first one wins. The position breaks
        // ties, so a plain sort keeps that order without a stable sort's buffer.
        std::sort(chosen.begin(), chosen.end(),
                  [](const Chosen& x, const Chosen& y) { return x.order < y.order; });
        std::vector<Emitted> out;
        out.reserve(chosen.size() + 1);  // an attachment adds its data object
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const Chosen& c = chosen[i];
            if (i > 0 && chosen[i - 1].tag() == c.tag()) continue;
            if (c.property) {
                value(storage, c.tag(), *c.property, codepage, out);
            } else if (mapi::propType(c.tag()) == mapi::PT_BINARY) {
                std::string bytes;  // four bytes: in the string itself, no allocation
                putU32(bytes, std::uint32_t(c.fixed));
                b_.addStream(storage, substgName(c.tag()), std::move(bytes));
                out.push_back(Emitted{c.tag(), 4});
            } else {
                out.push_back(Emitted{c.tag(), c.fixed});
            }
        }
        if (!synth.empty()) made_.push_back(std::move(synth));  // the values stay where they are
        return out;
    }

    // [MS-OXMSG] 2.1.2 - 2.1.4: a fixed value goes in the entry; a
    // variable-length or multi-valued one into streams named after its tag.
    // The entry is appended to `out`; a value with no sound layout adds none.
    void value(EntryId storage, std::uint32_t tag, const Property& p, std::uint32_t codepage,
               std::vector<Emitted>& out) {
        if (mapi::isMultiValued(mapi::propType(tag)))
            multiValue(storage, tag, p, codepage, out);
        else
            singleValue(storage, tag, p, codepage, out);
    }

    void singleValue(EntryId storage, std::uint32_t tag, const Property& p, std::uint32_t codepage,
                     std::vector<Emitted>& out) {
        const std::uint16_t type = mapi::propType(tag);
        const std::size_t fixed = mapi::fixedSize(type);
        if (type == mapi::PT_NULL) return out.push_back(Emitted{tag, 0});
        if (fixed && type != mapi::PT_CLSID) {
            if (p.value.size() < fixed) return;  // malformed, nothing sound to write
            std::uint64_t v = 0;
            for (std::size_t i = 0; i < fixed && i < 8; ++i)
                v |= std::uint64_t(p.value[i]) << (8 * i);
            return out.push_back(Emitted{tag, v});
        }
        switch (type) {
            case mapi::PT_UNICODE: {
                if (p.type() == mapi::PT_STRING8) {
                    std::string s = string8ToUtf16(p.value, codepage);
                    std::uint32_t size = std::uint32_t(s.size() + 2);
                    b_.addStream(storage, substgName(tag), std::move(s));
                    return out.push_back(Emitted{tag, size});
                }
                std::span<const std::uint8_t> s(p.value.data(), p.value.size() & ~std::size_t(1));
                b_.addStreamRef(storage, substgName(tag), s);
                return out.push_back(Emitted{tag, std::uint32_t(s.size() + 2)});
            }
            case mapi::PT_CLSID:
                if (p.value.size() != 16) return;
                [[fallthrough]];
            case mapi::PT_BINARY:
            case mapi::PT_SVREID:
            case mapi::PT_SRESTRICT:
            case mapi::PT_ACTIONS:
                b_.addStreamRef(storage, substgName(tag), p.value);
                return out.push_back(Emitted{tag, std::uint32_t(p.value.size())});
            default:
                return;  // unknown type: no layout to give it
        }
    }

    void multiValue(EntryId storage, std::uint32_t tag, const Property& p, std::uint32_t codepage,
                    std::vector<Emitted>& out) {
        const std::uint16_t type = mapi::propType(tag);
        const std::uint16_t base = mapi::baseType(type);
        if (const std::size_t fixed = mapi::fixedSize(type)) {
            std::string s;
            for (const auto& v : p.values) {
                if (v.size() < fixed) return;
                s.append(reinterpret_cast<const char*>(v.data()), fixed);
            }
            std::uint32_t size = std::uint32_t(s.size());
            b_.addStream(storage, substgName(tag), std::move(s));
            return out.push_back(Emitted{tag, size});
        }
        if (base != mapi::PT_UNICODE && base != mapi::PT_BINARY) return;
        // Length stream plus one stream per value ([MS-OXMSG] 2.1.4.2):
        // strings keep their terminator in the value stream and the length
        // entry counts it; binaries have an 8-byte length entry.
        std::string lengths;
        for (std::size_t i = 0; i < p.values.size(); ++i) {
            const auto& v = p.values[i];
            std::string data;
            if (base == mapi::PT_UNICODE) {
                if (p.type() == (mapi::PT_STRING8 | mapi::MV_FLAG)) {
                    data = string8ToUtf16(v, codepage);
                } else {
                    data.assign(reinterpret_cast<const char*>(v.data()),
                                v.size() & ~std::size_t(1));
                }
                data.append(2, '\0');
                putU32(lengths, std::uint32_t(data.size()));
            } else {
                data.assign(reinterpret_cast<const char*>(v.data()), v.size());
                putU32(lengths, std::uint32_t(data.size()));
                putU32(lengths, 0);
            }
            b_.addStream(storage, hexName(u"__substg1.0_", tag, u"-").hex(std::uint32_t(i)),
                         std::move(data));
        }
        std::uint32_t size = std::uint32_t(lengths.size());
        b_.addStream(storage, substgName(tag), std::move(lengths));
        out.push_back(Emitted{tag, size});
    }

    // [MS-OXMSG] 2.4.2.1: after the header, 16 bytes an entry (tag, flags, value).
    void finish(EntryId storage, std::string header, const std::vector<Emitted>& entries) {
        const std::size_t start = header.size();
        header.resize(start + 16 * entries.size());
        auto* at = reinterpret_cast<std::uint8_t*>(header.data()) + start;
        for (const auto& e : entries) {
            storeLE(at, e.tag);
            storeLE(at + 4, kPropFlags);
            storeLE(at + 8, e.value);
            at += 16;
        }
        b_.addStream(storage, u"__properties_version1.0", std::move(header));
    }
    // A property stream whose header is `headerSize` zero bytes.
    void finish(EntryId storage, std::size_t headerSize, const std::vector<Emitted>& entries) {
        std::string header;
        header.reserve(headerSize + 16 * entries.size());
        header.resize(headerSize);
        finish(storage, std::move(header), entries);
    }

    Builder& b_;
    NameMap& names_;
    std::vector<std::vector<Property>>& made_;
    // A candidate value of properties(): its final tag and where it comes from.
    struct Chosen {
        std::uint64_t order;       // the final tag, then the place among the candidates
        const Property* property;  // none for a fixed value made here
        std::uint64_t fixed = 0;
        std::uint32_t tag() const { return std::uint32_t(order >> 32); }
    };
    std::vector<Chosen> chosen_;           // reused by every properties() call
    std::vector<std::uint16_t> synthIds_;  // the ids of its synth, likewise
};

// About how many compound-file entries a message makes: a stream for most of
// its properties, a storage and a property stream for it and each of its
// recipients and attachments, and the named-property map's storage and
// streams. With room for them made when the builder is, its entries are not
// moved as it grows (a hint only: at most kReservedEntries, and no deeper than
// the writer goes).
constexpr std::size_t kReservedEntries = 4096;
std::size_t entriesFor(const mapi::Message& m, int depth = 0) {
    std::size_t n = m.props.size() + 2;
    for (const auto& r : m.recipients) n += r.props.size() + 2;
    for (const auto& a : m.attachments) {
        n += a.props.size() + 3;
        if (a.embedded && depth < kMaxDepth) n += entriesFor(*a.embedded, depth + 1);
    }
    return n;
}

struct Prepared {
    explicit Prepared(const mapi::Message& message)
        : builder(kMessageClsid, std::min(entriesFor(message) + 8, kReservedEntries)) {}
    Builder builder;
    // The values made for the file; the builder borrows their bytes.
    std::vector<std::vector<Property>> made;
};

void prepare(const mapi::Message& message, Prepared& out) {
    NameMap names;
    ObjectWriter w(out.builder, names, out.made);
    w.message(Builder::root(), message, true, 0);
    names.write(out.builder, Builder::root());
}

// Gathers the builder's pieces and writes them in one go at the end,
// reporting failures with the file's name.
class FileSink : public cfb::Sink {
  public:
    FileSink(platform::File& file, const std::string& name) : file_(file), name_(name) {}
    void write(const std::uint8_t* data, std::size_t size) override {
        if (size) pieces_.push_back({data, size});
    }
    void end() override {
        if (const int err = file_.write(pieces_))
            throw Error("cannot write " + name_ + ": " + platform::errorText(err));
        pieces_.clear();
    }

  private:
    platform::File& file_;
    const std::string& name_;
    std::vector<platform::Piece> pieces_;
};

}  // namespace

std::string buildMsg(const mapi::Message& message) {
    Prepared p(message);
    try {
        prepare(message, p);
        return p.builder.toString();
    } catch (const cfb::Error& e) {
        throw Error(e.what());
    }
}

void writeMsgFile(const mapi::Message& message, const std::string& path) {
    writeMsgFile(message, path, WriteOptions{});
}

void writeMsgFile(const mapi::Message& message, const std::string& path,
                  const WriteOptions& options) {
    Prepared p(message);
    try {
        prepare(message, p);
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    } catch (const corvalis::Error& e) {
        throw Error(path + ": " + e.what());
    }

    try {
        placeFile(
            path,
            [&](platform::File& file) {
                FileSink sink(file, path);
                p.builder.write(sink);
            },
            PlaceOptions{options.sync, false});
    } catch (const Error&) {
        throw;
    } catch (const corvalis::Error& e) {
        throw Error(e.what());
    }
}

}  // namespace corvalis::msg
