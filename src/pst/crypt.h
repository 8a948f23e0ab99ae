#pragma once
// Block encodings of [MS-PST] 5.1 (permutative, NDB_CRYPT_PERMUTE) and 5.2
// (cyclic, NDB_CRYPT_CYCLIC), and the signature of [MS-PST] 5.5. The CRC of
// [MS-PST] 5.3 is corvalis::crc32 (common/crc32.h).
#include <cstdint>
#include <span>

namespace corvalis::pst {

// Decodes a block encoded with NDB_CRYPT_PERMUTE in place.
void decodePermute(std::span<std::uint8_t> data);
// Encodes in place (the inverse of decodePermute; tests and fuzz seeds use it).
void encodePermute(std::span<std::uint8_t> data);
// NDB_CRYPT_CYCLIC is symmetric; key is the low 32 bits of the block's BID.
void cryptCyclic(std::span<std::uint8_t> data, std::uint32_t key);
// [MS-PST] 5.5 ComputeSig.
std::uint16_t computeSig(std::uint64_t ib, std::uint64_t bid);

}  // namespace corvalis::pst
