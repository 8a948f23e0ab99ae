/*
 * Turns PST data bytes to and from their stored form in two ways. One is a plain byte permutation:
 * mpbbR to encode and mpbbI to decode. The other is a cyclic cipher whose 16-bit counter comes
 * from a 32-bit key and advances by one per byte. On x86-64 with GCC or Clang, an AVX-512 VBMI
 * path handles whole 64-byte blocks when the running processor supports it, and scalar code
 * finishes the tail, so both paths give the same bytes. The only shared state is a cached
 * processor-feature flag.
 */
#include "pst/crypt.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// This only says the compiler can emit these instructions; each entry point still checks the
// running processor through hasVbmi before taking the vector path.
#define CORVALIS_VBMI 1
#endif

namespace corvalis::pst {
namespace {

// [MS-PST] 5.1 mpbbCrypt: three 256-byte tables, mpbbR (encode), mpbbS (used
// by the cyclic cipher) and mpbbI (decode, the inverse of mpbbR).
constexpr std::uint8_t kCrypt[768] = {
    65,  54,  19,  98,  168, 33,  110, 187, 244, 22,  204, 4,   127, 100, 232, 93,  30,  242, 203,
    42,  116, 197, 94,  53,  210, 149, 71,  158, 150, 45,  154, 136, 76,  125, 132, 63,  219, 172,
    49,  182, 72,  95,  246, 196, 216, 57,  139, 231, 35,  59,  56,  142, 200, 193, 223, 37,  177,
    32,  165, 70,  96,  78,  156, 251, 170, 211, 86,  81,  69,  124, 85,  0,   7,   201, 43,  157,
    133, 155, 9,   160, 143, 173, 179, 15,  99,  171, 137, 75,  215, 167, 21,  90,  113, 102, 66,
    191, 38,  74,  107, 152, 250, 234, 119, 83,  178, 112, 5,   44,  253, 89,  58,  134, 126, 206,
    6,   235, 130, 120, 87,  199, 141, 67,  175, 180, 28,  212, 91,  205, 226, 233, 39,  79,  195,
    8,   114, 128, 207, 176, 239, 245, 40,  109, 190, 48,  77,  52,  146, 213, 14,  60,  34,  50,
    229, 228, 249, 159, 194, 209, 10,  129, 18,  225, 238, 145, 131, 118, 227, 151, 230, 97,  138,
    23,  121, 164, 183, 220, 144, 122, 92,  140, 2,   166, 202, 105, 222, 80,  26,  17,  147, 185,
    82,  135, 88,  252, 237, 29,  55,  73,  27,  106, 224, 41,  51,  153, 189, 108, 217, 148, 243,
    64,  84,  111, 240, 198, 115, 184, 214, 62,  101, 24,  68,  31,  221, 103, 16,  241, 12,  25,
    236, 174, 3,   161, 20,  123, 169, 11,  255, 248, 163, 192, 162, 1,   247, 46,  188, 36,  104,
    117, 13,  254, 186, 47,  181, 208, 218, 61,  20,  83,  15,  86,  179, 200, 122, 156, 235, 101,
    72,  23,  22,  21,  159, 2,   204, 84,  124, 131, 0,   13,  12,  11,  162, 98,  168, 118, 219,
    217, 237, 199, 197, 164, 220, 172, 133, 116, 214, 208, 167, 155, 174, 154, 150, 113, 102, 195,
    99,  153, 184, 221, 115, 146, 142, 132, 125, 165, 94,  209, 93,  147, 177, 87,  81,  80,  128,
    137, 82,  148, 79,  78,  10,  107, 188, 141, 127, 110, 71,  70,  65,  64,  68,  1,   17,  203,
    3,   63,  247, 244, 225, 169, 143, 60,  58,  249, 251, 240, 25,  48,  130, 9,   46,  201, 157,
    160, 134, 73,  238, 111, 77,  109, 196, 45,  129, 52,  37,  135, 27,  136, 170, 252, 6,   161,
    18,  56,  253, 76,  66,  114, 100, 19,  55,  36,  106, 117, 119, 67,  255, 230, 180, 75,  54,
    92,  228, 216, 53,  61,  69,  185, 44,  236, 183, 49,  43,  41,  7,   104, 163, 14,  105, 123,
    24,  158, 33,  57,  190, 40,  26,  91,  120, 245, 35,  202, 42,  176, 175, 62,  254, 4,   140,
    231, 229, 152, 50,  149, 211, 246, 74,  232, 166, 234, 233, 243, 213, 47,  112, 32,  242, 31,
    5,   103, 173, 85,  16,  206, 205, 227, 39,  59,  218, 186, 215, 194, 38,  212, 145, 29,  210,
    28,  34,  51,  248, 250, 241, 90,  239, 207, 144, 182, 139, 181, 189, 192, 191, 8,   151, 30,
    108, 226, 97,  224, 198, 193, 89,  171, 187, 88,  222, 95,  223, 96,  121, 126, 178, 138, 71,
    241, 180, 230, 11,  106, 114, 72,  133, 78,  158, 235, 226, 248, 148, 83,  224, 187, 160, 2,
    232, 90,  9,   171, 219, 227, 186, 198, 124, 195, 16,  221, 57,  5,   150, 48,  245, 55,  96,
    130, 140, 201, 19,  74,  107, 29,  243, 251, 143, 38,  151, 202, 145, 23,  1,   196, 50,  45,
    110, 49,  149, 255, 217, 35,  209, 0,   94,  121, 220, 68,  59,  26,  40,  197, 97,  87,  32,
    144, 61,  131, 185, 67,  190, 103, 210, 70,  66,  118, 192, 109, 91,  126, 178, 15,  22,  41,
    60,  169, 3,   84,  13,  218, 93,  223, 246, 183, 199, 98,  205, 141, 6,   211, 105, 92,  134,
    214, 20,  247, 165, 102, 117, 172, 177, 233, 69,  33,  112, 12,  135, 159, 116, 164, 34,  76,
    111, 191, 31,  86,  170, 46,  179, 120, 51,  80,  176, 163, 146, 188, 207, 25,  28,  167, 99,
    203, 30,  77,  62,  75,  27,  155, 79,  231, 240, 238, 173, 58,  181, 89,  4,   234, 64,  85,
    37,  81,  229, 122, 137, 56,  104, 82,  123, 252, 39,  174, 215, 189, 250, 7,   244, 204, 142,
    95,  239, 53,  156, 132, 43,  21,  213, 119, 52,  73,  182, 18,  10,  127, 113, 136, 253, 157,
    24,  65,  125, 147, 216, 88,  44,  206, 254, 36,  175, 222, 184, 54,  200, 161, 128, 166, 153,
    152, 168, 47,  14,  129, 101, 115, 228, 194, 162, 138, 212, 225, 17,  208, 8,   139, 42,  242,
    237, 154, 100, 63,  193, 108, 249, 236,
};
// The three tables are views into the one 768-byte array, at offsets 0, 256 and 512.
constexpr const std::uint8_t* kR = kCrypt;
constexpr const std::uint8_t* kS = kCrypt + 256;
constexpr const std::uint8_t* kI = kCrypt + 512;

// Replaces each byte in place with the table entry it indexes, so the table must hold 256 entries;
// an empty span is left unchanged.
void substitute(std::span<std::uint8_t> data, const std::uint8_t* table) {
    for (auto& b : data) b = table[b];
}

#ifdef CORVALIS_VBMI
// Only the functions marked with this attribute may use AVX-512 instructions, so they must not be
// reached unless hasVbmi returned true.
#define CORVALIS_TARGET_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// A 256-byte table in four registers.
struct VbmiTable {
    // q0 holds table bytes 0-63, q1 bytes 64-127, q2 bytes 128-191 and q3 bytes 192-255.
    __m512i q0, q1, q2, q3;
};

CORVALIS_TARGET_VBMI VbmiTable loadTable(const std::uint8_t* table) {
    return {_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
            _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)};
}

// 64 lookups at once where the processor has AVX-512 VBMI: vpermi2b looks each
// byte's low 7 bits up in one 128-byte half of the table, the top bit picks
// the half.
CORVALIS_TARGET_VBMI inline __m512i lookup(__m512i x, const VbmiTable& t) {
    // The mask takes each byte's top bit, and the blend takes the second result (q2 and q3, the
    // upper 128 bytes) where that bit is set.
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), _mm512_permutex2var_epi8(t.q0, x, t.q1),
                                  _mm512_permutex2var_epi8(t.q2, x, t.q3));
}

CORVALIS_TARGET_VBMI void substituteVbmi(std::span<std::uint8_t> data, const std::uint8_t* table) {
    const VbmiTable t = loadTable(table);
    std::size_t i = 0;
    // Whole 64-byte blocks go through the vector lookup, and the remaining 0 to 63 bytes are
    // handled by the scalar loop.
    for (; i + 64 <= data.size(); i += 64)
        _mm512_storeu_si512(data.data() + i, lookup(_mm512_loadu_si512(data.data() + i), t));
    substitute(data.subspan(i), table);
}

// The vector form of the cyclic cipher below: lane k of the block at i
// works with w + i + k, whose low byte is the block's low byte plus k and
// whose high byte carries one where that addition wrapped.
CORVALIS_TARGET_VBMI std::size_t cyclicVbmi(std::span<std::uint8_t> data, std::uint16_t w) {
    // All three tables are loaded once, into twelve registers, for the whole span.
    const VbmiTable r = loadTable(kR), s = loadTable(kS), inv = loadTable(kI);
    alignas(64) std::uint8_t lanes[64];
    for (int k = 0; k < 64; ++k) lanes[k] = std::uint8_t(k);
    const __m512i lane = _mm512_load_si512(lanes);
    std::size_t i = 0;
    // w advances by 64 per block and wraps at 16 bits, as the scalar loop's per-byte increment
    // would.
    for (; i + 64 <= data.size(); i += 64, w = std::uint16_t(w + 64)) {
        const __m512i lo0 = _mm512_set1_epi8(char(w & 0xFF)), hi0 = _mm512_set1_epi8(char(w >> 8));
        const __m512i lo = _mm512_add_epi8(lo0, lane);
        // Example: w = 0x12F0, lane 20: lo = 0xF0 + 0x14 wraps to 0x04, which is below 0xF0, so hi
        // becomes 0x13, giving 0x1304 = w + 20. A high byte of 0xFF wraps to 0 here, matching the
        // 16-bit wrap.
        const __m512i hi =
            _mm512_mask_add_epi8(hi0, _mm512_cmplt_epu8_mask(lo, lo0), hi0, _mm512_set1_epi8(1));
        __m512i b = _mm512_loadu_si512(data.data() + i);
        // These four steps are the scalar loop's add, look up in kR, add high, look up in kS,
        // subtract high, look up in kI and subtract low, all in byte arithmetic modulo 256.
        b = lookup(_mm512_add_epi8(b, lo), r);
        b = lookup(_mm512_add_epi8(b, hi), s);
        b = lookup(_mm512_sub_epi8(b, hi), inv);
        _mm512_storeu_si512(data.data() + i, _mm512_sub_epi8(b, lo));
    }
    // Returns the number of bytes processed, a multiple of 64, so the caller can resume scalar
    // work from there.
    return i;
}

bool hasVbmi() {
    // The static local is initialised once, on first call, and later calls reuse the result.
    static const bool yes =
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return yes;
}
#endif

}  // namespace

void decodePermute(std::span<std::uint8_t> data) {
#ifdef CORVALIS_VBMI
    // Spans shorter than 64 bytes would gain nothing from the vector path, since it handles only
    // whole blocks.
    if (data.size() >= 64 && hasVbmi()) return substituteVbmi(data, kI);
#endif
    substitute(data, kI);
}

void encodePermute(std::span<std::uint8_t> data) {
    // Encoding always uses the scalar loop.
    substitute(data, kR);
}

void cryptCyclic(std::span<std::uint8_t> data, std::uint32_t key) {
    // The key is folded to 16 bits. Example: key 0x00010002 gives w = 0x0002 ^ 0x0001 = 0x0003.
    std::uint16_t w = std::uint16_t(key ^ (key >> 16));
#ifdef CORVALIS_VBMI
    if (data.size() >= 64 && hasVbmi()) {
        const std::size_t done = cyclicVbmi(data, w);
        data = data.subspan(done);
        // The counter is moved past the vector-processed bytes, modulo 2^16, so the scalar tail
        // continues with the same per-byte counter.
        w = std::uint16_t(w + done);
    }
#endif
    for (auto& byte : data) {
        std::uint8_t b = byte;
        // The low byte of the counter is added before the kR lookup and subtracted after the kI
        // lookup; the high byte likewise brackets the kS lookup.
        b = std::uint8_t(b + std::uint8_t(w));
        b = kR[b];
        b = std::uint8_t(b + std::uint8_t(w >> 8));
        b = kS[b];
        b = std::uint8_t(b - std::uint8_t(w >> 8));
        b = kI[b];
        b = std::uint8_t(b - std::uint8_t(w));
        byte = b;
        // The counter advances once per byte and wraps at 16 bits.
        w = std::uint16_t(w + 1);
    }
}

std::uint16_t computeSig(std::uint64_t ib, std::uint64_t bid) {
    // Only bits 0-31 of the XOR reach the result. Example: ib = 0x10000, bid = 0x4 gives 0x10004,
    // then 0x1 ^ 0x10004 = 0x10005, truncated to 0x0005.
    ib ^= bid;
    return std::uint16_t((ib >> 16) ^ ib);
}

}  // namespace corvalis::pst
