/*
 * Implements the extension test, the duplicate-file set and the PST folder search. The search
 * hands every file walkFiles reports to HasExtension and passes only matching paths to `found`.
 * PstFileSet keeps two indexes: `paths_` holds every path text added, and `ids_` maps the disk
 * identity (device, index) of each added path that existed to that path. `find` tries the exact
 * text first and falls back to the disk identity, so a second spelling of an existing file
 * resolves to the path added first.
 */
#include "convert/pst_search.h"

#include <set>
#include <utility>

#include "common/folder_walk.h"
#include "common/platform/platform.h"

namespace corvalis::convert {
namespace {

// Folds only ASCII A-Z, so any other byte (UTF-8 included) must match exactly; a size difference
// fails before any byte is compared.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool HasExtension(const std::string& name, const std::string& extension) {
    // Only the last dot counts: "x.pst.bak" compares "bak", and a name ending in a dot compares
    // the empty text.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return equalsIgnoringCase(name.substr(dot + 1), extension);
}

bool PstFileSet::fileId(const std::string& path, FileId* id) {
    const platform::FileStatus st = platform::statusOf(path);
    // A path that does not exist has no identity, so callers fall back to its text alone.
    if (st.kind == platform::Kind::Missing) return false;
    *id = {st.device, st.index};
    return true;
}

std::string PstFileSet::find(const std::string& path) const {
    if (paths_.count(path)) return path;
    FileId id;
    if (!fileId(path, &id)) return {};
    const auto it = ids_.find(id);
    return it == ids_.end() ? std::string() : it->second;
}

bool PstFileSet::insert(const std::string& path) {
    // A repeated text is refused before the disk is asked.
    if (!paths_.insert(path).second) return false;
    FileId id;
    // Such a path has no entry in `ids_`, so another spelling of the same file is not matched to
    // it by identity later.
    if (!fileId(path, &id)) return true;  // not on disk (yet): its text alone
    if (ids_.emplace(id, path).second) return true;
    // Another text for a file already added: the text just inserted is taken back out, so `paths_`
    // holds only paths that were accepted.
    paths_.erase(path);
    return false;
}

void PstFileSet::clear() {
    paths_.clear();
    ids_.clear();
}

void SearchFolderForFiles(const std::string& folder, const std::string& extension,
                          const std::function<void(const std::string&)>& found,
                          const std::atomic<int>* running) {
    walkFiles(
        folder,
        [&](const std::string& path, const std::string& name) {
            if (HasExtension(name, extension)) found(path);
        },
        running);
}

}  // namespace corvalis::convert
