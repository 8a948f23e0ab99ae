#pragma once
// The little JSON the command line needs: quoting text for its reports, and
// reading back the flat one-line objects of the destination's manifest.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace corvalis::cli {

// A JSON string literal; invalid UTF-8 becomes U+FFFD.
std::string jsonString(const std::string& raw);

// One flat JSON object (string, number, true/false/null values; no nesting),
// its values as text: strings unquoted, the rest as written. Nothing when the
// text is not exactly such an object.
std::optional<std::map<std::string, std::string>> parseFlatObject(std::string_view text);

}  // namespace corvalis::cli
