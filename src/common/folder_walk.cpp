#include "common/folder_walk.h"

#include <set>
#include <utility>

#include "common/platform/paths.h"
#include "common/platform/platform.h"

namespace corvalis {
namespace {

using Found = std::function<void(const std::string&, const std::string&)>;

struct Walk {
    const Found& found;
    const std::atomic<int>* running;
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited;

    bool goOn() const { return !running || running->load() != 0; }

    // A stop ends the listing of every folder on the way up.
    struct Stopped {};

    void folder(const std::string& path) {
        const platform::FileStatus st = platform::statusOf(path);
        if (st.kind != platform::Kind::Folder) return;
        if (!visited.emplace(st.device, st.index).second) return;
        const std::string prefix = path.empty() ? path : platform::withSeparator(path);
        try {
            platform::listFolder(path, [&](const platform::FolderEntry& e) {
                if (!goOn()) throw Stopped{};
                entry(prefix + e.name, e);
            });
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
