#pragma once
// Reading a compound file ([MS-CFB] versions 3 and 4) from memory: the
// counterpart of cfb::Builder, used to check what the writer emits and to copy
// an OLE attachment's own compound file into a message. Every sector number,
// chain and directory link is checked; a cycle or an out-of-range value is an
// Error, never a hang.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "msg/cfb_writer.h"

namespace corvalis::msg::cfb {

class Reader {
  public:
    // The bytes must outlive the reader. Throws Error when they are not a
    // sound compound file.
    explicit Reader(std::span<const std::uint8_t> file);

    std::uint16_t majorVersion() const { return major_; }
    std::size_t sectorSize() const { return sectorSize_; }
    std::uint32_t fatSectorCount() const { return numFat_; }
    std::uint32_t difatSectorCount() const { return numDifat_; }
    const std::vector<DirEntry>& entries() const { return dir_; }

    // Children of a storage (0 = root) in tree order, i.e. CFB name order.
    std::vector<std::uint32_t> children(std::uint32_t storage) const;
    // Child by name (case-insensitive as CFB compares), NOSTREAM when absent.
    std::uint32_t find(std::uint32_t storage, std::u16string_view name) const;
    // Entry at a '/'-separated path below the root, NOSTREAM when absent.
    std::uint32_t findPath(std::string_view path) const;
    std::string readStream(std::uint32_t entry) const;

    // Checks every storage's sibling tree: search-tree order by compareNames,
    // black root, no red node with a red child, the same number of black
    // nodes on every path. Returns an empty string when sound, else what is wrong.
    std::string checkTrees() const;
    // Sectors that no chain, FAT, DIFAT or directory uses must be FREESECT;
    // returns the number of sectors in the file that are marked free.
    std::uint64_t freeSectors() const;

  private:
    void parse();
    std::vector<std::uint32_t> chain(std::uint32_t first, const std::vector<std::uint32_t>& table,
                                     std::uint64_t limit) const;
    std::span<const std::uint8_t> sector(std::uint32_t n) const;

    std::span<const std::uint8_t> file_;
    std::uint16_t major_ = 0;
    std::size_t sectorSize_ = 512;
    std::uint32_t numFat_ = 0, numDifat_ = 0;
    std::uint32_t miniCutoff_ = 4096;
    std::vector<std::uint32_t> fat_, miniFat_;
    std::vector<DirEntry> dir_;
    std::string miniStream_;
};

}  // namespace corvalis::msg::cfb
