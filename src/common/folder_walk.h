#pragma once
// The one walk over a folder tree, for every search of files below a folder.
#include <atomic>
#include <functional>
#include <string>

namespace corvalis {

// Calls `found(path, name)` for each regular file (or link to one) in `folder`
// and every folder below it, depth first, hidden entries included: in each
// folder its files first, then its subfolders, each by name in natural order
// (digits by their value, f2 before f10; letters without regard to case).
// A FIFO, socket or device is not a file here. Links to folders are not
// followed, and a folder reached twice (a bind mount) is searched once.
// Folders that cannot be listed are skipped silently, and so is the rest of a
// folder whose handling throws (`found` included): the walk goes on with the
// next entry of the folder above. Checks `running` before every entry when it
// is given and ends as soon as it is 0.
void walkFiles(const std::string& folder,
               const std::function<void(const std::string& path, const std::string& name)>& found,
               const std::atomic<int>* running = nullptr);

}  // namespace corvalis
