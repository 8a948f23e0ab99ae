#include "msg/named_props.h"

#include <array>
#include <cstring>

#include "common/byte_reader.h"
#include "common/crc32.h"
#include "common/text.h"
#include "msg/entry_name.h"
#include "msg/msg_writer.h"

namespace corvalis::msg {

namespace {

// Names are the same when GUID and kind match, and the number for a numeric
// name or the string for a string name.
bool sameName(const mapi::PropertyName& a, const mapi::PropertyName& b) {
    if (a.guid != b.guid || a.isString != b.isString) return false;
    return a.isString ? a.name == b.name : a.lid == b.lid;
}

std::size_t hashOf(const mapi::PropertyName& n) {
    std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the parts that tell names apart
    auto mix = [&](std::uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
    std::uint64_t g[2];
    std::memcpy(g, n.guid.data(), sizeof g);
    mix(g[0]);
    mix(g[1]);
    mix(n.isString);
    if (n.isString) {
        for (char16_t c : n.name) mix(c);
    } else {
        mix(n.lid);
    }
    return std::size_t(h ^ (h >> 29));
}

constexpr std::size_t kBuckets = 0x1F;

}  // namespace

void NameMap::grow() {
    std::vector<std::uint16_t> slots(std::max<std::size_t>(64, 2 * slots_.size()), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        std::size_t at = hashOf(*names_[i]) & mask;
        while (slots[at]) at = (at + 1) & mask;
        slots[at] = std::uint16_t(i + 1);
    }
    slots_.swap(slots);
}

std::uint16_t NameMap::idFor(const mapi::PropertyName& name) {
    if (2 * (names_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hashOf(name) & mask;
    for (; slots_[at]; at = (at + 1) & mask)
        if (sameName(*names_[slots_[at] - 1], name)) return std::uint16_t(0x8000 + slots_[at] - 1);
    if (names_.size() >= 0x7FFF) throw Error("message uses more than 32767 named properties");
    names_.push_back(&name);
    slots_[at] = std::uint16_t(names_.size());
    return std::uint16_t(0x8000 + names_.size() - 1);
}

void NameMap::write(cfb::Builder& builder, cfb::Builder::EntryId parent) const {
    auto storage = builder.addStorage(parent, u"__nameid_version1.0");
    std::string guids, entries, strings;
    entries.reserve(8 * names_.size());
    std::vector<mapi::Guid> guidList;
    // Each name's hash entry and its bucket, for the bucket streams.
    struct Hashed {
        std::uint32_t key, indexAndKind;
        std::size_t bucket;
    };
    std::vector<Hashed> hashed;
    hashed.reserve(names_.size());
    std::array<std::size_t, kBuckets> perBucket{};
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const auto& n = *names_[i];
        // PS_MAPI and PS_PUBLIC_STRINGS have the fixed GUID indexes 1 and 2; the
        // others are numbered from 3 in the GUID stream ([MS-OXMSG] 2.2.3.1.2).
        std::uint32_t guidIndex;
        if (n.guid == mapi::kPsMapi) {
            guidIndex = 1;
        } else if (n.guid == mapi::kPsPublicStrings) {
            guidIndex = 2;
        } else {
            std::size_t k = 0;
            while (k < guidList.size() && guidList[k] != n.guid) ++k;
            if (k == guidList.size()) {
                guidList.push_back(n.guid);
                guids.append(reinterpret_cast<const char*>(n.guid.data()), 16);
            }
            guidIndex = std::uint32_t(k + 3);
        }
        // [MS-OXMSG] 2.2.3.1.2: index and kind = property index (16 bits),
        // GUID index (15 bits), kind (1 bit: 1 = string name).
        std::uint32_t kind = n.isString ? 1 : 0;
        std::uint32_t indexAndKind = (std::uint32_t(i) << 16) | (guidIndex << 1) | kind;
        std::uint32_t key;
        if (n.isString) {
            // The string stream: the name's length in bytes, its UTF-16LE
            // bytes, padded to 4; the hash key is the CRC of those bytes.
            putU32(entries, std::uint32_t(strings.size()));  // offset into the string stream
            putU32(strings, std::uint32_t(2 * n.name.size()));
            const std::size_t at = strings.size();
            appendUtf16le(strings, n.name);
            key = crc32(
                {reinterpret_cast<const std::uint8_t*>(strings.data()) + at, strings.size() - at});
            while (strings.size() % 4) strings.push_back('\0');
        } else {
            key = n.lid;
            putU32(entries, n.lid);
        }
        putU32(entries, indexAndKind);
        // [MS-OXMSG] 2.2.3.2.2: hash bucket of the name.
        const std::size_t bucket = (key ^ ((guidIndex << 1) | kind)) % kBuckets;
        hashed.push_back({key, indexAndKind, bucket});
        ++perBucket[bucket];
    }
    builder.addStream(storage, u"__substg1.0_00020102", std::move(guids));
    builder.addStream(storage, u"__substg1.0_00030102", std::move(entries));
    builder.addStream(storage, u"__substg1.0_00040102", std::move(strings));
    // One stream a non-empty bucket, named after its id 0x1000 + bucket, in
    // id order; its entries in name order.
    for (std::size_t b = 0; b < kBuckets; ++b) {
        if (!perBucket[b]) continue;
        std::string data;
        data.reserve(8 * perBucket[b]);
        for (const Hashed& h : hashed) {
            if (h.bucket != b) continue;
            putU32(data, h.key);
            putU32(data, h.indexAndKind);
        }
        builder.addStream(storage, substgName(std::uint32_t(0x1000 + b) << 16 | 0x0102),
                          std::move(data));
    }
}

}  // namespace corvalis::msg
