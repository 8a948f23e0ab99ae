#include "convert/pst_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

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

// Runs of digits compare by their value (f2 before f10), the rest by letter
// without regard to case; names equal that way keep a fixed order by their bytes.
bool NaturalLess(const std::string& a, const std::string& b) {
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

    // A folder's files first, then its subfolders, each by name in natural
    // order (the order a file manager shows them in).
    void entries(DIR* dir, const std::string& path) {
        const std::string prefix = path.empty() || path.back() == '/' ? path : path + '/';
        std::vector<std::string> files, folders;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat lst;
            if (::lstat((prefix + name).c_str(), &lst) != 0) continue;
            (S_ISDIR(lst.st_mode) ? folders : files).push_back(name);
        }
        std::sort(files.begin(), files.end(), NaturalLess);
        std::sort(folders.begin(), folders.end(), NaturalLess);
        for (const std::string& name : files) {
            if (!goOn()) return;
            const std::string full = prefix + name;
            // Only a regular file, or a link to one, can be a PST file: a FIFO,
            // socket or device named like one would block or never end when
            // the conversion reads it.
            struct stat target;
            if (::stat(full.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
            if (HasExtension(name, extension)) found(full);
        }
        for (const std::string& name : folders) {
            if (!goOn()) return;
            folder(prefix + name);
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

std::string PstFileSet::find(const std::string& path) const {
    if (paths_.count(path)) return path;
    FileId id;
    if (!fileId(path, &id)) return {};
    const auto it = ids_.find(id);
    return it == ids_.end() ? std::string() : it->second;
}

bool PstFileSet::insert(const std::string& path) {
    if (!paths_.insert(path).second) return false;
    FileId id;
    if (!fileId(path, &id)) return true;  // not on disk (yet): its text alone
    if (ids_.emplace(id, path).second) return true;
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
