// libFuzzer target for the escaping of store folder names: whatever a PST
// calls a folder, its level on disk stays one level (no '/', no NUL, never
// "." or ".."), is not empty, fits the file system (at most 255 bytes), is
// and is valid UTF-8 (a long name is cut between characters). Names that meet
// after escaping are numbered apart by OutputTree, not here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text.h"
#include "convert/output_naming.h"

using namespace corvalis;

namespace {

[[noreturn]] void finding(const std::string& what, const std::string& level) {
    std::fprintf(stderr, "folder_name_fuzzer: %s: '%s'\n", what.c_str(), level.c_str());
    std::abort();
}

void checkLevel(const std::string& level) {
    if (level.empty()) finding("empty level", level);
    if (level == "." || level == "..") finding("a level that leaves its parent", level);
    if (level.find('/') != std::string::npos) finding("a '/' in a level", level);
    if (level.find('\0') != std::string::npos) finding("a NUL in a level", level);
    if (level.size() > convert::kMaxNameBytes) finding("a level over 255 bytes", level);
    if (toUtf8(fromUtf8(level)) != level) finding("a level cut inside a character", level);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input as a UTF-16 name, as the PST stores it.
    std::u16string name;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        name += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    const std::string level = convert::FolderLevelName(name);
    checkLevel(level);
    // Numbered as a later folder of the same name would be.
    checkLevel(convert::FitName("12" + level));
    return 0;
}
