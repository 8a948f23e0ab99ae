#pragma once
// Abstract random-access input: a memory-mapped file or a memory buffer, so the
// readers, tests and fuzzers need no files. Reads are positioned; nothing loads
// a whole file.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace corvalis {

class SourceError : public Error {
public:
    using Error::Error;
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // A view of [offset, offset+count); throws SourceError when out of range.
    virtual std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t count) const = 0;
    virtual const std::string& name() const = 0;
};

// Maps the file read-only. Throws SourceError naming the file when it cannot be
// opened, is a directory, or is not a regular file.
std::unique_ptr<ByteSource> openMappedFile(const std::string& path);
std::unique_ptr<ByteSource> memorySource(std::vector<std::uint8_t> bytes,
                                         std::string name = "<memory>");

}  // namespace corvalis
