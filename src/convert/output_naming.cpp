#include "convert/output_naming.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/platform/platform.h"
#include "common/text.h"

namespace corvalis::convert {
namespace {

// A unit of a name written as '%' and two hex digits, as a '/' is.
void appendEscaped(std::u16string& out, char16_t c) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    out += u'%';
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
}

// What Windows refuses in a name besides '/' and NUL: < > : " | ? * \ and
// the control characters.
bool refusedUnitOnWindows(char16_t c) {
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' ||
           c == u'?' || c == u'*' || c == u'\\';
}

// '/' and NUL escaped, "." and ".." and "" replaced, so the name stays one
// level; under Windows' rules also whatever it refuses in a name.
std::string escapeLevel(const std::u16string& name, platform::PathRules rules) {
    if (name.empty()) return "_";
    if (name == u".") return "%2E";
    if (name == u"..") return "%2E%2E";
    const bool windows = rules == platform::PathRules::Windows;
    std::u16string out;
    out.reserve(name.size());
    for (char16_t c : name) {
        if (c == u'/')
            out += u"%2F";
        else if (c == u'\0')
            out += u"%00";
        else if (windows && refusedUnitOnWindows(c))
            appendEscaped(out, c);
        else
            out += c;
    }
    if (windows) {
        // A trailing dot or space would be dropped; a device name (CON,
        // LPT1.txt) names no file: its first letter is escaped.
        if (out.back() == u'.' || out.back() == u' ') {
            const char16_t last = out.back();
            out.pop_back();
            appendEscaped(out, last);
        }
        if (platform::refusedByWindows(toUtf8(out))) {
            const char16_t first = out.front();
            out.erase(0, 1);
            std::u16string escaped;
            appendEscaped(escaped, first);
            out.insert(0, escaped);
        }
    }
    return toUtf8(out);
}

// Creates a directory; an existing directory is fine, anything else in its
// place is not.
MadeFolder makeDirectory(std::string path) {
    MadeFolder made;
    made.path = std::move(path);
    const int err = platform::makeFolder(made.path);
    if (err == 0) return made;
    if (platform::isAlreadyExists(err) && platform::isFolder(made.path)) {
        made.existed = true;
        return made;
    }
    made.error = platform::errorText(platform::isAlreadyExists(err) ? platform::notAFolderError() : err);
    return made;
}

}  // namespace

std::optional<std::string> MakePstOutputFolder(
    const std::string& destination, const std::string& pstPath,
    const std::function<void(const std::string&)>& beforeMaking, std::string* error) {
    if (platform::lastSeparator(pstPath) == std::string::npos) return std::nullopt;
    const std::string fileName = platform::baseName(pstPath);
    // mkdir is the test and the claim in one step: two runs cannot both get
    // the same folder.
    for (long counter = -1;; ++counter) {
        const std::string candidate =
            destination + FitName(counter < 0 ? fileName : std::to_string(counter) + fileName);
        if (beforeMaking) beforeMaking(candidate);
        const int err = platform::makeFolder(candidate);
        if (err == 0) return candidate;
        if (!platform::isAlreadyExists(err)) {
            if (error) *error = platform::errorText(err);
            return candidate;
        }
    }
}

std::string FitName(std::string name) {
    if (name.size() <= kMaxNameBytes) return name;
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a, 64 bits
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ULL;
    char tail[20];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
    std::size_t cut = kMaxNameBytes - std::strlen(tail);
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    return name + tail;
}

std::string FolderLevelName(const std::u16string& name, platform::PathRules rules) {
    return FitName(escapeLevel(name, rules));
}

MadeFolder OutputTree::make(const std::vector<std::u16string>& levels,
                            const std::vector<std::uint32_t>& ids) {
    MadeFolder made;
    made.path = base_.substr(0, base_.size() - (base_.empty() ? 0 : 1));
    std::string identity;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        // Node ids tell folders apart; without them the names do.
        identity += k < ids.size() && ids.size() == levels.size() ? std::to_string(ids[k])
                                                                  : toUtf8(levels[k]);
        identity += '/';
        if (auto known = byFolder_.find(identity); known != byFolder_.end()) {
            made = known->second;
            if (!made.error.empty()) return made;
            continue;
        }
        const std::string parent = made.path + platform::kSeparator;
        const std::string name = escapeLevel(levels[k], platform::kNativeRules);
        std::string candidate = parent + FitName(name);
        for (long counter = 0; taken_.count(candidate); ++counter)
            candidate = parent + FitName(std::to_string(counter) + name);
        taken_.insert(candidate);
        made = makeDirectory(candidate);
        byFolder_.emplace(identity, made);
        if (!made.error.empty()) return made;
    }
    return made;
}

std::u16string ShownPath(const std::u16string& key) {
    std::u16string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == u'\\' && i + 1 < key.size() && key[i + 1] == u'\\') {
            ++i;
            continue;
        }
        out += key[i];
    }
    return out;
}

std::string ItemDateText(const OleDate& date) {
    std::string text = date.format("%Y-%m-%d-%H-%M-%S");
    return text.empty() ? "Invalid DateTime" : text;
}

bool IsSavedMsg(const std::string& path) {
    // [MS-CFB] 2.2: the header's first 8 bytes; the header is 512 bytes.
    static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    const platform::FileStatus st = platform::statusOf(path, false);
    if (st.kind != platform::Kind::File || st.size <= 512) return false;
    int error = 0;
    const platform::File f = platform::openRead(path, error);
    std::uint8_t head[8] = {};
    return f.isOpen() && f.readAt(0, head) == 8 && std::memcmp(head, kSignature, 8) == 0;
}

std::string ItemFilePath(const std::string& folder, const std::string& dateText, long index) {
    char number[24];
    const auto end = std::to_chars(number, number + sizeof number, index).ptr;
    std::string out;
    out.reserve(folder.size() + dateText.size() + std::size_t(end - number) + 6);
    out += folder;
    out += dateText;
    out += '(';
    out.append(number, end);
    out += ").msg";
    return out;
}

}  // namespace corvalis::convert
