#pragma once
// The folder search for PST files, without any window: the dialog's search
// worker and the command line both use it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace corvalis::convert {

// True when the text after the last dot of the file name `name` equals
// `extension`, ignoring ASCII case (".pst" counts, "x.pst.bak" and "x" do not).
bool HasExtension(const std::string& name, const std::string& extension);

// Searches `folder` and every folder below it, depth first, hidden entries
// included, and calls `found` with the full path of each file whose extension
// matches. In each folder the files come first, then the subfolders, each by
// name in natural order: digits by their value (f2 before f10), letters
// without regard to case. Only regular files are matched (a FIFO or device named
// like a PST file is not). Symbolic links to folders are not followed (a link
// to a file is taken like the file), and a folder reached twice (a bind mount) is
// searched once. Folders that cannot be listed are skipped silently, and so is
// the rest of a folder whose handling throws (`found` included): the search
// goes on with the next entry of the folder above. Checks `running` before
// every entry when it is given and ends as soon as it is 0.
void SearchFolderForFiles(const std::string& folder, const std::string& extension,
                          const std::function<void(const std::string&)>& found,
                          const std::atomic<int>* running = nullptr);

// The PST files of a list, for its duplicate test: two paths are the same file
// when they are the same text or name the same file on disk (device and inode:
// a link, or another spelling of the path). Letter case counts, as it does on
// Linux: Archive.pst and archive.pst are two files (on Windows one file's
// two spellings are the same file on disk).
class PstFileSet {
  public:
    // Adds `path` and returns true, unless it is the same file as one added before.
    bool insert(const std::string& path);
    bool contains(const std::string& path) const { return !find(path).empty(); }
    // The path added for the file `path` names (itself, or another name of
    // the same file); empty when there is none.
    std::string find(const std::string& path) const;
    void clear();

  private:
    using FileId = std::pair<std::uint64_t, std::uint64_t>;
    static bool fileId(const std::string& path, FileId* id);
    std::set<std::string> paths_;
    std::map<FileId, std::string> ids_;  // the path added for each file on disk
};

}  // namespace corvalis::convert
