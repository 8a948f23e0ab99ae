#pragma once
// The one CRC-32 of the PST reader and the MSG writer: the reflected CRC of
// polynomial 0xEDB88320 with neither the initial nor the final inversion, as
// [MS-PST] 5.3 ComputeCRC (blocks, pages, the header) and [MS-OXMSG] 2.2.3.2.2
// (the hash of a named property's string name) define it.
#include <cstdint>
#include <span>

namespace corvalis {

// crc is the running value; 0 starts a new CRC.
std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

}  // namespace corvalis
