#pragma once
// The named-property map of a message file ([MS-OXMSG] 2.2.3): names used by
// the message and its embedded messages, numbered from 0x8000 in order of
// first use, and written as the __nameid_version1.0 storage.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/mapi.h"
#include "msg/cfb_writer.h"

namespace corvalis::msg {

class NameMap {
  public:
    // Id (0x8000 + index) of a name, added on first use. Throws msg::Error
    // when a message uses more names than the id space holds.
    std::uint16_t idFor(const mapi::PropertyName& name);
    const std::vector<mapi::PropertyName>& names() const { return names_; }

    // Adds the __nameid_version1.0 storage with the GUID, entry and string
    // streams and one hash stream per non-empty bucket.
    void write(cfb::Builder& builder, cfb::Builder::EntryId parent) const;

  private:
    using Key = std::tuple<mapi::Guid, bool, std::uint32_t, std::u16string>;
    // Looked up by a view of the name (no copy of it); keys and views are
    // ordered alike, as views.
    using KeyView = std::tuple<const mapi::Guid&, bool, std::uint32_t, std::u16string_view>;
    struct KeyLess {
        using is_transparent = void;
        static KeyView view(const Key& k) {
            return {std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k)};
        }
        static const KeyView& view(const KeyView& v) { return v; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return view(a) < view(b);
        }
    };
    std::map<Key, std::uint16_t, KeyLess> ids_;
    std::vector<mapi::PropertyName> names_;
};

}  // namespace corvalis::msg
