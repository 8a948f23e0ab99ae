#include "common/folder_walk.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "common/platform/paths.h"
#include "common/platform/platform.h"

namespace corvalis {
namespace {

using Found = std::function<void(const std::string&, const std::string&)>;

// Runs of digits compare by their value (f2 before f10), the rest by letter
// without regard to case; names equal that way keep a fixed order by their bytes.
bool naturalLess(const std::string& a, const std::string& b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            std::size_t si = i, sj = j;  // leading zeros do not count
            while (si + 1 < ei && a[si] == '0') ++si;
            while (sj + 1 < ej && b[sj] == '0') ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj;
            if (const int c = a.compare(si, ei - si, b, sj, ej - sj)) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const char x = lower(a[i]), y = lower(b[j]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return j < b.size();
    return a < b;
}

struct Walk {
    const Found& found;
    const std::atomic<int>* running;
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited;

    bool goOn() const { return !running || running->load() != 0; }

    // A stop ends the listing of every folder on the way up.
    struct Stopped {};

    // A folder's files first, then its subfolders, each by name in natural
    // order (as a file manager shows them), whatever order the file system
    // lists them in.
    void folder(const std::string& path) {
        const platform::FileStatus st = platform::statusOf(path);
        if (st.kind != platform::Kind::Folder) return;
        if (!visited.emplace(st.device, st.index).second) return;
        const std::string prefix = path.empty() ? path : platform::withSeparator(path);
        try {
            std::vector<platform::FolderEntry> entries;
            platform::listFolder(path, [&](const platform::FolderEntry& e) {
                if (!goOn()) throw Stopped{};
                entries.push_back(e);
            });
            std::sort(entries.begin(), entries.end(),
                      [](const platform::FolderEntry& a, const platform::FolderEntry& b) {
                          const bool aFolder = a.kind == platform::Kind::Folder;
                          const bool bFolder = b.kind == platform::Kind::Folder;
                          if (aFolder != bFolder) return bFolder;
                          return naturalLess(a.name, b.name);
                      });
            for (const platform::FolderEntry& e : entries) {
                if (!goOn()) throw Stopped{};
                entry(prefix + e.name, e);
            }
        } catch (const Stopped&) {
            throw;
        } catch (...) {
            // The rest of this folder is given up; the folder above goes on.
        }
    }

    void entry(const std::string& full, const platform::FolderEntry& e) {
        if (e.kind == platform::Kind::Folder) return folder(full);
        // Only a regular file, or a link to one, counts: a FIFO, socket or
        // device would block or never end when it is read.
        if (e.kind == platform::Kind::Link && platform::statusOf(full).kind != platform::Kind::File)
            return;
        if (e.kind == platform::Kind::File || e.kind == platform::Kind::Link) found(full, e.name);
    }
};

}  // namespace

void walkFiles(const std::string& folder, const Found& found, const std::atomic<int>* running) {
    Walk walk{found, running, {}};
    try {
        walk.folder(folder);
    } catch (const Walk::Stopped&) {
    }
}

}  // namespace corvalis
