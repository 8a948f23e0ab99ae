#include "convert/output_naming.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/text.h"

namespace corvalis::convert {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> MakePstOutputFolder(
    const std::string& destination, const std::string& pstPath,
    const std::function<void(const std::string&)>& beforeMaking) {
    const auto slash = pstPath.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string fileName = pstPath.substr(slash + 1);
    std::string candidate = destination + fileName;
    for (long counter = 0;; ++counter) {
        if (!exists(candidate)) {
            if (beforeMaking) beforeMaking(candidate);
            if (::mkdir(candidate.c_str(), 0777) == 0 || errno != EEXIST) break;
        }
        candidate = destination + std::to_string(counter) + fileName;
    }
    return candidate;
}

std::string FolderLevelName(const std::u16string& name) {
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

std::string MakeFolderPath(const std::string& base, const std::vector<std::u16string>& levels) {
    if (levels.empty()) return {};
    std::string result;
    std::string current = base;
    for (std::size_t k = 0; k + 1 < levels.size(); ++k) {
        current += FolderLevelName(levels[k]);
        if (::mkdir(current.c_str(), 0777) != 0 && errno != EEXIST) return result;
        current += '/';
        result = current;
    }
    current += FolderLevelName(levels.back());
    ::mkdir(current.c_str(), 0777);  // not examined: a failure shows when saving
    return current;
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
    int n =
        std::snprintf(nullptr, 0, "%s%s(%ld)%s", folder.c_str(), dateText.c_str(), index, ".msg");
    std::string out(static_cast<std::size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, "%s%s(%ld)%s", folder.c_str(), dateText.c_str(),
                  index, ".msg");
    return out;
}

}  // namespace corvalis::convert
