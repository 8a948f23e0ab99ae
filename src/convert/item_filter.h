#pragma once
// Which items a run takes, beyond the date filter: by the store folder they
// are in (globs such as "Inbox/Projects/**") and by their message class
// (patterns such as "IPM.Note*"). Both compare letters the way the mail
// client does, without regard to case.
#include <string>
#include <string_view>
#include <vector>

namespace corvalis::convert {

// Simple case folding (Unicode CaseFolding.txt, statuses C and S) for Latin,
// Greek and Cyrillic letters; other characters stay as they are.
char16_t foldCase(char16_t c);
std::u16string foldCase(std::u16string_view text);

// '*' any run of characters, '?' any one, the rest itself; without regard to
// case.
bool wildcardMatch(std::u16string_view pattern, std::u16string_view text);

// A folder glob against a folder's path below the store's top, as its list of
// names (the top itself has none). The glob's '/'-separated parts each match
// one name, with '*' and '?' inside a name, except "**", which matches any
// number of names (none too): "Inbox/**" is Inbox and every folder below it.
bool folderGlobMatch(std::u16string_view glob, const std::vector<std::u16string>& names);

struct ItemFilter {
    std::vector<std::u16string> folders;         // the item's folder matches one (none: any)
    std::vector<std::u16string> excludeFolders;  // ... and none of these
    std::vector<std::u16string> classes;         // its class matches one (none: any)

    bool empty() const { return folders.empty() && excludeFolders.empty() && classes.empty(); }
    bool folderPasses(const std::vector<std::u16string>& names) const;
    bool classPasses(std::u16string_view messageClass) const;
};

}  // namespace corvalis::convert
