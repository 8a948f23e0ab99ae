#pragma once
// SHA-256 (FIPS 180-4, 6.2): the hash the load file gives of every written
// file and of every source file. Fed in pieces of any size; on x86-64
// processors with the SHA extensions the blocks go through them.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvalis {

class Sha256 {
  public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data) {
        update({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    }
    // The digest of everything fed; the object is not to be fed after.
    Digest finish();

    // The digest as 64 lowercase hex digits.
    static std::string hex(const Digest& digest);
    static std::string hexOf(std::string_view data);
    // The digest of a whole file, read from start to end, and its size in
    // `size`; empty when it cannot be read to its end or `stop` was set.
    static std::string hexOfFile(const std::string& path, std::uint64_t& size,
                                 const std::atomic<bool>* stop = nullptr);

    // Whether the blocks go through the processor's SHA instructions (tests
    // run both ways).
    static bool accelerated();
    static void allowAcceleration(bool allow);

  private:
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_;
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // bytes fed
};

}  // namespace corvalis
