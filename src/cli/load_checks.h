#pragma once
// What the verify and duplicates commands find in a destination's load files
// (convert/items_log.h), apart from how they print it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/items_log.h"

namespace corvalis::cli {

struct VerifyCounts {
    std::uint64_t loadFiles = 0;
    std::uint64_t listed = 0;  // rows that list a file
    std::uint64_t matching = 0;
    std::uint64_t missing = 0;
    std::uint64_t changed = 0;
    std::uint64_t unlisted = 0;
    std::uint64_t bytes = 0;  // read to hash them
    bool allMatch() const { return loadFiles && missing == 0 && changed == 0 && unlisted == 0; }
};

// Checks every file the destination's load files list (present, same size,
// same SHA-256) and looks for .msg files none lists; `told` gets one line a
// problem ("missing: PATH", "changed: PATH (...)", "unlisted: PATH"). Memory:
// 8 bytes a listed file, whatever their size. `destination` ends with a separator.
VerifyCounts verifyDestination(const std::string& destination,
                               const std::function<void(const std::string&)>& told);

// The items of all load files of a destination that are the same message
// (convert::duplicateKey), two or more to a group; groups in the order of
// their first path, items in path order.
struct DuplicateGroup {
    std::string key;
    std::vector<convert::ItemRow> items;
};
std::vector<DuplicateGroup> findDuplicates(const std::string& destination);

}  // namespace corvalis::cli
