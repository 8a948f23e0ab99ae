#pragma once
// What both PST fuzz targets do with an input: open it as a PST from memory
// and walk its folder tree from the root, depth first, each folder once,
// handing every item (up to `budget`) to `onItem(file, nid)`. A pst::Error skips only
// what it hit; any other exception escapes and is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "common/byte_source.h"
#include "pst/pst_file.h"

namespace corvalis::fuzz {

template <class F>
void tolerate(F&& f) {
    try {
        f();
    } catch (const pst::Error&) {
    }
}

template <class OnItem>
void walkFolder(const pst::PstFile& file, pst::NodeId folder, int depth,
                std::unordered_set<pst::NodeId>& seen, int& budget, OnItem& onItem) {
    if (depth > 64 || budget <= 0) return;
    tolerate([&] { file.folder(folder); });
    std::vector<pst::NodeId> items, subs;
    tolerate([&] { items = file.items(folder); });
    for (auto item : items) {
        if (--budget <= 0) return;
        tolerate([&] { onItem(file, item); });
    }
    tolerate([&] { subs = file.subfolders(folder); });
    for (auto s : subs)
        if (seen.insert(s).second) walkFolder(file, s, depth + 1, seen, budget, onItem);
}

// The opened file, or none when the input is not a PST at all.
template <class OnItem>
std::unique_ptr<pst::PstFile> walkInput(const std::uint8_t* data, std::size_t size, int budget,
                                        OnItem onItem) {
    std::unique_ptr<pst::PstFile> file;
    try {
        file = pst::PstFile::open(
            memorySource(std::vector<std::uint8_t>(data, data + size), "fuzz.pst"));
    } catch (const pst::Error&) {
        return nullptr;
    }
    std::unordered_set<pst::NodeId> seen{file->rootFolder()};
    walkFolder(*file, file->rootFolder(), 0, seen, budget, onItem);
    file->takeWarnings();
    return file;
}

}  // namespace corvalis::fuzz
