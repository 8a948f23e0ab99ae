#pragma once
// The JSON of the command line: one writer for its reports and the manifest's
// records (quoting and the reader of flat one-line objects are common/json.h).
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace corvalis::cli {

// Quoting and the flat-object reader are the engine's (common/json.h).
using corvalis::jsonString;
using corvalis::parseFlatObject;

// The members of one object, written on one line:
//   {"name": "text", "count": 3, "done": true, "error": null}
class JsonObject {
  public:
    JsonObject& text(std::string_view key, const std::string& value);
    template <std::integral T>
    requires(!std::same_as<T, bool>) JsonObject& number(std::string_view key, T value) {
        return raw(key, std::to_string(value));
    }
    JsonObject& flag(std::string_view key, bool value);
    JsonObject& textOrNull(std::string_view key, const std::string& value);  // "" is null
    // A value already written as JSON (a nested object, a list).
    JsonObject& raw(std::string_view key, const std::string& json);
    std::string str() const { return "{" + members_ + "}"; }

  private:
    std::string members_;
};

// Values already written as JSON, in one line: [a, b].
std::string jsonList(const std::vector<std::string>& values);

// A document of the command line's reports: one member per line, a list of
// objects with one object per line, closed by a line end:
//   {
//     "destination": "...",
//     "files": [
//       {...},
//       {...}
//     ],
//     "exitStatus": 0
//   }
class JsonDocument {
  public:
    // `json` already written as JSON.
    JsonDocument& member(std::string_view key, const std::string& json);
    JsonDocument& rows(std::string_view key, const std::vector<std::string>& objects);
    std::string str() const;

  private:
    std::vector<std::string> lines_;
};

}  // namespace corvalis::cli
