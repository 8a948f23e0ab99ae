// libFuzzer target for the conversion path: arbitrary bytes opened as a PST,
// every message read is built as an MSG file in memory ([MS-OXMSG]) and read
// back with our compound-file reader ([MS-CFB]). What the reader gave must be
// what the file holds: as many recipients and attachments (storages and the
// counts in the property-stream header), embedded messages the same way, and
// every plain property present. Reader and writer may refuse input with their
// own errors; a file of ours that our reader rejects, a count that differs, a
// crash or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "common/mapi.h"
#include "fuzz/pst_walk.h"
#include "msg/cfb_reader.h"
#include "msg/msg_writer.h"
#include "pst/pst_file.h"

using namespace corvalis;

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "msg_roundtrip_fuzzer: %s\n", what.c_str());
    std::abort();
}

// Properties the writer always keeps when their value is sound: the plain
// (not named) ids outside the store's bookkeeping ranges, in types with a file
// layout.
bool mustBeKept(const mapi::Property& p) {
    const std::uint16_t id = p.id(), type = p.type();
    if (!((id >= 0x0001 && id <= 0x0DFF) || (id >= 0x1000 && id <= 0x2FFF))) return false;
    switch (type) {
        case mapi::PT_UNICODE:
        case mapi::PT_STRING8:
        case mapi::PT_BINARY:
            return true;
        case mapi::PT_LONG:
        case mapi::PT_BOOLEAN:
        case mapi::PT_SYSTIME:
        case mapi::PT_I8:
            return p.value.size() >= mapi::fixedSize(type);
        default:
            return false;
    }
}

std::u16string prefixOf(const std::u16string& name) {
    const auto hash = name.find(u'#');
    return hash == std::u16string::npos ? name : name.substr(0, hash + 1);
}

// [MS-OXMSG] 2.4.1: the property stream of `storage`: a header of
// `headerSize` bytes, then 16-byte entries whose first four bytes are the tag.
void check(const msg::cfb::Reader& r, std::uint32_t storage, const mapi::Message& m,
           std::size_t headerSize, int depth) {
    const std::uint32_t ps = r.find(storage, u"__properties_version1.0");
    if (ps == msg::cfb::NOSTREAM) finding("no property stream");
    const std::string bytes = r.readStream(ps);
    if (bytes.size() < headerSize || (bytes.size() - headerSize) % 16)
        finding("property stream of " + std::to_string(bytes.size()) + " bytes");
    ByteReader br({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // 2.4.1.1: next recipient id, next attachment id, recipient count, attachment count.
    if (br.u32(16) != m.recipients.size() || br.u32(20) != m.attachments.size())
        finding("header counts differ from the message read");
    std::set<std::uint16_t> ids;
    for (std::size_t off = headerSize; off < bytes.size(); off += 16)
        ids.insert(static_cast<std::uint16_t>(br.u32(off) >> 16));
    for (const auto& p : m.props)
        if (mustBeKept(p) && !ids.count(p.id()))
            finding("property " + std::to_string(p.tag) + " read but not written");

    std::size_t recipients = 0, attachments = 0;
    for (std::uint32_t child : r.children(storage)) {
        const std::u16string prefix = prefixOf(r.entries()[child].name);
        if (prefix == u"__recip_version1.0_#") ++recipients;
        if (prefix != u"__attach_version1.0_#") continue;
        ++attachments;
        // An embedded message sits in the attachment's PR_ATTACH_DATA_OBJ storage.
        const std::uint32_t sub = r.find(child, u"__substg1.0_3701000D");
        if (sub != msg::cfb::NOSTREAM && r.entries()[sub].type == msg::cfb::EntryType::Storage) {
            const std::string name(r.entries()[child].name.begin() + 21, r.entries()[child].name.end());
            const std::size_t index = std::strtoul(name.c_str(), nullptr, 16);
            if (index >= m.attachments.size() || !m.attachments[index].embedded)
                finding("an embedded message that was not read");
            check(r, sub, *m.attachments[index].embedded, 24, depth + 1);
        }
    }
    if (recipients != m.recipients.size() || attachments != m.attachments.size())
        finding("recipient or attachment storages differ from the message read");
}

void roundTrip(const mapi::Message& m) {
    std::string file;
    try {
        file = msg::buildMsg(m);
    } catch (const msg::Error&) {
        return;  // refused with a reason (nested too deep, too large)
    }
    try {
        msg::cfb::Reader r({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
        if (std::string bad = r.checkTrees(); !bad.empty()) finding("directory trees: " + bad);
        check(r, 0, m, 32, 0);
    } catch (const msg::cfb::Error& e) {
        finding(std::string("our own file does not read back: ") + e.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::walkInput(data, size, 64,
                    [](const pst::PstFile& f, pst::NodeId item) { roundTrip(f.readMessage(item)); });
    return 0;
}
