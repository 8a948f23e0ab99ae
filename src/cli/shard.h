#pragma once
// Splitting a PST list into N parts of about the same size in bytes, so that N
// processes (on N machines) can convert one list into one destination without
// doing any file twice.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvalis::cli {

struct Shard {
    unsigned index = 0;  // 0 .. count-1 (the part numbered index + 1)
    unsigned count = 1;
};

// "I/N" with 1 <= I <= N, parts counted from 1 like split(1)'s K/N; nothing
// when the text is not that.
std::optional<Shard> parseShard(const std::string& text);

// The indices of `sizes` that belong to `shard`, in ascending order. Largest
// files first, each to the part with the fewest bytes so far (the lowest
// part number on a tie); files of equal size are taken in the order of their
// keys. So the split depends only on the set of (key, size) pairs, not on the
// order the list was found in, and every process computing it over the same
// list gets the same parts. Every index belongs to exactly one part.
std::vector<std::size_t> shardIndices(const std::vector<std::string>& keys,
                                      const std::vector<std::uint64_t>& sizes, Shard shard);

}  // namespace corvalis::cli
