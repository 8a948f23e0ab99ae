#include "convert/output_naming.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/file_place.h"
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
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*' || c == u'\\';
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

// Why a folder cannot be used, from the error of making or opening it.
std::string folderErrorText(int err) {
    if (platform::isLinkInTheWay(err)) return linkInTheWayText();
    return platform::errorText(platform::isAlreadyExists(err) ? platform::notAFolderError() : err);
}

// The levels of `relative` (a folder path below the destination); false when
// one of them would leave it ("." or "..": a record of an earlier run is
// outside input too).
bool splitLevels(const std::string& relative, std::vector<std::string>& out) {
    std::string level;
    for (std::size_t i = 0; i <= relative.size(); ++i) {
        if (i < relative.size() && !platform::isSeparator(relative[i])) {
            level += relative[i];
            continue;
        }
        if (level == "." || level == "..") return false;
        if (!level.empty()) out.push_back(level);
        level.clear();
    }
    return true;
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

std::string OutputTree::basePath() const {
    std::string path = base_;
    while (path.size() > 1 && platform::isSeparator(path.back())) path.pop_back();
    return path;
}

std::string OutputTree::open() {
    if (opened_) return baseError_;
    opened_ = true;
    int err = 0;
    std::vector<std::string> levels;
    platform::Folder folder;
    const bool below = !destination_.empty() && base_.starts_with(destination_);
    if (!below) {
        folder = platform::openFolder(base_, err);
    } else if (!splitLevels(base_.substr(destination_.size()), levels)) {
        baseError_ = "the folder is not below the destination " + destination_;
        return baseError_;
    } else {
        folder = platform::openFolder(destination_, err);
        for (const std::string& level : levels) {
            if (!folder.isOpen()) break;
            folder = platform::openFolderIn(folder, level, false, err);
        }
    }
    if (!folder.isOpen())
        baseError_ = folderErrorText(err);
    else
        baseFolder_ = std::make_shared<const platform::Folder>(std::move(folder));
    return baseError_;
}

MadeFolder OutputTree::make(const std::vector<std::u16string>& levels,
                            const std::vector<std::uint32_t>& ids) {
    if (!open().empty()) return {basePath(), baseError_, false, {}};
    Known here{{basePath(), {}, false, {}}, {}};
    std::string identity;
    std::vector<std::string> fresh;  // levels below `here` not yet opened
    for (std::size_t k = 0; k < levels.size(); ++k) {
        // Node ids tell folders apart; without them the names do.
        identity += k < ids.size() && ids.size() == levels.size() ? std::to_string(ids[k])
                                                                  : toUtf8(levels[k]);
        identity += '/';
        if (auto known = byFolder_.find(identity); known != byFolder_.end()) {
            here = known->second;
            if (!here.made.error.empty()) return here.made;
            continue;
        }
        const std::string parent = here.made.path + platform::kSeparator;
        const std::string name = escapeLevel(levels[k], platform::kNativeRules);
        std::string candidate = FitName(name);
        for (long counter = 0; taken_.count(parent + candidate); ++counter)
            candidate = FitName(std::to_string(counter) + name);
        taken_.insert(parent + candidate);
        here.made.path = parent + candidate;
        here.names.push_back(candidate);
        fresh.push_back(candidate);
        byFolder_.emplace(identity, here);  // completed below once opened
    }
    // Opened level by level from the PST output folder: the known levels
    // again (never made anew, a link found there now is refused too), then
    // the new ones made.
    auto folder = std::make_shared<platform::Folder>();
    const platform::Folder* parent = baseFolder_.get();
    const std::size_t known = here.names.size() - fresh.size();
    std::string path = basePath();
    int err = 0;
    for (std::size_t k = 0; k < here.names.size(); ++k) {
        bool made = false;
        path += platform::kSeparator + here.names[k];
        platform::Folder next =
            platform::openFolderIn(*parent, here.names[k], k >= known, err, &made);
        if (!next.isOpen()) {
            MadeFolder failed{path, folderErrorText(err), false, {}};
            // The first new level that failed stays failed, with those below it.
            for (auto& [id, entry] : byFolder_)
                if (entry.names.size() >= k + 1 && k >= known &&
                    std::equal(here.names.begin(), here.names.begin() + long(k) + 1,
                               entry.names.begin()))
                    entry.made = failed;
            return failed;
        }
        *folder = std::move(next);
        parent = folder.get();
        if (k + 1 == here.names.size()) here.made.existed = !made;
    }
    if (auto entry = byFolder_.find(identity); entry != byFolder_.end() && !fresh.empty())
        entry->second.made.existed = here.made.existed;
    here.made.folder = here.names.empty() ? baseFolder_ : folder;
    return here.made;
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
    int error = 0;
    const platform::File f = openPlaced(path, error);
    if (!f.isOpen()) return false;
    const platform::FileStatus st = f.status();
    if (st.kind != platform::Kind::File || st.size <= 512) return false;
    std::uint8_t head[8] = {};
    return f.readAt(0, head) == 8 && std::memcmp(head, kSignature, 8) == 0;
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
