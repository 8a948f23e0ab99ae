#include "msg/cfb_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace corvalis::msg::cfb {

namespace {

// Zeroes N bytes with plain vector moves: for a memset of a record's size
// GCC emits a `rep stos`, whose start-up costs more than the stores.
template <std::size_t N>
void zero(std::uint8_t* at) {
    static constexpr std::array<std::uint8_t, N> kZeros{};
    std::memcpy(at, kZeros.data(), N);
}

}  // namespace

// [MS-CFB] 2.2: signature, CLSID, minor and major version, byte order, sector
// and mini sector shift, 6 reserved bytes, directory / FAT sector counts, the
// first directory sector, transaction signature, mini stream cutoff, the mini
// FAT's and the DIFAT's first sector and count, then 109 DIFAT entries.
Header Header::read(const ByteReader& r) {
    Header h;
    const auto sig = r.bytes(0, kSignature.size());
    h.signatureOk = std::equal(sig.begin(), sig.end(), kSignature.begin());
    h.minorVersion = r.u16(0x18);
    h.majorVersion = r.u16(0x1A);
    h.byteOrder = r.u16(0x1C);
    h.sectorShift = r.u16(0x1E);
    h.miniSectorShift = r.u16(0x20);
    h.numDirectorySectors = r.u32(0x28);
    h.numFatSectors = r.u32(0x2C);
    h.firstDirectorySector = r.u32(0x30);
    h.transactionSignature = r.u32(0x34);
    h.miniStreamCutoff = r.u32(0x38);
    h.firstMiniFatSector = r.u32(0x3C);
    h.numMiniFatSectors = r.u32(0x40);
    h.firstDifatSector = r.u32(0x44);
    h.numDifatSectors = r.u32(0x48);
    for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) h.difat[i] = r.u32(0x4C + 4 * i);
    return h;
}

void Header::write(std::uint8_t* at) const {
    zero<kSize>(at);  // the header CLSID and reserved fields among them
    std::copy(kSignature.begin(), kSignature.end(), at);
    storeLE(at + 0x18, minorVersion);
    storeLE(at + 0x1A, majorVersion);
    storeLE(at + 0x1C, byteOrder);
    storeLE(at + 0x1E, sectorShift);
    storeLE(at + 0x20, miniSectorShift);
    storeLE(at + 0x28, numDirectorySectors);
    storeLE(at + 0x2C, numFatSectors);
    storeLE(at + 0x30, firstDirectorySector);
    storeLE(at + 0x34, transactionSignature);
    storeLE(at + 0x38, miniStreamCutoff);
    storeLE(at + 0x3C, firstMiniFatSector);
    storeLE(at + 0x40, numMiniFatSectors);
    storeLE(at + 0x44, firstDifatSector);
    storeLE(at + 0x48, numDifatSectors);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at + 0x4C, difat.data(), sizeof difat);  // 109 little-endian entries
    } else {
        for (std::size_t i = 0; i < kHeaderDifatEntries; ++i) storeLE(at + 0x4C + 4 * i, difat[i]);
    }
}

DirEntry DirEntry::unused() {
    DirEntry e;
    e.red = true;  // the colour byte is zero too
    return e;
}

// [MS-CFB] 2.6: name (64 bytes, UTF-16 with its terminator), name length in
// bytes, object type, colour (0 red, 1 black), left sibling, right sibling,
// child, CLSID, state bits, creation and modified time, starting sector,
// stream size.
DirEntry DirEntry::read(const ByteReader& r, std::size_t off, std::size_t index,
                        std::uint16_t majorVersion) {
    DirEntry e;
    const std::uint16_t nameLen = r.u16(off + 64);
    if (nameLen > 64 || nameLen % 2)
        throw Error("compound file: directory entry " + std::to_string(index) +
                    " has a bad name length");
    for (std::size_t c = 0; c + 2 < nameLen; c += 2) e.name.push_back(char16_t(r.u16(off + c)));
    const std::uint8_t type = r.u8(off + 66);
    if (type != 0 && type != 1 && type != 2 && type != 5)
        throw Error("compound file: directory entry " + std::to_string(index) + " has type " +
                    std::to_string(type));
    e.type = EntryType(type);
    e.red = r.u8(off + 67) == 0;
    e.left = r.u32(off + 68);
    e.right = r.u32(off + 72);
    e.child = r.u32(off + 76);
    const auto g = r.bytes(off + 80, 16);
    std::copy(g.begin(), g.end(), e.clsid.begin());
    e.start = r.u32(off + 116);
    e.size = r.u64(off + 120);
    if (majorVersion == 3) e.size &= 0xFFFFFFFFu;
    return e;
}

void DirEntry::write(std::uint8_t* e, std::u16string_view entryName) const {
    zero<kSize>(e);
    const std::size_t chars = std::min<std::size_t>(entryName.size(), 31);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(e, entryName.data(), 2 * chars);  // UTF-16LE as it is in memory
    } else {
        for (std::size_t c = 0; c < chars; ++c) storeLE(e + 2 * c, std::uint16_t(entryName[c]));
    }
    storeLE(e + 64, std::uint16_t(entryName.empty() ? 0 : 2 * (chars + 1)));
    e[66] = std::uint8_t(type);
    e[67] = red ? 0 : 1;
    storeLE(e + 68, left);
    storeLE(e + 72, right);
    storeLE(e + 76, child);
    std::copy(clsid.begin(), clsid.end(), e + 80);
    // 96: state bits, 100: creation time, 108: modified time, all zero.
    storeLE(e + 116, start);
    storeLE(e + 120, size);
}

}  // namespace corvalis::msg::cfb
