#pragma once
// Where a conversion puts its output: one folder per PST file under the
// destination, the store's folder tree below it, one .msg file per item named
// after the item's date and its index in the folder.
//
// File-system paths use the system's separator; store keys keep their
// backslashes.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/ole_date.h"
#include "common/platform/paths.h"
#include "common/platform/platform.h"

namespace corvalis::convert {

// The PST output folder: destination + the PST file name (the part after the
// last separator), or, while a file or folder of that path exists, destination +
// counter + file name with the counter from 0 up (0archive.pst,
// 1archive.pst, ...). The folder is claimed by creating it: a name another
// run (or anything else) took first is never shared, the next number is tried
// instead. Gives the path without a trailing separator; when the folder cannot be
// created for another reason, gives the path tried and puts the reason in
// `error`. Nothing is made and nothing given back when the PST path has no
// separator. `destination` ends with a separator. `beforeMaking`, when given, hears each
// name just before it is tried (the command line records its claim first, so
// a crash between the two leaves a trace).
std::optional<std::string> MakePstOutputFolder(
    const std::string& destination, const std::string& pstPath,
    const std::function<void(const std::string&)>& beforeMaking = {}, std::string* error = nullptr);

// The longest name a folder or file may have (bytes, as on Linux file systems).
inline constexpr std::size_t kMaxNameBytes = 255;

// A name cut to kMaxNameBytes: a longer one keeps as many whole UTF-8
// characters as fit before "~" and 16 hex digits of a hash of the whole name,
// so two long names that share their beginning stay apart, run after run.
std::string FitName(std::string name);

// A store folder name as one level of a file-system path. A name must stay one
// level below its parent, so only what could break that is changed: '/'
// becomes "%2F", NUL becomes "%00", the names "." and ".." become "%2E" and
// "%2E%2E", an empty name (which would vanish into its parent) becomes "_",
// and a name too long for the file system is cut (FitName). Under Windows'
// rules what Windows refuses in a name is escaped the same way: < > : " | ?
// * \ and control characters as "%3C" and so on, a trailing dot or space as
// "%2E" or "%20", and the first letter of a device name (CON, NUL, COM1,
// LPT1.txt, ...). Every other character stays as it is.
std::string FolderLevelName(const std::u16string& name,
                            platform::PathRules rules = platform::kNativeRules);

// A directory made for the output, or why it could not be.
struct MadeFolder {
    std::string path;      // no trailing separator
    std::string error;     // why it could not be made; empty when it is there
    bool existed = false;  // it was there before this run made it
    // The directory, open (when there is no error): files are placed through
    // it (see PlacingIn), so nothing is written through a link put in its place.
    std::shared_ptr<const platform::Folder> folder;
};

// The store's folder tree below one PST output folder. Every store folder
// gets a directory of its own, made level by level: a level whose name (as
// FolderLevelName makes it for this system) another store folder below the same parent
// already has gets the next free numbered name, 0Inbox, 1Inbox, ..., the
// way a taken PST output folder is numbered. Folders are told apart by their
// node ids.
//
// Every level is made and opened through its parent's open directory, from
// the destination's down, never following a link (a symbolic link, on
// Windows a junction too): a link in the place of a level is that folder's
// failure, and nothing is written through it.
class OutputTree {
  public:
    // `base`, ending with a separator: the PST output folder. When it lies
    // below `destination` (ends with a separator too), it is reached from
    // there without following a link; else it is opened as named.
    explicit OutputTree(std::string base, std::string destination = {})
        : base_(std::move(base)), destination_(std::move(destination)) {}

    // Opens the PST output folder (once); empty, or why it cannot be used.
    std::string open();

    // The directory of the folder with these levels (store name first) and
    // node ids, made with every level above it. A level that cannot be made
    // gives its path and the reason (the first level that failed, with the
    // error of its own creation); the PST output folder that cannot be
    // opened gives its own path and reason.
    MadeFolder make(const std::vector<std::u16string>& levels,
                    const std::vector<std::uint32_t>& ids);

  private:
    // The path of the PST output folder (no trailing separator).
    std::string basePath() const;

    std::string base_, destination_;
    std::shared_ptr<const platform::Folder> baseFolder_;
    std::string baseError_;
    bool opened_ = false;
    struct Known {
        MadeFolder made;                 // without its open folder
        std::vector<std::string> names;  // its levels' names below the base
    };
    std::map<std::string, Known> byFolder_;  // identity of a folder -> its directory
    std::set<std::string> taken_;            // directories given to a folder
};

// A store key as shown in the log: every pair of backslashes removed.
std::u16string ShownPath(const std::u16string& key);

// The item date as it goes into a file name: "%Y-%m-%d-%H-%M-%S", or
// "Invalid DateTime" when the date cannot be turned into a calendar date.
std::string ItemDateText(const OleDate& date);

// True when `path` is a .msg file an earlier run finished. A file gets its
// final name only once complete, so after a killed run it is whole; after a
// machine crash its name may be on disk without its data (empty or zeros), so
// the compound file signature and more than a header's size are asked for too.
// Read through the output folder held open (PlacingIn) when it is the file's;
// a link in the file's place is no saved file.
bool IsSavedMsg(const std::string& path);

// folder (ends with a separator) + date text + "(" + index + ")" + ".msg".
std::string ItemFilePath(const std::string& folder, const std::string& dateText, long index);

}  // namespace corvalis::convert
