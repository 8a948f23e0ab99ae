/*
 * Computes SHA-256 incrementally. update gathers input into 64-byte blocks and passes whole runs
 * of them to compress, which picks either the portable round loop or the x86 SHA-extension version
 * through one process-wide flag. finish feeds the padding through update and reads the digest out
 * big-endian. The flag is set from CPUID on first use and can be turned off by allowAcceleration,
 * so both paths must leave state_ identical. hexOfFile streams a file through a 64 KiB buffer
 * owned by the calling thread and checks a stop flag before each read.
 */
#include "common/sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "common/platform/platform.h"
#include "common/thread_owned.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// Defined only for x86-64 GCC or Clang builds, which have cpuid.h and the target attribute;
// elsewhere only compressPortable exists.
#define CORVALIS_SHA_X86 1
#endif

namespace corvalis {
namespace {

// FIPS 180-4, 4.2.2: the first 32 bits of the fractional parts of the cube
// roots of the first 64 primes.
alignas(16) constexpr std::uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t rotr(std::uint32_t x, int n) {
    // Only called with shifts from 2 to 25, so neither shift reaches 32.
    return (x >> n) | (x << (32 - n));
}

// FIPS 180-4, 6.2.2: the compression of whole 64-byte blocks.
void compressPortable(std::uint32_t* state, const std::uint8_t* p, std::size_t blocks) {
    for (; blocks; --blocks, p += 64) {
        std::uint32_t w[64];
        // The first 16 schedule words are the block read as big-endian 32-bit integers, whatever
        // the host's byte order.
        for (int t = 0; t < 16; ++t)
            w[t] = std::uint32_t(p[4 * t]) << 24 | std::uint32_t(p[4 * t + 1]) << 16 |
                   std::uint32_t(p[4 * t + 2]) << 8 | p[4 * t + 3];
        for (int t = 16; t < 64; ++t) {
            const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4],
                      f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            const std::uint32_t t1 =
                h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[t] + w[t];
            const std::uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the working variables back into the state chains one block to the next, so a run
        // of blocks may be split over several calls.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef CORVALIS_SHA_X86
// The same compression through the SHA extensions (Intel SDM, SHA256RNDS2,
// SHA256MSG1, SHA256MSG2). The instructions keep the state as two halves,
// {A,B,E,F} and {C,D,G,H}, and do two rounds a call.
__attribute__((target("sha,sse4.1,ssse3"))) void compressSha(std::uint32_t* state,
                                                             const std::uint8_t* p,
                                                             std::size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    abcd = _mm_shuffle_epi32(abcd, 0xB1);              // b a d c
    efgh = _mm_shuffle_epi32(efgh, 0x1B);              // h g f e
    // sha256rnds2 takes the state as {A,B,E,F} and {C,D,G,H}; these two steps regroup the loaded
    // ABCD and EFGH into that form.
    __m128i abef = _mm_alignr_epi8(abcd, efgh, 8);     // f e b a
    __m128i cdgh = _mm_blend_epi16(efgh, abcd, 0xF0);  // h g d c
    for (; blocks; --blocks, p += 64) {
        // Saved so the block's result can be added back, as compressPortable does with state.
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[4];
        // Unrolled whole, so that the four message words stay in registers.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // w is a ring of four groups of four words. For g of 4 or more, m still holds the
            // group from 16 rounds earlier (W[t-16..t-13]); w[(g+1)&3], w[(g+2)&3] and w[(g+3)&3]
            // hold the three groups after it, the last being the newest.
            __m128i& m = w[g & 3];
            if (g < 4) {
                m = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)),
                                     byteSwap);
            } else {
                // W[t-16] + s0(W[t-15]), + W[t-7], + s1(W[t-2]) (FIPS 180-4, 6.2.2 step 1).
                __m128i x = _mm_sha256msg1_epu32(m, w[(g + 1) & 3]);
                // Shifting the two newest-but-one groups together by one word gives W[t-7..t-4]:
                // words 1 to 3 of group g-2 and word 0 of group g-1.
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                m = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
            }
            // kK is 16-byte aligned, so the aligned load is allowed; group g takes round constants
            // 4g to 4g+3.
            __m128i wk =
                _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * g)));
            // sha256rnds2 uses only the low two words of wk, so this call does rounds 4g and 4g+1;
            // the shuffle brings words 2 and 3 down for the next pair.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            // Two rounds on: the old {A,B,E,F} is now {C,D,G,H}.
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the regrouping, so state holds A to H in order again for the portable path or the
    // next call.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool cpuHasSha() {
    unsigned a, b, c, d;
    // Leaf 1 gives the SSE4.1 and SSSE3 flags in ECX, and leaf 7 subleaf 0 gives the SHA flag in
    // EBX; a processor without either leaf counts as lacking the extensions.
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool sse41 = c & (1u << 19), ssse3 = c & (1u << 9);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return sse41 && ssse3 && (b & (1u << 29));
}
#endif

std::atomic<bool>& useSha() {
#ifdef CORVALIS_SHA_X86
    // A function-local static is initialised once, on the first call from any thread, so the CPUID
    // check runs at most once per process.
    static std::atomic<bool> use{cpuHasSha()};
#else
    static std::atomic<bool> use{false};
#endif
    return use;
}

void compress(std::uint32_t* state, const std::uint8_t* p, std::size_t blocks) {
#ifdef CORVALIS_SHA_X86
    // A relaxed load is enough: the flag only chooses between two paths that give the same result.
    if (useSha().load(std::memory_order_relaxed)) return compressSha(state, p, blocks);
#endif
    compressPortable(state, p, blocks);
}

}  // namespace

Sha256::Sha256()
    // FIPS 180-4, 5.3.3.
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      buffer_{} {}

void Sha256::update(std::span<const std::uint8_t> data) {
    // Counted up front for finish's length field; bytes left waiting in the buffer are included.
    length_ += data.size();
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    // A partial block from an earlier call is topped up first; if the new data cannot fill it,
    // everything is kept and nothing is compressed.
    if (buffered_) {
        const std::size_t take = std::min(n, 64 - buffered_);
        std::memcpy(buffer_.data() + buffered_, p, take);
        buffered_ += take;
        p += take;
        n -= take;
        if (buffered_ < 64) return;
        compress(state_.data(), buffer_.data(), 1);
        buffered_ = 0;
    }
    // Whole blocks are compressed straight from the caller's memory, without copying through
    // buffer_.
    if (n >= 64) {
        compress(state_.data(), p, n / 64);
        p += n / 64 * 64;
        n %= 64;
    }
    if (n) std::memcpy(buffer_.data(), p, n);
    // Fewer than 64 bytes remain here; 0 means the buffer is empty.
    buffered_ = n;
}

Sha256::Digest Sha256::finish() {
    // FIPS 180-4, 5.1.1: a 1 bit, zeros, and the length in bits, big-endian.
    const std::uint64_t bits = length_ * 8;
    std::uint8_t pad[72] = {0x80};
    // zeros counts the 0x80 byte too. With 10 bytes buffered, zeros is 46, and 46 + 8 bytes fill
    // the block to 64. With 60 buffered there is no room for the length, so zeros is 60 and two
    // blocks (128 bytes) result. 56 buffered gives the largest pad, 64 + 8 = 72.
    const std::size_t zeros = (buffered_ < 56 ? 56 : 120) - buffered_;
    for (int i = 0; i < 8; ++i) pad[zeros + i] = std::uint8_t(bits >> (56 - 8 * i));
    update({pad, zeros + 8});
    Digest out;
    // Each state word is written big-endian, most significant byte first.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = std::uint8_t(state_[i] >> (24 - 8 * j));
    return out;
}

std::string Sha256::hex(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(64);
    for (std::uint8_t b : digest) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

std::string Sha256::hexOf(std::string_view data) {
    Sha256 h;
    h.update(data);
    return hex(h.finish());
}

std::string Sha256::hexOfFile(const std::string& path, std::uint64_t& size,
                              const std::atomic<bool>* stop) {
    size = 0;
    int error = 0;
    const platform::File file = platform::openRead(path, error);
    // An open failure, or anything other than a regular file, gives an empty result.
    if (!file.isOpen() || file.status().kind != platform::Kind::File) return {};
    platform::adviseSequential(file);
    // Small enough that hashing a small file touches little fresh memory.
    struct Chunk {
        std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(64 * 1024);
    };
    // One 64 KiB vector per thread, kept for the thread's life, so repeated calls do not allocate.
    std::vector<std::uint8_t>& chunk = threadOwned<Chunk>().bytes;
    Sha256 h;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) return {};
        // Reads at offset size, so size is both the read position and the running count; a
        // negative return is a read error and discards the partial hash.
        const long long n = file.readAt(size, chunk);
        if (n < 0) return {};
        // An empty file reaches here on the first read and yields the digest of no bytes.
        if (n == 0) return hex(h.finish());
        h.update({chunk.data(), std::size_t(n)});
        size += std::uint64_t(n);
    }
}

bool Sha256::accelerated() {
    return useSha().load();
}

void Sha256::allowAcceleration(bool allow) {
#ifdef CORVALIS_SHA_X86
    // Asking for acceleration on a processor without the extensions leaves the portable path in
    // use.
    useSha() = allow && cpuHasSha();
#else
    (void)allow;
#endif
}

}  // namespace corvalis
