#pragma once
// Text helpers: the program's text is UTF-16 (store strings, log lines); the
// file system and terminals take UTF-8.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvalis {

// Lossless where possible; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view s);
// Invalid UTF-8 sequences become U+FFFD.
std::u16string fromUtf8(std::string_view s);

// UTF-16LE bytes (as stored on disk) to a string; an odd trailing byte is dropped.
std::u16string fromUtf16le(std::span<const std::uint8_t> bytes);
// A string to UTF-16LE bytes.
std::string toUtf16le(std::u16string_view s);

// Decodes 8-bit text in a Windows code page (1252, 932, 65001, ...) through
// iconv. Unknown code pages fall back to Windows-1252; undecodable bytes
// become U+FFFD. Never throws.
std::u16string decodeCodepage(std::span<const std::uint8_t> bytes, std::uint32_t codepage);

// ASCII-only case folding, enough for comparing extensions and paths the way
// the list does.
std::u16string toLowerAscii(std::u16string_view s);

}  // namespace corvalis
