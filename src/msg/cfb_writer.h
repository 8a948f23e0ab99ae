#pragma once
// Writing a compound file ([MS-CFB] version 3, 512-byte sectors). The caller
// builds a tree of storages and streams, then writes it once to a sink. Stream
// contents are either owned by the builder (small generated streams) or
// borrowed from the caller (attachment data, strings already in UTF-16LE), so
// a large stream is written straight from the caller's buffer and never copied.
// The layout is computed before the first byte is written; the output is
// deterministic (zero timestamps, entries in creation order).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/mapi.h"
#include "msg/cfb_format.h"

namespace corvalis::msg::cfb {

// Where the compound file goes, in a few pieces in file order. The bytes of
// every piece stay alive and unchanged until end() returns, so a sink may
// keep pointers to them and write them all at once there. Both throw on
// failure.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(const std::uint8_t* data, std::size_t size) = 0;
    // After the last piece.
    virtual void end() {}
};

class StringSink : public Sink {
  public:
    void write(const std::uint8_t* data, std::size_t size) override {
        out.append(reinterpret_cast<const char*>(data), size);
    }
    std::string out;
};

// [MS-CFB] 2.6.4: shorter names sort first; equal lengths compare the
// upper-cased UTF-16 code units.
int compareNames(std::u16string_view a, std::u16string_view b);

class Builder {
  public:
    using EntryId = std::uint32_t;

    // `entries`: room made for that many entries before any is added.
    explicit Builder(const mapi::Guid& rootClsid = {}, std::size_t entries = 64);

    static constexpr EntryId root() { return 0; }

    // Names are 1..31 UTF-16 code units without '/', '\\', ':' or '!', unique
    // (case-insensitively) within their storage; Error otherwise.
    EntryId addStorage(EntryId parent, std::u16string_view name, const mapi::Guid& clsid = {});
    // Owned contents.
    void addStream(EntryId parent, std::u16string_view name, std::string data);
    // Borrowed contents: the bytes must stay alive and unchanged until write() returns.
    void addStreamRef(EntryId parent, std::u16string_view name, std::span<const std::uint8_t> data);

    // Size of the file write() produces.
    std::uint64_t fileSize() const;
    void write(Sink& sink) const;
    std::string toString() const;

  private:
    struct Entry {
        Entry() {}  // nameUnits stays uninitialized: only its first nameSize units are read
        // The name in place (at most 31 code units): a message file has dozens
        // of entries and none needs an allocation for its name.
        std::array<char16_t, 31> nameUnits;
        std::uint8_t nameSize = 0;
        EntryType type = EntryType::Unknown;
        mapi::Guid clsid{};
        std::string owned;
        std::span<const std::uint8_t> data;  // points into `owned` or the caller's bytes
        bool isOwned = false;
        std::vector<EntryId> children;  // in name order (compareNames)
        std::u16string_view name() const { return {nameUnits.data(), nameSize}; }
    };
    struct Layout;

    EntryId addEntry(EntryId parent, std::u16string_view name, EntryType type);
    std::span<const std::uint8_t> contents(const Entry& e) const;
    Layout layout() const;

    // The steps of write(), in file order: all but the large streams go into
    // one buffer of headSize() bytes (writeHead fills it).
    std::size_t headSize(const Layout& l) const;
    void writeHead(std::uint8_t* out, const Layout& l) const;
    void writeHeader(std::uint8_t* out, const Layout& l) const;
    void writeFat(std::uint8_t* out, const Layout& l) const;
    void writeDifat(std::uint8_t* out, const Layout& l) const;
    void writeDirectory(std::uint8_t* out, const Layout& l) const;
    void writeMiniFat(std::uint8_t* out, const Layout& l) const;
    std::uint8_t* writeMiniStream(std::uint8_t* out, const Layout& l) const;
    void writeLargeStreams(Sink& sink, const Layout& l) const;

    std::vector<Entry> entries_;
};

}  // namespace corvalis::msg::cfb
