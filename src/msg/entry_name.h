#pragma once
// Names of compound-file entries as a message file gives them: a prefix and
// eight upper-case hex digits (__substg1.0_ plus a property tag, the
// recipient and attachment storages' numbers).
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "msg/msg_writer.h"

namespace corvalis::msg {

// An entry name put together in place, without an allocation: entry names
// have at most 31 code units ([MS-CFB] 2.6.1).
class EntryName {
  public:
    EntryName& add(std::u16string_view s) {
        if (size_ + s.size() > units_.size()) throw Error("entry name too long");
        std::copy(s.begin(), s.end(), units_.begin() + size_);
        size_ += s.size();
        return *this;
    }
    // The value as 8 upper-case hex digits.
    EntryName& hex(std::uint32_t value) {
        char16_t digits[8];
        for (int i = 0; i < 8; ++i) digits[i] = u"0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xF];
        return add({digits, 8});
    }
    operator std::u16string_view() const { return {units_.data(), size_}; }

  private:
    std::array<char16_t, 31> units_;
    std::size_t size_ = 0;
};

// prefix, value as 8 upper-case hex digits, suffix.
inline EntryName hexName(std::u16string_view prefix, std::uint32_t value,
                         std::u16string_view suffix = {}) {
    EntryName name;  // made in the caller's place, not copied out of a reference
    name.add(prefix).hex(value).add(suffix);
    return name;
}

inline EntryName substgName(std::uint32_t tag) {
    return hexName(u"__substg1.0_", tag);
}

}  // namespace corvalis::msg
