#include "common/crc32.h"

#ifdef CORVALIS_HAVE_ISAL
#include <isa-l/crc.h>
#else
#include <zlib.h>
#endif

#include <algorithm>
#include <climits>

namespace corvalis {

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
    if (data.empty()) return crc;
        // Both libraries compute the reflected CRC-32 of zlib and gzip, which
        // inverts the value on the way in and out; undo both.
#ifdef CORVALIS_HAVE_ISAL
    // ISA-L folds with carry-less multiplication where the processor has it.
    return ~crc32_gzip_refl(~crc, data.data(), data.size());
#else
    uLong value = ~crc;
    for (std::size_t done = 0; done < data.size();) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(data.size() - done, UINT_MAX));
        value = ::crc32(value, data.data() + done, n);
        done += n;
    }
    return ~static_cast<std::uint32_t>(value);
#endif
}

}  // namespace corvalis
