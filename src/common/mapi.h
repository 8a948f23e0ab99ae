#pragma once
// The neutral model of a message that the PST reader produces and the MSG
// writer consumes: property bags with raw values, recipients, attachments and
// embedded messages, and the names of named properties. Neither format's
// internals appear here. Property types and tags follow [MS-OXCDATA] 2.11.1
// and [MS-OXPROPS].
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace corvalis::mapi {

// Property types ([MS-OXCDATA] 2.11.1).
enum PropType : std::uint16_t {
    PT_UNSPECIFIED = 0x0000,
    PT_NULL = 0x0001,
    PT_SHORT = 0x0002,
    PT_LONG = 0x0003,
    PT_FLOAT = 0x0004,
    PT_DOUBLE = 0x0005,
    PT_CURRENCY = 0x0006,
    PT_APPTIME = 0x0007,
    PT_ERROR = 0x000A,
    PT_BOOLEAN = 0x000B,
    PT_OBJECT = 0x000D,
    PT_I8 = 0x0014,
    PT_STRING8 = 0x001E,
    PT_UNICODE = 0x001F,
    PT_SYSTIME = 0x0040,
    PT_CLSID = 0x0048,
    PT_SVREID = 0x00FB,
    PT_SRESTRICT = 0x00FD,
    PT_ACTIONS = 0x00FE,
    PT_BINARY = 0x0102,
    MV_FLAG = 0x1000,
};

constexpr std::uint32_t tag(std::uint16_t id, std::uint16_t type) {
    return (std::uint32_t(id) << 16) | type;
}
constexpr std::uint16_t propId(std::uint32_t t) {
    return std::uint16_t(t >> 16);
}
constexpr std::uint16_t propType(std::uint32_t t) {
    return std::uint16_t(t & 0xFFFF);
}
constexpr bool isMultiValued(std::uint16_t type) {
    return (type & MV_FLAG) != 0;
}
constexpr std::uint16_t baseType(std::uint16_t type) {
    return std::uint16_t(type & ~MV_FLAG);
}

// Fixed size of a single value of a fixed-length type, 0 for variable-length ones.
constexpr std::size_t fixedSize(std::uint16_t type) {
    switch (baseType(type)) {
        case PT_SHORT:
            return 2;
        case PT_LONG:
        case PT_FLOAT:
        case PT_ERROR:
        case PT_BOOLEAN:
            return 4;
        case PT_DOUBLE:
        case PT_CURRENCY:
        case PT_APPTIME:
        case PT_I8:
        case PT_SYSTIME:
            return 8;
        case PT_CLSID:
            return 16;
        default:
            return 0;
    }
}

using Guid = std::array<std::uint8_t, 16>;  // as stored: Data1..3 little-endian, Data4 bytes

// The property sets whose names every store and file knows without listing
// their GUID ([MS-OXPROPS] 1.3.2): PS_MAPI and PS_PUBLIC_STRINGS.
inline constexpr Guid kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
inline constexpr Guid kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Length of a PT_STRING8 or PT_UNICODE value (or of one element of a
// multi-valued one) without the single terminating NUL character some
// writers store with it; PT_UNICODE counts whole code units.
inline std::size_t lengthWithoutTerminator(std::uint16_t type, std::span<const std::uint8_t> v) {
    const std::uint16_t base = baseType(type);
    const std::size_t n = v.size();
    if (base == PT_UNICODE && n >= 2 && n % 2 == 0 && v[n - 1] == 0 && v[n - 2] == 0) return n - 2;
    if (base == PT_STRING8 && n >= 1 && v[n - 1] == 0) return n - 1;
    return n;
}

// The text bytes of such a value without any trailing NUL characters, as it
// is shown; PT_UNICODE keeps whole code units (an odd last byte is dropped).
inline std::span<const std::uint8_t> withoutTrailingNuls(std::uint16_t type,
                                                         std::span<const std::uint8_t> v) {
    if (baseType(type) == PT_UNICODE) {
        std::size_t n = v.size() & ~std::size_t(1);
        while (n >= 2 && v[n - 1] == 0 && v[n - 2] == 0) n -= 2;
        return v.first(n);
    }
    std::size_t n = v.size();
    while (n && v[n - 1] == 0) --n;
    return v.first(n);
}

// The name of a named property ([MS-OXCDATA] 2.6.1 PropertyName).
struct PropertyName {
    Guid guid{};
    bool isString = false;
    std::uint32_t lid = 0;  // when !isString
    std::u16string name;    // when isString
    friend bool operator==(const PropertyName&, const PropertyName&) = default;
};

// One property. `value` holds the raw bytes of a single-valued property:
// fixed-size types as their little-endian bytes (PT_BOOLEAN as 2 or 4 bytes is
// normalised to 4), PT_STRING8 as the 8-bit bytes without a terminator (decode
// with Message::codepage), PT_UNICODE as UTF-16LE without a terminator,
// PT_BINARY/PT_CLSID/PT_SVREID as stored. Multi-valued properties keep one
// element per entry of `values`, each encoded like a single value.
// Named properties (id >= 0x8000) carry their name; the id is then only the
// reader's local number and writers must renumber.
struct Property {
    // Provided, so a new property is built member by member: value-initializing
    // it otherwise zeroes all of it first (a `rep stos`, slow to start), and
    // the readers make one for every value.
    Property() {}
    std::uint32_t tag = 0;
    std::vector<std::uint8_t> value;
    std::vector<std::vector<std::uint8_t>> values;
    std::optional<PropertyName> name;

    std::uint16_t id() const { return propId(tag); }
    std::uint16_t type() const { return propType(tag); }
};

// Single-valued properties made by code rather than read from a file.
inline Property longProperty(std::uint16_t id, std::uint32_t value) {
    Property p;
    p.tag = tag(id, PT_LONG);
    p.value = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
               std::uint8_t(value >> 24)};
    return p;
}
inline Property unicodeProperty(std::uint16_t id, std::u16string_view text) {
    Property p;
    p.tag = tag(id, PT_UNICODE);
    p.value.resize(2 * text.size());  // UTF-16LE
    for (std::size_t i = 0; i < text.size(); ++i) {
        p.value[2 * i] = std::uint8_t(text[i] & 0xFF);
        p.value[2 * i + 1] = std::uint8_t(text[i] >> 8);
    }
    return p;
}

// The first property with this tag (or id), null when there is none.
inline const Property* findTag(const std::vector<Property>& props, std::uint32_t t) {
    for (const auto& p : props)
        if (p.tag == t) return &p;
    return nullptr;
}
inline const Property* findId(const std::vector<Property>& props, std::uint16_t id) {
    for (const auto& p : props)
        if (p.id() == id) return &p;
    return nullptr;
}
// The value of the PT_LONG property with this id, none when it is absent or short.
inline std::optional<std::uint32_t> longValue(const std::vector<Property>& props,
                                              std::uint16_t id) {
    const Property* p = findTag(props, tag(id, PT_LONG));
    if (!p || p->value.size() < 4) return std::nullopt;
    return std::uint32_t(p->value[0]) | std::uint32_t(p->value[1]) << 8 |
           std::uint32_t(p->value[2]) << 16 | std::uint32_t(p->value[3]) << 24;
}

struct Message;

struct Recipient {
    std::vector<Property> props;
};

struct Attachment {
    std::vector<Property> props;
    // Set for PR_ATTACH_METHOD == ATTACH_EMBEDDED_MSG (5): the embedded message,
    // to any depth. PR_ATTACH_DATA_OBJ itself is not in props then.
    std::unique_ptr<Message> embedded;
};

struct Message {
    std::vector<Property> props;
    std::vector<Recipient> recipients;
    std::vector<Attachment> attachments;
    // Code page of this message's PT_STRING8 values (PR_MESSAGE_CODEPAGE,
    // else PR_INTERNET_CPID, else the store's default).
    std::uint32_t codepage = 1252;

    const Property* find(std::uint32_t t) const { return findTag(props, t); }
    const Property* findId(std::uint16_t id) const { return mapi::findId(props, id); }
};

// Frequently used property ids ([MS-OXPROPS]).
namespace pid {
constexpr std::uint16_t MessageClass = 0x001A;
constexpr std::uint16_t Subject = 0x0037;
constexpr std::uint16_t ClientSubmitTime = 0x0039;
constexpr std::uint16_t SubjectPrefix = 0x003D;
constexpr std::uint16_t ConversationTopic = 0x0070;
constexpr std::uint16_t MessageDeliveryTime = 0x0E06;
constexpr std::uint16_t MessageFlags = 0x0E07;
constexpr std::uint16_t MessageSize = 0x0E08;
constexpr std::uint16_t NormalizedSubject = 0x0E1D;
constexpr std::uint16_t StoreSupportMask = 0x340D;
constexpr std::uint16_t DisplayName = 0x3001;
constexpr std::uint16_t CreationTime = 0x3007;
constexpr std::uint16_t LastModificationTime = 0x3008;
constexpr std::uint16_t AttachDataBinary = 0x3701;  // PR_ATTACH_DATA_BIN / _OBJ
constexpr std::uint16_t AttachFilename = 0x3704;
constexpr std::uint16_t AttachMethod = 0x3705;
constexpr std::uint16_t AttachLongFilename = 0x3707;
constexpr std::uint16_t AttachSize = 0x0E20;
constexpr std::uint16_t RenderingPosition = 0x370B;
constexpr std::uint16_t AttachNumber = 0x0E21;
constexpr std::uint16_t RowId = 0x3000;
constexpr std::uint16_t InternetCodepage = 0x3FDE;
constexpr std::uint16_t MessageCodepage = 0x3FFD;
constexpr std::uint16_t RecipientType = 0x0C15;
constexpr std::uint16_t SenderName = 0x0C1A;
constexpr std::uint16_t SenderEmailAddress = 0x0C1F;
constexpr std::uint16_t SentRepresentingEmailAddress = 0x0065;
constexpr std::uint16_t SenderSmtpAddress = 0x5D01;
constexpr std::uint16_t SentRepresentingSmtpAddress = 0x5D02;
constexpr std::uint16_t Body = 0x1000;
constexpr std::uint16_t RtfCompressed = 0x1009;
constexpr std::uint16_t Html = 0x1013;
constexpr std::uint16_t InternetMessageId = 0x1035;
constexpr std::uint16_t LtpRowId = 0x67F2;
constexpr std::uint16_t LtpRowVer = 0x67F3;
}  // namespace pid

constexpr std::uint32_t ATTACH_BY_VALUE = 1;
constexpr std::uint32_t ATTACH_EMBEDDED_MSG = 5;
constexpr std::uint32_t ATTACH_OLE = 6;

}  // namespace corvalis::mapi
