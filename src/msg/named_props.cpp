#include "msg/named_props.h"

#include "common/byte_reader.h"
#include "common/crc32.h"
#include "common/text.h"
#include "msg/msg_writer.h"

namespace corvalis::msg {

std::uint16_t NameMap::idFor(const mapi::PropertyName& name) {
    const KeyView key{name.guid, name.isString, name.isString ? 0 : name.lid,
                      name.isString ? std::u16string_view(name.name) : std::u16string_view()};
    auto it = ids_.find(key);
    if (it != ids_.end()) return it->second;
    if (names_.size() >= 0x7FFF) throw Error("message uses more than 32767 named properties");
    std::uint16_t id = std::uint16_t(0x8000 + names_.size());
    ids_.emplace(
        Key{std::get<0>(key), std::get<1>(key), std::get<2>(key), std::u16string(std::get<3>(key))},
        id);
    names_.push_back(name);
    return id;
}

void NameMap::write(cfb::Builder& builder, cfb::Builder::EntryId parent) const {
    auto storage = builder.addStorage(parent, u"__nameid_version1.0");
    std::string guids, entries, strings;
    std::vector<mapi::Guid> guidList;
    std::map<std::uint16_t, std::string> buckets;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const auto& n = names_[i];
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
            std::string utf16 = toUtf16le(n.name);
            key = crc32({reinterpret_cast<const std::uint8_t*>(utf16.data()), utf16.size()});
            putU32(entries, std::uint32_t(strings.size()));  // offset into the string stream
            putU32(strings, std::uint32_t(utf16.size()));
            strings += utf16;
            while (strings.size() % 4) strings.push_back('\0');
        } else {
            key = n.lid;
            putU32(entries, n.lid);
        }
        putU32(entries, indexAndKind);
        // [MS-OXMSG] 2.2.3.2.2: hash bucket of the name.
        std::uint16_t bucket = std::uint16_t(0x1000 + ((key ^ ((guidIndex << 1) | kind)) % 0x1F));
        putU32(buckets[bucket], key);
        putU32(buckets[bucket], indexAndKind);
    }
    builder.addStream(storage, u"__substg1.0_00020102", std::move(guids));
    builder.addStream(storage, u"__substg1.0_00030102", std::move(entries));
    builder.addStream(storage, u"__substg1.0_00040102", std::move(strings));
    for (auto& [id, data] : buckets) {
        char name[32];
        std::snprintf(name, sizeof name, "__substg1.0_%04X0102", id);
        std::u16string n(name, name + std::strlen(name));
        builder.addStream(storage, n, std::move(data));
    }
}

}  // namespace corvalis::msg
