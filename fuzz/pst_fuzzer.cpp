// libFuzzer target: opens arbitrary bytes as a PST through the memory source
// and walks everything a conversion would touch. Only pst::Error may escape the
// reader; anything else (a crash, a sanitizer report, another exception, a
// hang) is a finding.
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "common/byte_source.h"
#include "pst/inventory.h"
#include "pst/pst_file.h"

using namespace corvalis;

namespace {

void walk(const pst::PstFile& file, pst::NodeId folder, int depth,
          std::unordered_set<pst::NodeId>& seen, int& budget) {
    if (depth > 64 || budget <= 0) return;
    try {
        file.folder(folder);
    } catch (const pst::Error&) {
    }
    std::vector<pst::NodeId> items;
    try {
        items = file.items(folder);
    } catch (const pst::Error&) {
    }
    for (auto item : items) {
        if (--budget <= 0) return;
        try {
            file.summary(item);
        } catch (const pst::Error&) {
        }
        try {
            file.readMessage(item);
        } catch (const pst::Error&) {
        }
    }
    std::vector<pst::NodeId> subs;
    try {
        subs = file.subfolders(folder);
    } catch (const pst::Error&) {
    }
    for (auto s : subs)
        if (seen.insert(s).second) walk(file, s, depth + 1, seen, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<pst::PstFile> file;
    try {
        file = pst::PstFile::open(
            memorySource(std::vector<std::uint8_t>(data, data + size), "fuzz.pst"));
    } catch (const pst::Error&) {
        return 0;
    }
    std::unordered_set<pst::NodeId> seen{file->rootFolder()};
    int budget = 256;
    walk(*file, file->rootFolder(), 0, seen, budget);
    pst::buildInventory(*file);
    file->takeWarnings();
    return 0;
}
