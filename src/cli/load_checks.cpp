#include "cli/load_checks.h"

#include <algorithm>
#include <map>

#include "common/folder_walk.h"
#include "common/platform/platform.h"
#include "common/sha256.h"

namespace corvalis::cli {
namespace {

// A path's place in the set of listed files: 64 bits of its SHA-256.
std::uint64_t pathKey(const std::string& path) {
    Sha256 h;
    h.update(path);
    const Sha256::Digest d = h.finish();
    std::uint64_t k = 0;
    for (int i = 0; i < 8; ++i) k = k << 8 | d[std::size_t(i)];
    return k;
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
            if (digest.empty() &&
                platform::statusOf(destination + row.path).kind != platform::Kind::File) {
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
    const std::string record = destination + ".corvalis" + platform::kSeparator;
    std::vector<std::string> unlisted;
    walkFiles(destination, [&](const std::string& path, const std::string& name) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!lower.ends_with(".msg") || path.starts_with(record)) return;
        const std::string rel = path.substr(destination.size());
        if (!std::binary_search(listed.begin(), listed.end(), pathKey(rel)))
            unlisted.push_back(rel);
    });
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
            if (!convert::IsWrittenStatus(row.status) &&
                !row.status.starts_with(convert::kDuplicateOf))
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
