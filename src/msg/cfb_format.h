#pragma once
// The on-disk records of a compound file ([MS-CFB]): the special sector
// numbers, the header and the directory entry, each reading and writing itself
// so the writer and the reader share one definition of every field's place.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/byte_reader.h"
#include "common/error.h"
#include "common/mapi.h"

namespace corvalis::msg::cfb {

class Error : public corvalis::Error {
  public:
    using corvalis::Error::Error;
};

// [MS-CFB] 2.1 special sector numbers.
constexpr std::uint32_t MAXREGSECT = 0xFFFFFFFA;
constexpr std::uint32_t DIFSECT = 0xFFFFFFFC;
constexpr std::uint32_t FATSECT = 0xFFFFFFFD;
constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFE;
constexpr std::uint32_t FREESECT = 0xFFFFFFFF;
constexpr std::uint32_t NOSTREAM = 0xFFFFFFFF;

constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kMiniSectorSize = 64;
constexpr std::size_t kMiniStreamCutoff = 4096;
constexpr std::size_t kHeaderDifatEntries = 109;

// [MS-CFB] 2.6.1 object types.
enum class EntryType : std::uint8_t { Unknown = 0, Storage = 1, Stream = 2, Root = 5 };

// [MS-CFB] 2.2 Compound File Header: the first 512 bytes of the file. The
// defaults are those of a version 3 file with 512-byte sectors.
struct Header {
    static constexpr std::size_t kSize = 512;
    static constexpr std::array<std::uint8_t, 8> kSignature = {0xD0, 0xCF, 0x11, 0xE0,
                                                               0xA1, 0xB1, 0x1A, 0xE1};
    static constexpr std::uint16_t kByteOrder = 0xFFFE;

    bool signatureOk = true;  // read: the Header Signature matched
    std::uint16_t minorVersion = 0x003E;
    std::uint16_t majorVersion = 3;
    std::uint16_t byteOrder = kByteOrder;
    std::uint16_t sectorShift = 9;  // 512-byte sectors
    std::uint16_t miniSectorShift = 6;
    std::uint32_t numDirectorySectors = 0;  // always 0 in version 3
    std::uint32_t numFatSectors = 0;
    std::uint32_t firstDirectorySector = ENDOFCHAIN;
    std::uint32_t transactionSignature = 0;
    std::uint32_t miniStreamCutoff = kMiniStreamCutoff;
    std::uint32_t firstMiniFatSector = ENDOFCHAIN;
    std::uint32_t numMiniFatSectors = 0;
    std::uint32_t firstDifatSector = ENDOFCHAIN;
    std::uint32_t numDifatSectors = 0;
    std::array<std::uint32_t, kHeaderDifatEntries> difat{};  // the first FAT sector numbers

    // r holds at least kSize bytes.
    static Header read(const ByteReader& r);
    void write(std::uint8_t* at) const;  // kSize bytes at `at`
};

// [MS-CFB] 2.6 Compound File Directory Entry.
struct DirEntry {
    static constexpr std::size_t kSize = 128;

    std::u16string name;
    EntryType type = EntryType::Unknown;
    bool red = false;
    std::uint32_t left = NOSTREAM, right = NOSTREAM, child = NOSTREAM;
    mapi::Guid clsid{};
    std::uint32_t start = 0;  // Starting Sector Location
    std::uint64_t size = 0;   // Stream Size

    // An unused entry: every field zero but the three links.
    static DirEntry unused();
    // The entry at off; Error naming the entry (its index) when its name
    // length or type is not one a directory may hold. Version 3 files may
    // leave garbage in the high half of the size: it is dropped.
    static DirEntry read(const ByteReader& r, std::size_t off, std::size_t index,
                         std::uint16_t majorVersion);
    void write(std::uint8_t* at) const { write(at, name); }  // kSize bytes at `at`
    // The record with `entryName` for `name` (a writer's names need no string).
    void write(std::uint8_t* at, std::u16string_view entryName) const;
};

}  // namespace corvalis::msg::cfb
