#pragma once
// Abstract random-access input: a file read through a small block cache, or a
// memory buffer, so the readers, tests and fuzzers need no files. Reads are
// positioned copies; nothing loads a whole file, so memory stays flat at any
// file size, and a file that shrinks or fails to read while open becomes a
// SourceError naming it, never a crash.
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
    // The size when the source was opened.
    virtual std::uint64_t size() const = 0;
    // Copies [offset, offset + out.size()) into out. Throws SourceError naming
    // the file when the range lies past the end, the file has become shorter
    // or the read fails. Safe to call from several threads unless the source
    // was opened for one reader.
    virtual void read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
    // Appends the bytes [offset, offset + count) to out, with the same
    // failures as read(); they go straight from the source's bytes to the
    // end of out, not zeroed first. On failure out may hold part of them.
    virtual void append(std::uint64_t offset, std::size_t count,
                        std::vector<std::uint8_t>& out) const;
    // The same bytes in a vector of their own.
    std::vector<std::uint8_t> readBytes(std::uint64_t offset, std::size_t count) const {
        std::vector<std::uint8_t> out;
        out.reserve(count);
        append(offset, count, out);
        return out;
    }
    virtual const std::string& name() const = 0;
};

// Who reads a file: several threads at once, or one caller at a time (the
// caller serialises every read, so the source takes no lock of its own).
enum class Readers { Many, One };

// Opens the file for reading. Throws SourceError naming the file when it cannot
// be opened, is a directory, or is not a regular file.
std::unique_ptr<ByteSource> openFile(const std::string& path, Readers readers = Readers::Many);
std::unique_ptr<ByteSource> memorySource(std::vector<std::uint8_t> bytes,
                                         std::string name = "<memory>");

}  // namespace corvalis
