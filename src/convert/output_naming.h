#pragma once
// Where a conversion puts its output: one folder per PST file under the
// destination, the store's folder tree below it, one .msg file per item named
// after the item's date and its index in the folder.
//
// File-system paths use '/'; store keys keep their backslashes.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ole_date.h"

namespace corvalis::convert {

// The PST output folder: destination + the PST file name (the part after the
// last '/'), or, while a file or folder of that path exists, destination +
// counter + file name with the counter from 0 up (0archive.pst,
// 1archive.pst, ...). The folder is created (the result is not examined) and
// its path returned without a trailing '/'. Nothing is made and nothing given
// back when the PST path has no '/'. `destination` ends with '/'.
//
// The folder is claimed by mkdir itself, so two runs writing into one
// destination at once never get the same folder: a name another run took
// between the test and the mkdir is passed over like one that existed.
// `beforeMaking`, when given, hears each name just before it is tried (the
// command line records its claim first, so a crash between the two leaves a
// trace).
std::optional<std::string> MakePstOutputFolder(
    const std::string& destination, const std::string& pstPath,
    const std::function<void(const std::string&)>& beforeMaking = {});

// A store folder name as one level of a file-system path. A name must stay one
// level below its parent, so only what could break that is changed: '/'
// becomes "%2F", NUL becomes "%00", the names "." and ".." become "%2E" and
// "%2E%2E", and an empty name (which would vanish into its parent) becomes "_".
// Every other character stays as it is.
std::string FolderLevelName(const std::u16string& name);

// The folder output path: base + the levels joined by '/', made level by
// level. Stops at the first level that cannot be made (for another reason
// than that it exists) and gives back the path reached so far: empty when the
// first level cannot be made. The last level's creation is not examined. The
// result has no trailing '/'. `base` ends with '/'.
std::string MakeFolderPath(const std::string& base, const std::vector<std::u16string>& levels);

// A store key as shown in the log: every pair of backslashes removed.
std::u16string ShownPath(const std::u16string& key);

// The item date as it goes into a file name: "%Y-%m-%d-%H-%M-%S", or
// "Invalid DateTime" when the date cannot be turned into a calendar date.
std::string ItemDateText(const OleDate& date);

// True when `path` is a .msg file an earlier run finished. A file gets its
// final name only once complete, so after a killed run it is whole; after a
// machine crash its name may be on disk without its data (empty or zeros), so
// the compound file signature and more than a header's size are asked for too.
bool IsSavedMsg(const std::string& path);

// folder (ends with '/') + date text + "(" + index + ")" + ".msg".
std::string ItemFilePath(const std::string& folder, const std::string& dateText, long index);

}  // namespace corvalis::convert
