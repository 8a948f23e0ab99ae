#include "common/crc32.h"

#include <isa-l/crc.h>

namespace corvalis {

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
    if (data.empty()) return crc;
    // ISA-L's reflected CRC-32 (the one of zlib and gzip, folded with
    // carry-less multiplication where the processor has it) inverts the
    // value on the way in and out; undo both.
    return ~crc32_gzip_refl(~crc, data.data(), data.size());
}

}  // namespace corvalis
