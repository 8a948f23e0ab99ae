/*
 * Splits, joins and normalises path strings under either POSIX or Windows rules, and checks names
 * Windows would refuse. Under Windows rules, baseName and folderOf first measure the root with
 * windowsRootLength, so a drive or share prefix is never split. isSeparator decides whether a
 * backslash counts as a separator. absolutePath consults the file system through std::filesystem;
 * the other functions work only on the text.
 */
#include "common/platform/paths.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace corvalis::platform {
namespace {

bool windowsRules(PathRules rules) {
    return rules == PathRules::Windows;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The length of the root at the start of a Windows path: "C:" plus its
// separator, "\\server\share\" or "\\?\..." prefixes; 0 when none.
std::size_t windowsRootLength(std::string_view p) {
    auto sep = [](char c) { return c == '/' || c == '\\'; };
    // For example, "C:\x" gives 3 and "C:x" gives 2.
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
        return p.size() >= 3 && sep(p[2]) ? 3 : 2;
    if (p.size() >= 2 && sep(p[0]) && sep(p[1])) {
        // \\server\share\ : the root takes two more components.
        std::size_t at = 2, parts = 0;
        while (at < p.size() && parts < 2) {
            while (at < p.size() && !sep(p[at])) ++at;
            ++parts;
            if (at < p.size()) ++at;
        }
        return at;
    }
    return 0;
}

}  // namespace

bool isSeparator(char c, PathRules rules) {
    return c == '/' || (windowsRules(rules) && c == '\\');
}

std::size_t lastSeparator(std::string_view path, PathRules rules) {
    // Counting down with i-- > 0 also handles an empty path, which yields npos.
    for (std::size_t i = path.size(); i-- > 0;)
        if (isSeparator(path[i], rules)) return i;
    return std::string_view::npos;
}

std::string baseName(std::string_view path, PathRules rules) {
    std::size_t from = 0;
    if (windowsRules(rules)) from = windowsRootLength(path);
    const std::size_t sep = lastSeparator(path, rules);
    // A separator inside the root does not count. "C:\a\b.txt" gives "b.txt", while "C:" and
    // "\\server\share\" give an empty name.
    if (sep != std::string_view::npos && sep + 1 > from) from = sep + 1;
    return std::string(path.substr(std::min(from, path.size())));
}

std::string folderOf(std::string_view path, PathRules rules) {
    const std::size_t root = windowsRules(rules) ? windowsRootLength(path) : 0;
    const std::size_t sep = lastSeparator(path, rules);
    // With no separator past the root, "C:foo" gives "C:" and "foo" gives ".". When the only
    // separator belongs to the root, the root is kept: "/a" gives "/" and "C:\a" gives "C:\".
    if (sep == std::string_view::npos || sep < root) {
        if (root > 0) return std::string(path.substr(0, root));
        return ".";
    }
    if (sep == 0) return std::string(path.substr(0, 1));
    if (sep + 1 == root) return std::string(path.substr(0, root));
    return std::string(path.substr(0, sep));
}

std::string withSeparator(std::string folder, PathRules rules) {
    // An empty folder also gets a separator and becomes "/" or "\".
    if (folder.empty() || !isSeparator(folder.back(), rules))
        folder += windowsRules(rules) ? '\\' : '/';
    return folder;
}

std::string shownPath(std::string path, PathRules rules) {
    if (windowsRules(rules))
        for (char& c : path)
            if (c == '/') c = '\\';
    return path;
}

std::string absolutePath(const std::string& given) {
    // Windows: an extended-length path ("\\?\C:\...", "\\?\UNC\server\...") as
    // the plain one it names; the system calls add the prefix again where a
    // path is too long without it.
    std::string_view path = given;
    std::string unc;
    // "\\?\UNC\srv\share\f" becomes "\\srv\share\f", and "\\?\C:\f" becomes "C:\f".
    if (kWindows && path.starts_with("\\\\?\\UNC\\")) {
        unc = "\\\\" + std::string(path.substr(8));
        path = unc;
    } else if (kWindows && path.starts_with("\\\\?\\")) {
        path.remove_prefix(4);
    }
    // UTF-8 both ways: a narrow path is the ANSI code page's on Windows.
    const std::u8string in(path.begin(), path.end());
    std::error_code ec;
    const auto p = std::filesystem::absolute(std::filesystem::path(in), ec);
    // If absolute fails, the path comes back unresolved, with any extended-length prefix already
    // removed.
    if (ec) return std::string(path);
    // lexically_normal removes "." and ".." components using the text alone, without asking the
    // file system.
    const std::u8string out = p.lexically_normal().u8string();
    return std::string(out.begin(), out.end());
}

bool refusedByWindows(std::string_view name) {
    if (name.empty()) return false;
    if (name.back() == '.' || name.back() == ' ') return true;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
            c == '*' || c == '\\' || c == '/')
            return true;
    }
    // A device name, alone or before an extension: "CON", "con.txt", "COM1.msg".
    const std::string_view stem = name.substr(0, name.find('.'));
    static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (upper(a[i]) != b[i]) return false;
        return true;
    };
    for (std::string_view d : kDevices)
        if (same(stem, d)) return true;
    // This catches COM1 to COM9 and LPT1 to LPT9. same upper-cases only its first argument, so the
    // constants it is given are written in capitals.
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9' &&
        (same(stem.substr(0, 3), "COM") || same(stem.substr(0, 3), "LPT")))
        return true;
    return false;
}

}  // namespace corvalis::platform
