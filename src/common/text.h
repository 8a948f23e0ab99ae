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
// The same bytes appended to `out`.
void appendUtf16le(std::string& out, std::u16string_view s);

// Decodes 8-bit text in a Windows code page (1252, 932, 65001, ...) through
// the system's converter. Unknown code pages fall back to Windows-1252; undecodable bytes
// become U+FFFD. Never throws. With `clean`, tells whether every byte was
// decoded in that very code page into text (no U+FFFD put in, no C1 control
// character made, no fallback taken).
std::u16string decodeCodepage(std::span<const std::uint8_t> bytes, std::uint32_t codepage,
                              bool* clean = nullptr);
bool decodesCleanly(std::span<const std::uint8_t> bytes, std::uint32_t codepage);
// Whether every byte is below 0x80: such bytes read the same in every code page.
bool isAscii(std::span<const std::uint8_t> bytes);
// Whether decodeCodepage knows the code page itself (rather than falling back).
bool knownCodepage(std::uint32_t codepage);

// The Windows ANSI code page that decodes the 8-bit form of a message's
// internet code page (PR_INTERNET_CPID): the 7-bit ISO-2022 forms have no
// 8-bit bytes of their own, so their Windows counterpart stands in (50220,
// 50221, 50222 -> 932; 50225 -> 949; 20936, 52936 -> 936). Others as given.
std::uint32_t ansiCodepageOfInternetCpid(std::uint32_t cpid);

// The Windows code page a charset detector finds for a sample of 8-bit
// strings (joined by newlines), or 0 when it finds none or only ASCII.
std::uint32_t detectCodepage(std::string_view sample);

// The system's ANSI code page on Windows; elsewhere the one Windows would use
// for the locale of LC_ALL, LC_CTYPE or LANG (the first one set): 932 for ja_JP, 1251 for ru_RU,
// ...; 0 for C/POSIX, unset or unknown languages.
std::uint32_t localeCodepage();
// The same for one locale name ("ja_JP.UTF-8", "ru", "C").
std::uint32_t localeCodepage(std::string_view locale);

// ASCII-only case folding, enough for comparing extensions and paths the way
// the list does.
std::u16string toLowerAscii(std::u16string_view s);

}  // namespace corvalis
