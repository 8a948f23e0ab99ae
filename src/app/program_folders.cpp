/*
 * Decides, by plain file-system checks, whether the session log and help live beside the
 * executable or in the install tree's data folder and the user's state folder. KeepsFilesBeside is
 * the shared test: SessionLogFolder and HelpFolders both branch on it. SessionLogFolder falls back
 * to StateFolder and creates that folder through MakeFolders.
 */
#include "app/program_folders.h"

#include <filesystem>
#include <system_error>

#include "common/platform/paths.h"
#include "common/platform/platform.h"

namespace corvalis::app {
namespace {

std::string WithSlash(std::string folder) {
    return platform::withSeparator(std::move(folder));
}

std::string WithoutSlash(std::string folder) {
    while (!folder.empty() && platform::isSeparator(folder.back())) folder.pop_back();
    return folder;
}

bool IsAbsolute(const char* path) {
    return path && std::filesystem::path(path).is_absolute();
}

// Makes every missing folder of `folder`; the ones made are for the user only
// (XDG Base Directory: "created with permission 0700").
bool MakeFolders(const std::string& folder) {
    std::string path;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts at pos + 1, so a leading separator never gives an empty first prefix;
        // "/a/b/" yields "/a", "/a/b", then "/a/b/" at npos.
        pos = folder.find_first_of(platform::kWindows ? "/\\" : "/", pos + 1);
        path = folder.substr(0, pos);
        // Skips empty prefixes, the whole path when it ends in a separator, and a bare drive such
        // as "C:", none of which can be made.
        if (path.empty() || platform::isSeparator(path.back()) || path.back() == ':') continue;
        const int err = platform::makeFolder(path, true);
        // An entry that already exists passes here; the final check confirms the whole path is a
        // folder.
        if (err != 0 && !platform::isAlreadyExists(err)) return false;
    }
    return platform::isFolder(folder);
}

}  // namespace

const char* DataFolderFromBin() {
    return CORVALIS_DATA_FROM_BIN;
}

bool KeepsFilesBeside(const std::string& exeFolder) {
    std::error_code ec;
    // A data folder beside the executable marks an install tree even when the folder is writable.
    if (std::filesystem::is_directory(WithSlash(exeFolder) + DataFolderFromBin(), ec)) return false;
    int error = 0;
    if (platform::canWriteIn(exeFolder, &error)) return true;
    // A missing folder, or a path that is not a folder, still counts as keeping files beside.
    return platform::isNotFound(error) || error == platform::notAFolderError();
}

std::string StateFolder(const char* xdgStateHome, const char* home) {
    if (platform::kWindows) {
        const std::string local = platform::localAppData();
        return local.empty() ? std::string() : WithoutSlash(local) + "\\Corvalis\\";
    }
    // Relative values are to be ignored (XDG Base Directory).
    if (IsAbsolute(xdgStateHome)) return WithoutSlash(xdgStateHome) + "/corvalis/";
    // Falls back to the account's home when HOME is unset or relative.
    std::string base = IsAbsolute(home) ? std::string(home) : platform::accountHome();
    if (base.empty()) return {};
    return WithoutSlash(base) + "/.local/state/corvalis/";
}

std::string SessionLogFolder(const std::string& exeFolder, const char* xdgStateHome,
                             const char* home) {
    if (KeepsFilesBeside(exeFolder)) return WithSlash(exeFolder);
    const std::string state = StateFolder(xdgStateHome, home);
    if (state.empty() || !MakeFolders(state)) return {};
    return state;
}

std::vector<std::string> HelpFolders(const std::string& exeFolder) {
    std::vector<std::string> folders{WithSlash(exeFolder)};
    if (!KeepsFilesBeside(exeFolder)) {
        const std::filesystem::path installed =
            std::filesystem::path(WithSlash(exeFolder) + DataFolderFromBin()).lexically_normal();
        folders.push_back(WithSlash(installed.string()));
    }
    return folders;
}

}  // namespace corvalis::app
