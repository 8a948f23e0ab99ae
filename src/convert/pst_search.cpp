#include "convert/pst_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <utility>

namespace corvalis::convert {
namespace {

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

struct Search {
    const std::string& extension;
    const std::function<void(const std::string&)>& found;
    const std::atomic<int>* running;
    std::set<std::pair<dev_t, ino_t>> visited;

    bool goOn() const { return !running || running->load() != 0; }

    void folder(const std::string& path) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        if (!visited.emplace(st.st_dev, st.st_ino).second) return;
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return;
        try {
            entries(dir, path);
        } catch (...) {
            // The rest of this folder is given up; the folder above goes on.
        }
        ::closedir(dir);
    }

    void entries(DIR* dir, const std::string& path) {
        const std::string prefix = path.empty() || path.back() == '/' ? path : path + '/';
        while (goOn()) {
            const dirent* e = ::readdir(dir);
            if (!e) break;
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            const std::string full = prefix + name;
            struct stat lst;
            if (::lstat(full.c_str(), &lst) != 0) continue;
            if (S_ISDIR(lst.st_mode)) {
                folder(full);
                continue;
            }
            // Only a regular file, or a link to one, can be a PST file: a FIFO,
            // socket or device named like one would block or never end when
            // the conversion reads it.
            struct stat target = lst;
            if (S_ISLNK(lst.st_mode) && ::stat(full.c_str(), &target) != 0) continue;
            if (!S_ISREG(target.st_mode)) continue;
            if (HasExtension(name, extension)) found(full);
        }
    }
};

}  // namespace

bool HasExtension(const std::string& name, const std::string& extension) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    return equalsIgnoringCase(name.substr(dot + 1), extension);
}

bool PstFileSet::fileId(const std::string& path, FileId* id) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

bool PstFileSet::contains(const std::string& path) const {
    if (paths_.count(path)) return true;
    FileId id;
    return fileId(path, &id) && ids_.count(id);
}

bool PstFileSet::insert(const std::string& path) {
    if (!paths_.insert(path).second) return false;
    FileId id;
    if (!fileId(path, &id)) return true;  // not on disk (yet): its text alone
    if (ids_.insert(id).second) return true;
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
    Search search{extension, found, running, {}};
    search.folder(folder);
}

}  // namespace corvalis::convert
