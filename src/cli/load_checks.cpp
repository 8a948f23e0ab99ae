#include "cli/load_checks.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "common/sha256.h"

namespace corvalis::cli {
namespace {

namespace fs = std::filesystem;

// A path's place in the set of listed files: 64 bits of its SHA-256.
std::uint64_t pathKey(const std::string& path) {
    Sha256 h;
    h.update(path);
    const Sha256::Digest d = h.finish();
    std::uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = k << 8 | d[std::size_t(i)];
    return k;
}

bool writtenStatus(const std::string& status) {
    return status == convert::kStatusSaved || status == convert::kStatusIncomplete ||
           status == convert::kStatusRecovered;
}

}  // namespace

VerifyCounts verifyDestination(const std::string& destination,
                               const std::function<void(const std::string&)>& told) {
    VerifyCounts counts;
    std::vector<std::uint64_t> listed;
    for (const std::string& file : convert::loadFilesOf(destination)) {
        ++counts.loadFiles;
        convert::readLoadFile(file, [&](convert::ItemRow&& row) {
            if (!row.listsFile()) return;
            ++counts.listed;
            listed.push_back(pathKey(row.path));
            std::uint64_t size = 0;
            const std::string digest = Sha256::hexOfFile(destination + row.path, size);
            if (digest.empty() && !fs::exists(destination + row.path)) {
                ++counts.missing;
                return told("missing: " + row.path);
            }
            counts.bytes += size;
            if (size != row.size || digest != row.sha256) {
                ++counts.changed;
                return told("changed: " + row.path + " (" + std::to_string(size) +
                            " bytes, listed with " + std::to_string(row.size) + ")");
            }
            ++counts.matching;
        });
    }
    std::sort(listed.begin(), listed.end());
    std::error_code ec;
    const fs::path top(destination);
    std::vector<std::string> unlisted;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory() && it->path().filename() == ".corvalis") {
            it.disable_recursion_pending();
            continue;
        }
        std::string name = it->path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!name.ends_with(".msg") || !it->is_regular_file()) continue;
        const std::string rel = it->path().lexically_relative(top).generic_string();
        if (!std::binary_search(listed.begin(), listed.end(), pathKey(rel)))
            unlisted.push_back(rel);
    }
    // In name order, whatever order the file system lists them in.
    std::sort(unlisted.begin(), unlisted.end());
    for (const std::string& rel : unlisted) {
        ++counts.unlisted;
        told("unlisted: " + rel);
    }
    return counts;
}

std::vector<DuplicateGroup> findDuplicates(const std::string& destination) {
    std::map<std::string, std::vector<convert::ItemRow>> byKey;
    for (const std::string& file : convert::loadFilesOf(destination))
        convert::readLoadFile(file, [&](convert::ItemRow&& row) {
            if (!writtenStatus(row.status) && !row.status.starts_with(convert::kDuplicateOf))
                return;
            if (std::string key = convert::duplicateKey(row); !key.empty())
                byKey[std::move(key)].push_back(std::move(row));
        });
    std::vector<DuplicateGroup> groups;
    for (auto& [key, rows] : byKey) {
        if (rows.size() < 2) continue;
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.path < b.path; });
        groups.push_back({key, std::move(rows)});
    }
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return a.items.front().path < b.items.front().path;
    });
    return groups;
}

}  // namespace corvalis::cli
