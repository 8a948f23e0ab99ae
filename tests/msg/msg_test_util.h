#pragma once
// Small helpers for building message models and reading back what the writer
// produced.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/mapi.h"
#include "msg/cfb_reader.h"

namespace corvalis::msgtest {

mapi::Property unicode(std::uint16_t id, std::u16string_view s);
mapi::Property string8(std::uint16_t id, std::string_view bytes);
mapi::Property i32(std::uint16_t id, std::uint32_t v);
mapi::Property binary(std::uint16_t id, std::string_view bytes);
mapi::Property named(mapi::Property p, std::uint16_t localId, const mapi::PropertyName& name);
mapi::PropertyName numericName(const mapi::Guid& g, std::uint32_t lid);
mapi::PropertyName stringName(const mapi::Guid& g, std::u16string_view name);

// A plain e-mail with subject, body, sender, one recipient and one attachment.
mapi::Message sampleMessage(std::u16string_view subject = u"Hello");

struct Entry {
    std::uint32_t flags = 0;
    std::uint64_t value = 0;
    std::uint32_t size() const { return std::uint32_t(value); }
};

// Property stream of the storage at `path` ("" = root) with its header size.
struct PropStream {
    std::string header;
    std::map<std::uint32_t, Entry> entries;
    std::uint32_t u32(std::size_t off) const;
};
PropStream readProps(const msg::cfb::Reader& r, const std::string& path, std::size_t headerSize);
std::string stream(const msg::cfb::Reader& r, const std::string& path);
bool exists(const msg::cfb::Reader& r, const std::string& path);
std::u16string utf16(const std::string& bytes);
std::span<const std::uint8_t> bytes(const std::string& s);

}  // namespace corvalis::msgtest
