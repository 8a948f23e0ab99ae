/*
 * Builds MAPI properties, property names and a sample e-mail for the writer tests, and reads back
 * the compound file the writer produced. Builders set a tag from an id and a type and copy the raw
 * value bytes. On the reading side, stream and exists resolve a path through the Reader, and
 * readProps splits a property stream into its header and a map of 16-byte entries keyed by tag.
 */
#include "msg_test_util.h"

#include <stdexcept>

#include "common/byte_reader.h"
#include "common/text.h"

namespace corvalis::msgtest {

using namespace mapi;

Property unicode(std::uint16_t id, std::u16string_view s) {
    return unicodeProperty(id, s);
}
// The bytes go in unchanged, with no terminator and no codepage; converting them to Unicode is
// left to the writer.
Property string8(std::uint16_t id, std::string_view bytes) {
    Property p;
    p.tag = tag(id, PT_STRING8);
    p.value.assign(bytes.begin(), bytes.end());
    return p;
}
Property i32(std::uint16_t id, std::uint32_t v) {
    return longProperty(id, v);
}
Property binary(std::uint16_t id, std::string_view bytes) {
    Property p;
    p.tag = tag(id, PT_BINARY);
    p.value.assign(bytes.begin(), bytes.end());
    return p;
}
// Only the id part of the tag changes and the type comes from p: named(i32(0, 1), 0x8105, n)
// yields tag(0x8105, PT_LONG) carrying name n.
Property named(Property p, std::uint16_t localId, const PropertyName& name) {
    p.tag = tag(localId, p.type());
    p.name = name;
    return p;
}
PropertyName numericName(const Guid& g, std::uint32_t lid) {
    PropertyName n;
    n.guid = g;
    n.lid = lid;
    return n;
}
PropertyName stringName(const Guid& g, std::u16string_view name) {
    PropertyName n;
    n.guid = g;
    n.isString = true;
    n.name = name;
    return n;
}

// Tests index into this fixed order: the big-attachment test replaces the attachment's props[4],
// its AttachDataBinary. AttachSize is 16, the length of "attachment bytes".
Message sampleMessage(std::u16string_view subject) {
    Message m;
    m.props.push_back(unicode(pid::MessageClass, u"IPM.Note"));
    m.props.push_back(unicode(pid::Subject, subject));
    m.props.push_back(unicode(0x1000, u"Body text"));           // PR_BODY
    m.props.push_back(unicode(0x0C1A, u"Sender Name"));         // PR_SENDER_NAME
    m.props.push_back(unicode(0x0C1F, u"sender@example.com"));  // PR_SENDER_EMAIL_ADDRESS
    m.props.push_back(unicode(0x0C1E, u"SMTP"));                // PR_SENDER_ADDRTYPE
    m.props.push_back(unicode(0x0042, u"Sender Name"));         // PR_SENT_REPRESENTING_NAME
    m.props.push_back(unicode(0x0065, u"sender@example.com"));
    m.props.push_back(unicode(0x0064, u"SMTP"));
    m.props.push_back(i32(pid::MessageFlags, 1));
    Recipient r;
    r.props.push_back(unicode(pid::DisplayName, u"Rita Recipient"));
    r.props.push_back(unicode(0x3003, u"rita@example.com"));  // PR_EMAIL_ADDRESS
    r.props.push_back(unicode(0x3002, u"SMTP"));              // PR_ADDRTYPE
    r.props.push_back(unicode(0x39FE, u"rita@example.com"));  // PR_SMTP_ADDRESS
    r.props.push_back(i32(pid::RecipientType, 1));
    m.recipients.push_back(std::move(r));
    Attachment a;
    a.props.push_back(i32(pid::AttachMethod, ATTACH_BY_VALUE));
    a.props.push_back(unicode(pid::AttachLongFilename, u"notes.txt"));
    a.props.push_back(unicode(pid::AttachFilename, u"notes.txt"));
    a.props.push_back(unicode(pid::DisplayName, u"notes.txt"));
    a.props.push_back(binary(pid::AttachDataBinary, "attachment bytes"));
    a.props.push_back(i32(pid::AttachSize, 16));
    m.attachments.push_back(std::move(a));
    return m;
}

std::uint32_t PropStream::u32(std::size_t off) const {
    return ByteReader({reinterpret_cast<const std::uint8_t*>(header.data()), header.size()})
        .u32(off);
}

// Throws rather than returning an empty string, so a missing stream fails the test with its path.
std::string stream(const msg::cfb::Reader& r, const std::string& path) {
    auto id = r.findPath(path);
    if (id == msg::cfb::NOSTREAM) throw std::runtime_error("no entry " + path);
    return r.readStream(id);
}

bool exists(const msg::cfb::Reader& r, const std::string& path) {
    return r.findPath(path) != msg::cfb::NOSTREAM;
}

// The caller gives headerSize: the tests pass 32 for the top message, 8 for recipients and
// attachments, 24 for embedded messages. An empty path means the root.
PropStream readProps(const msg::cfb::Reader& r, const std::string& path, std::size_t headerSize) {
    std::string s =
        stream(r, path.empty() ? "__properties_version1.0" : path + "/__properties_version1.0");
    // The rest must be whole 16-byte entries: with a 32-byte header, 80 bytes hold three entries,
    // while 81 bytes throw.
    if (s.size() < headerSize || (s.size() - headerSize) % 16)
        throw std::runtime_error("property stream of " + path + " has length " +
                                 std::to_string(s.size()));
    PropStream out;
    out.header = s.substr(0, headerSize);
    ByteReader br(bytes(s));
    // Each entry is a tag at off, flags at off+4 and an 8-byte value at off+8; a repeated tag
    // throws.
    for (std::size_t off = headerSize; off < s.size(); off += 16) {
        std::uint32_t t = br.u32(off);
        if (out.entries.count(t)) throw std::runtime_error("duplicate entry");
        out.entries[t] = Entry{br.u32(off + 4), br.u64(off + 8)};
    }
    return out;
}

std::u16string utf16(const std::string& b) {
    return fromUtf16le(bytes(b));
}
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace corvalis::msgtest
