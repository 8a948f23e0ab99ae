#include "cli/json.h"

#include <cstdio>

#include "common/text.h"

namespace corvalis::cli {

JsonObject& JsonObject::raw(std::string_view key, const std::string& json) {
    if (!members_.empty()) members_ += ", ";
    members_ += jsonString(std::string(key));
    members_ += ": ";
    members_ += json;
    return *this;
}

JsonObject& JsonObject::text(std::string_view key, const std::string& value) {
    return raw(key, jsonString(value));
}

JsonObject& JsonObject::flag(std::string_view key, bool value) {
    return raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::textOrNull(std::string_view key, const std::string& value) {
    return raw(key, value.empty() ? std::string("null") : jsonString(value));
}

std::string jsonList(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
    return out + "]";
}

JsonDocument& JsonDocument::member(std::string_view key, const std::string& json) {
    lines_.push_back("  " + jsonString(std::string(key)) + ": " + json);
    return *this;
}

JsonDocument& JsonDocument::rows(std::string_view key, const std::vector<std::string>& objects) {
    std::string list = "[";
    for (std::size_t i = 0; i < objects.size(); ++i)
        list += (i ? ",\n    " : "\n    ") + objects[i];
    list += objects.empty() ? "]" : "\n  ]";
    return member(key, list);
}

std::string JsonDocument::str() const {
    std::string out = "{\n";
    for (std::size_t i = 0; i < lines_.size(); ++i)
        out += lines_[i] + (i + 1 < lines_.size() ? ",\n" : "\n");
    return out + "}\n";
}

}  // namespace corvalis::cli
