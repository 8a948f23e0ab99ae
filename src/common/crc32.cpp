#include "common/crc32.h"

#include <zlib.h>

namespace corvalis {

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
    if (data.empty()) return crc;  // zlib answers 0 for a null buffer
    // zlib's CRC is the same polynomial with the value inverted on the way in
    // and out; undo both.
    return ~static_cast<std::uint32_t>(::crc32_z(~crc & 0xFFFFFFFFu, data.data(), data.size()));
}

}  // namespace corvalis
