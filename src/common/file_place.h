#pragma once
// Putting a finished file in place: it is written unnamed in its folder
// (O_TMPFILE on Linux) or, where the system cannot do that or `replace` is set,
// under a temporary name beside its target (".corvalis-PID-N.tmp", the
// writer's process id in the name), and only then given its name, so a crash
// or a full disk never leaves a half-written file under the final name.
// Without `replace` an existing file is never overwritten, not even by a
// second run writing into the same folder at the same moment.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/platform/platform.h"

namespace corvalis {

struct PlaceOptions {
    // fsync the file before it gets its name and the folder after, so the file
    // survives a crash once the call returns (slower: one disk flush per file).
    bool sync = false;
    // Replace a file of the same name (else that is a failure).
    bool replace = false;
};

// Writes the file through `fill` (given the open file; it throws on failure) and puts it in place.
// On any failure nothing is left behind, not the temporary either, and corvalis::Error says why,
// naming `path`.
void placeFile(const std::string& path, const std::function<void(platform::File&)>& fill,
               const PlaceOptions& options = {});

// The same for a file whose bytes are all at hand.
void placeFile(const std::string& path, std::string_view bytes, const PlaceOptions& options = {});

// While one lives, placeFile() on this thread puts a file whose folder is
// `folder`'s path through the open folder itself, not through its path: a
// link put in the folder's place after it was opened is never written
// through. Scopes nest; the innermost holds.
class PlacingIn {
  public:
    explicit PlacingIn(const platform::Folder& folder);
    ~PlacingIn();
    PlacingIn(const PlacingIn&) = delete;
    PlacingIn& operator=(const PlacingIn&) = delete;

  private:
    const platform::Folder* outer_;
};

// Removes the file `path`, through the folder a PlacingIn holds when it is
// that file's folder; 0 or the error.
int removePlaced(const std::string& path);

// The text of a folder that a link stands in place of.
std::string linkInTheWayText();

// Makes the folder `path` when missing (a folder of the program's own, such as
// DEST/.corvalis); empty, or why it cannot be used. A link in its place is not
// taken for it.
std::string makeOwnFolder(const std::string& path);

// The folder `path` names its file in: "." for a bare name, the root for a
// file at the root.
std::string folderOf(const std::string& path);

// The text of the failure when `path` exists and `replace` is off.
std::string notOverwrittenText(const std::string& path);

// Removes the temporaries in the open `folder` left by processes that no
// longer run (a killed run) and gives their paths. Those of running
// processes stay.
std::vector<std::string> removeStaleTemporaries(const platform::Folder& folder);

// Opens the file `path` to read as placeFile would reach it: through the
// folder held open by PlacingIn when it is the file's folder, else by its
// path. A link in the file's place is not followed (the file is not open).
platform::File openPlaced(const std::string& path, int& error);

}  // namespace corvalis
