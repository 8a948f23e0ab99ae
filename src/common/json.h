#pragma once
// The little JSON the engine needs: quoting text, and reading back flat
// one-line objects (the destination's manifest and load files).
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvalis {

// A JSON string literal; invalid UTF-8 becomes U+FFFD.
std::string jsonString(const std::string& raw);

// One flat JSON object (string, number, true/false/null values; no nesting),
// its values as text: strings unquoted, the rest as written. Nothing when the
// text is not exactly such an object.
std::optional<std::map<std::string, std::string>> parseFlatObject(std::string_view text);

}  // namespace corvalis
