#pragma once
// Path text, the same inside the program on every system: UTF-8, split at the
// system's separators. On Windows both '\' and '/' separate, a path may start
// with a drive ("C:") or a server share ("\\server\share"); on POSIX only '/'
// separates and '\' is a character like any other. Each function takes the
// rules to follow, the running system's by default, so both sets can be
// checked anywhere.
#include <string>
#include <string_view>

#include "common/platform/platform.h"

namespace corvalis::platform {

enum class PathRules { Posix, Windows };
inline constexpr PathRules kNativeRules = kWindows ? PathRules::Windows : PathRules::Posix;

bool isSeparator(char c, PathRules rules = kNativeRules);
// The last separator of `path` at or after its root (drive, share), or npos.
std::size_t lastSeparator(std::string_view path, PathRules rules = kNativeRules);
// The part after the last separator (a drive's "C:" counts as one too).
std::string baseName(std::string_view path, PathRules rules = kNativeRules);
// The folder `path` names its file in: "." for a bare name, the root itself
// ("/", "C:\", "\\server\share\") for a file at a root.
std::string folderOf(std::string_view path, PathRules rules = kNativeRules);
// `folder` ending with a separator (the native one added when it has none).
std::string withSeparator(std::string folder, PathRules rules = kNativeRules);
// `path` with every separator the native one, for messages: one kind per path.
std::string shownPath(std::string path, PathRules rules = kNativeRules);

// `path` made absolute (against the working folder) and normalised: no "."
// or ".." levels, one separator between levels; `path` itself when that fails.
std::string absolutePath(const std::string& path);

// Whether Windows refuses `name` as a file or folder name: a device name
// (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension, in
// any letter case), a name ending with a dot or a space, or one holding
// < > : " | ? * \ or a control character.
bool refusedByWindows(std::string_view name);

}  // namespace corvalis::platform
