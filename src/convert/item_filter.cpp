/*
 * Matches item folders and message classes against patterns without regard to case. foldCase
 * lowers one UTF-16 unit, wildcardMatch compares a pattern with a string through it, and
 * folderGlobMatch splits a glob at '/' and matches the parts name by name, with "**" spanning
 * names. ItemFilter combines these, with empty lists letting everything through.
 */
#include "convert/item_filter.h"

namespace corvalis::convert {

char16_t foldCase(char16_t c) {
    // In ASCII only 'A' to 'Z' change, moving up by 32, so 0x41 becomes 0x61.
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    // Latin-1: À-Þ but ×.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return char16_t(c + 32);
    if (c == 0xB5) return 0x3BC;  // micro sign
    // Latin Extended-A: capitals and small letters alternate, capital first,
    // except in 0139-0148 and 0179-017E, where the capital is odd.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return char16_t(c | 1);
    // In these ranges the odd capital moves up by one, so 0x139 becomes 0x13A, and an even small
    // letter stays as it is.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return c & 1 ? char16_t(c + 1) : c;
    if (c == 0x178) return 0xFF;  // Ÿ
    if (c == 0x17F) return u's';  // long s
    // Greek.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return char16_t(c + 32);
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return char16_t(c + 37);
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return char16_t(c + 63);
    if (c == 0x3C2) return 0x3C3;  // final sigma
    // Cyrillic.
    if (c >= 0x410 && c <= 0x42F) return char16_t(c + 32);
    if (c >= 0x400 && c <= 0x40F) return char16_t(c + 80);
    if (c >= 0x460 && c <= 0x4FF && !(c >= 0x482 && c <= 0x489)) {
        if (c >= 0x4C1 && c <= 0x4CE) return c & 1 ? char16_t(c + 1) : c;
        if (c == 0x4C0) return 0x4CF;
        // Elsewhere in this block capitals are even, so setting the low bit gives the small
        // letter, for example 0x460 becomes 0x461.
        return char16_t(c | 1);
    }
    return c;
}

std::u16string foldCase(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) c = foldCase(c);
    return out;
}

bool wildcardMatch(std::u16string_view pattern, std::u16string_view text) {
    // Greedy with one point to return to: the last '*' and where it stood in
    // the text (linear in practice, never exponential).
    std::size_t p = 0, t = 0, starP = std::u16string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() &&
                   (pattern[p] == u'?' || foldCase(pattern[p]) == foldCase(text[t]))) {
            ++p;
            ++t;
        } else if (starP != std::u16string_view::npos) {
            // After a mismatch past a '*', the star swallows one more text character and the rest
            // is retried. For example, "a*c" against "abbc" retries at t=2 and then at t=3, where
            // 'c' matches and both strings end.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

namespace {

std::vector<std::u16string_view> partsOf(std::u16string_view glob) {
    std::vector<std::u16string_view> parts;
    while (!glob.empty() && glob.front() == u'/') glob.remove_prefix(1);
    while (!glob.empty() && glob.back() == u'/') glob.remove_suffix(1);
    // An empty glob, or one made only of slashes, has no parts, so it matches only the store's
    // top.
    if (glob.empty()) return parts;
    for (std::size_t from = 0;;) {
        const std::size_t slash = glob.find(u'/', from);
        // With no slash left, slash - from is larger than the rest, and substr takes all of it.
        parts.push_back(glob.substr(from, slash - from));
        if (slash == std::u16string_view::npos) break;
        from = slash + 1;
    }
    return parts;
}

bool matchFrom(const std::vector<std::u16string_view>& parts, std::size_t p,
               const std::vector<std::u16string>& names, std::size_t n) {
    for (; p < parts.size(); ++p, ++n) {
        if (parts[p] == u"**") {
            // Any number of names; the rest of the glob from every place.
            for (std::size_t k = n; k <= names.size(); ++k)
                if (matchFrom(parts, p + 1, names, k)) return true;
            return false;
        }
        if (n >= names.size() || !wildcardMatch(parts[p], names[n])) return false;
    }
    // With every part used, the glob matches only if every name was used too, so "Inbox" fails for
    // {Inbox, Projects}.
    return n == names.size();
}

}  // namespace

bool folderGlobMatch(std::u16string_view glob, const std::vector<std::u16string>& names) {
    return matchFrom(partsOf(glob), 0, names, 0);
}

bool ItemFilter::folderPasses(const std::vector<std::u16string>& names) const {
    bool in = folders.empty();
    for (const auto& g : folders) in = in || folderGlobMatch(g, names);
    if (!in) return false;
    // An exclusion wins over any matching include glob.
    for (const auto& g : excludeFolders)
        if (folderGlobMatch(g, names)) return false;
    return true;
}

bool ItemFilter::classPasses(std::u16string_view messageClass) const {
    if (classes.empty()) return true;
    for (const auto& c : classes)
        if (wildcardMatch(c, messageClass)) return true;
    return false;
}

}  // namespace corvalis::convert
