#include "convert/output_naming.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace corvalis::convert {
namespace {

std::string errorText(int err) {
    return std::strerror(err);
}

// '/' and NUL escaped, "." and ".." and "" replaced, so the name stays one level.
std::string escapeLevel(const std::u16string& name) {
    if (name.empty()) return "_";
    if (name == u".") return "%2E";
    if (name == u"..") return "%2E%2E";
    std::u16string out;
    out.reserve(name.size());
    for (char16_t c : name) {
        if (c == u'/')
            out += u"%2F";
        else if (c == u'\0')
            out += u"%00";
        else
            out += c;
    }
    return toUtf8(out);
}

// Creates a directory; an existing directory is fine, anything else in its
// place is not.
MadeFolder makeDirectory(std::string path) {
    MadeFolder made;
    made.path = std::move(path);
    if (::mkdir(made.path.c_str(), 0777) == 0) return made;
    const int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(made.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        made.existed = true;
        return made;
    }
    made.error = errorText(err == EEXIST ? ENOTDIR : err);
    return made;
}

}  // namespace

std::optional<std::string> MakePstOutputFolder(
    const std::string& destination, const std::string& pstPath,
    const std::function<void(const std::string&)>& beforeMaking, std::string* error) {
    const auto slash = pstPath.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string fileName = pstPath.substr(slash + 1);
    // mkdir is the test and the claim in one step: two runs cannot both get
    // the same folder.
    for (long counter = -1;; ++counter) {
        const std::string candidate =
            destination + FitName(counter < 0 ? fileName : std::to_string(counter) + fileName);
        if (beforeMaking) beforeMaking(candidate);
        if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
        if (errno != EEXIST) {
            if (error) *error = errorText(errno);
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

std::string FolderLevelName(const std::u16string& name) {
    return FitName(escapeLevel(name));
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
        const std::string parent = made.path + '/';
        const std::string name = escapeLevel(levels[k]);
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
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 512) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char head[8] = {};
    const bool ok = std::fread(head, 1, 8, f) == 8 && std::memcmp(head, kSignature, 8) == 0;
    std::fclose(f);
    return ok;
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
