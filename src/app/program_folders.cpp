#include "app/program_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace corvalis::app {
namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string WithoutSlash(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string AccountHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return {};
    return found->pw_dir;
}

// Makes every missing folder of `folder`; the ones made are for the user only
// (XDG Base Directory: "created with permission 0700").
bool MakeFolders(const std::string& folder) {
    std::string path;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = folder.find('/', pos + 1);
        path = folder.substr(0, pos);
        if (path.empty() || path == "/") continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const char* DataFolderFromBin() {
    return CORVALIS_DATA_FROM_BIN;
}

bool KeepsFilesBeside(const std::string& exeFolder) {
    std::error_code ec;
    if (std::filesystem::is_directory(WithSlash(exeFolder) + DataFolderFromBin(), ec)) return false;
    if (::access(exeFolder.c_str(), W_OK) == 0) return true;
    return errno == ENOENT || errno == ENOTDIR;
}

std::string StateFolder(const char* xdgStateHome, const char* home) {
    // Relative values are to be ignored (XDG Base Directory).
    if (xdgStateHome && xdgStateHome[0] == '/') return WithoutSlash(xdgStateHome) + "/corvalis/";
    std::string base = home && home[0] == '/' ? std::string(home) : AccountHome();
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
