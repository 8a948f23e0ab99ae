#pragma once
// One bounds-checked little-endian reader over a byte span. Every on-disk
// structure is parsed through this; nothing casts packed structs onto file
// bytes. Reads past the end throw OutOfBounds with the offset asked for.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "common/error.h"

namespace corvalis {

class OutOfBounds : public Error {
  public:
    OutOfBounds(std::size_t at, std::size_t want, std::size_t size)
        : Error("read of " + std::to_string(want) + " bytes at offset " + std::to_string(at) +
                " past the end of a " + std::to_string(size) + "-byte buffer"),
          offset(at) {}
    std::size_t offset;
};

class ByteReader {
  public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::size_t size() const { return data_.size(); }
    std::span<const std::uint8_t> data() const { return data_; }
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= data_.size() && count <= data_.size() - offset;
    }
    void require(std::size_t offset, std::size_t count) const {
        if (!has(offset, count)) throw OutOfBounds(offset, count, data_.size());
    }

    std::uint8_t u8(std::size_t off) const {
        require(off, 1);
        return data_[off];
    }
    std::uint16_t u16(std::size_t off) const { return le<std::uint16_t>(off); }
    std::uint32_t u32(std::size_t off) const { return le<std::uint32_t>(off); }
    std::uint64_t u64(std::size_t off) const { return le<std::uint64_t>(off); }

    std::span<const std::uint8_t> bytes(std::size_t off, std::size_t count) const {
        require(off, count);
        return data_.subspan(off, count);
    }
    ByteReader sub(std::size_t off, std::size_t count) const {
        return ByteReader(bytes(off, count));
    }

  private:
    template <class T>
    T le(std::size_t off) const {
        require(off, sizeof(T));
        T v = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, data_.data() + off, sizeof(T));  // one load
        } else {
            for (std::size_t i = 0; i < sizeof(T); ++i) v |= T(T(data_[off + i]) << (8 * i));
        }
        return v;
    }
    std::span<const std::uint8_t> data_;
};

// Little-endian stores for writers laying a record out in place.
template <class T>
inline void storeLE(std::uint8_t* at, T v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &v, sizeof(T));  // one store
    } else {
        for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = std::uint8_t((v >> (8 * i)) & 0xFF);
    }
}

// Little-endian appends for writers: each value goes in with one append.
template <class T>
inline void putLE(std::string& out, T v) {
    std::uint8_t b[sizeof(T)];
    storeLE(b, v);
    out.append(reinterpret_cast<const char*>(b), sizeof(T));
}
inline void putU16(std::string& out, std::uint16_t v) {
    putLE(out, v);
}
inline void putU32(std::string& out, std::uint32_t v) {
    putLE(out, v);
}
inline void putU64(std::string& out, std::uint64_t v) {
    putLE(out, v);
}

}  // namespace corvalis
