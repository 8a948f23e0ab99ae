#pragma once
// The one walk over a folder tree, for every search of files below a folder.
#include <atomic>
#include <functional>
#include <string>

namespace corvalis {

// Calls `found(path, name)` for each regular file (or link to one) in `folder`
// and every folder below it, depth first, in the order each folder lists its
// entries (hidden entries included); a subfolder is searched when it is met.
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
