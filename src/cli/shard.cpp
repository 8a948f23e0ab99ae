#include "cli/shard.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace corvalis::cli {

std::optional<Shard> parseShard(const std::string& text) {
    unsigned i = 0, n = 0;
    int used = 0;
    const auto slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (k != slash && (text[k] < '0' || text[k] > '9')) return std::nullopt;
    if (std::sscanf(text.c_str(), "%u/%u%n", &i, &n, &used) != 2 ||
        used != static_cast<int>(text.size()) || i == 0 || i > n || n > 100000)
        return std::nullopt;
    return Shard{i - 1, n};
}

std::vector<std::size_t> shardIndices(const std::vector<std::string>& keys,
                                      const std::vector<std::uint64_t>& sizes, Shard shard) {
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (sizes[a] != sizes[b]) return sizes[a] > sizes[b];
        return keys[a] < keys[b];
    });
    std::vector<std::uint64_t> load(shard.count, 0);
    std::vector<std::size_t> mine;
    for (std::size_t idx : order) {
        const auto part =
            static_cast<unsigned>(std::min_element(load.begin(), load.end()) - load.begin());
        // An empty file still costs something, so many of them spread out.
        load[part] += std::max<std::uint64_t>(sizes[idx], 1);
        if (part == shard.index) mine.push_back(idx);
    }
    std::sort(mine.begin(), mine.end());
    return mine;
}

}  // namespace corvalis::cli
