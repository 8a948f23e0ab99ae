// The platform layer on Windows. Paths arrive as UTF-8 and go to the wide
// (W) system calls; a long absolute path gets the \\?\ prefix so it is not
// cut at MAX_PATH. Files are handles, always binary.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/paths.h"
#include "common/platform/platform.h"

namespace corvalis::platform {
namespace {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(std::size_t(std::max(n, 0)), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(std::max(n, 0)), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The path as the W calls take it: wide, and past MAX_PATH in its \\?\ form
// (absolute, backslashes only, no "." or ".." levels: the prefix turns off the
// system's own clean-up).
std::wstring sysPath(const std::string& path) {
    std::wstring w = widen(path);
    if (w.size() < MAX_PATH - 12 || w.rfind(L"\\\\?\\", 0) == 0) return w;
    const DWORD n = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    const DWORD got = ::GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return w;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
    return L"\\\\?\\" + full;
}

std::int64_t fileTimeToUnixNs(FILETIME ft) {
    const std::uint64_t t = (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // 100 ns ticks since 1601-01-01; 11644473600 s to 1970-01-01.
    return (std::int64_t(t) - 116444736000000000LL) * 100;
}

Kind kindOfAttributes(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return Kind::Other;
    return Kind::File;
}

FileStatus statusOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return {};
    FileStatus s;
    s.kind = ::GetFileType(h) != FILE_TYPE_DISK                   ? Kind::Other
             : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder
                                                                  : Kind::File;
    s.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    s.mtimeNs = fileTimeToUnixNs(info.ftLastWriteTime);
    s.device = info.dwVolumeSerialNumber;
    s.index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return s;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    return ::CreateFileW(sysPath(path).c_str(), access, kShareAll, nullptr, disposition,
                         flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

File opened(HANDLE h, int& error) {
    error = h == INVALID_HANDLE_VALUE ? int(::GetLastError()) : 0;
    return File(h);
}

}  // namespace

// --- errors ---

int lastError() {
    return int(::GetLastError());
}

std::string errorText(int error) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(error), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string out = n ? narrow(std::wstring_view(text, n)) : "error " + std::to_string(error);
    if (text) ::LocalFree(text);
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

bool isAlreadyExists(int error) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

bool isNotFound(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

int notAFolderError() {
    return ERROR_DIRECTORY;
}

// --- files ---

FileStatus statusOf(const std::string& path, bool followLinks, int* error) {
    const HANDLE h = openHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = int(::GetLastError());
        return {};
    }
    FileStatus s = statusOfHandle(h);
    if (!followLinks) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            tag.ReparseTag == IO_REPARSE_TAG_SYMLINK)
            s.kind = Kind::Link;
    }
    ::CloseHandle(h);
    return s;
}

bool isFolder(const std::string& path) {
    const DWORD a = ::GetFileAttributesW(sysPath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool canWriteIn(const std::string& folder, int* error) {
    // The folder's access rules decide, which only a real attempt tells: a
    // file made and deleted again at once.
    const std::string probe = withSeparator(folder) + ".corvalis-probe-" +
                              std::to_string(::GetCurrentProcessId()) + ".tmp";
    const HANDLE h = ::CreateFileW(sysPath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) *error = int(::GetLastError());
        return false;
    }
    ::CloseHandle(h);
    return true;
}

bool File::isOpen() const {
    return handle_ != none() && handle_ != nullptr;
}

int File::close() {
    if (!isOpen()) return 0;
    return ::CloseHandle(release()) ? 0 : int(::GetLastError());
}

long long File::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    const DWORD want = DWORD(std::min<std::size_t>(out.size(), 1u << 30));
    if (!::ReadFile(handle_, out.data(), want, &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
        return -1;
    }
    return got;
}

int File::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        at.Offset = DWORD(offset + done);
        at.OffsetHigh = DWORD((offset + done) >> 32);
        DWORD put = 0;
        const DWORD n = DWORD(std::min<std::size_t>(size - done, 1u << 30));
        if (!::WriteFile(handle_, static_cast<const char*>(data) + done, n, &put, &at))
            return int(::GetLastError());
        if (put == 0) return ERROR_DISK_FULL;
        done += put;
    }
    return 0;
}

int File::write(std::span<const Piece> pieces) {
    for (const Piece& p : pieces) {
        std::size_t done = 0;
        while (done < p.size) {
            DWORD put = 0;
            const DWORD n = DWORD(std::min<std::size_t>(p.size - done, 1u << 30));
            if (!::WriteFile(handle_, static_cast<const char*>(p.data) + done, n, &put, nullptr))
                return int(::GetLastError());
            if (put == 0) return ERROR_DISK_FULL;
            done += put;
        }
    }
    return 0;
}

int File::sync() {
    return ::FlushFileBuffers(handle_) ? 0 : int(::GetLastError());
}

int File::truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = LONGLONG(size);
    return ::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)
               ? 0
               : int(::GetLastError());
}

FileStatus File::status() const {
    return statusOfHandle(handle_);
}

bool File::tryLockExclusive() {
    OVERLAPPED whole{};
    return ::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                        MAXDWORD, &whole) != 0;
}

File openRead(const std::string& path, int& error) {
    return opened(openHandle(path, GENERIC_READ, OPEN_EXISTING, 0), error);
}

File openReadWrite(const std::string& path, int& error) {
    return opened(openHandle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0), error);
}

File createNew(const std::string& path, int& error, bool append) {
    const DWORD access = append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    return opened(::CreateFileW(sysPath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
                  error);
}

File createScratch(const std::string& folder, int& error) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = withSeparator(folder) + ".corvalis-scratch-" +
                                 std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".tmp";
        const HANDLE h = ::CreateFileW(
            sysPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE || !isAlreadyExists(int(::GetLastError())))
            return opened(h, error);
    }
    error = ERROR_FILE_EXISTS;
    return File();
}

void adviseSequential(const File&) {}

// --- placing ---

File createUnnamed(const std::string&, int& error) {
    error = ERROR_NOT_SUPPORTED;  // Windows names every file it makes
    return File();
}

bool isUnnamedUnsupported(int error) {
    return error == ERROR_NOT_SUPPORTED;
}

int linkUnnamed(const File&, const std::string&) {
    return ERROR_NOT_SUPPORTED;
}

int renameNoReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a taken name.
    return ::MoveFileExW(sysPath(from).c_str(), sysPath(to).c_str(), 0) ? 0 : int(::GetLastError());
}

int renameReplacing(const std::string& from, const std::string& to) {
    return ::MoveFileExW(sysPath(from).c_str(), sysPath(to).c_str(), MOVEFILE_REPLACE_EXISTING)
               ? 0
               : int(::GetLastError());
}

int removeFile(const std::string& path) {
    return ::DeleteFileW(sysPath(path).c_str()) ? 0 : int(::GetLastError());
}

void syncFolder(const std::string&) {}

// --- folders held open ---

namespace {

// ERROR_STOPPED_ON_SYMLINK, which mingw-w64's winerror.h lacks: a link
// stands where a folder was to be opened.
constexpr int kStoppedOnLink = 681;

// A folder's handle: no FILE_SHARE_DELETE, so it is neither renamed nor
// removed (nor replaced by a link) while it is open. `flags` adds
// FILE_FLAG_OPEN_REPARSE_POINT to open a link itself rather than its target.
Folder openFolderHandle(const std::string& path, DWORD flags, int& error) {
    const HANDLE h =
        ::CreateFileW(sysPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = int(::GetLastError());
        return {};
    }
    BY_HANDLE_FILE_INFORMATION info{};
    error = !::GetFileInformationByHandle(h, &info)                       ? int(::GetLastError())
            : (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? kStoppedOnLink
            : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0     ? ERROR_DIRECTORY
                                                                          : 0;
    if (error != 0) {
        ::CloseHandle(h);
        return {};
    }
    std::string own = path;
    while (own.size() > 3 && isSeparator(own.back())) own.pop_back();
    return Folder(h, own);
}

std::string inFolder(const Folder& folder, const std::string& name) {
    return withSeparator(folder.path()) + name;
}

}  // namespace

Folder openFolder(const std::string& path, int& error) {
    return openFolderHandle(path, 0, error);
}

Folder openFolderIn(const Folder& parent, const std::string& name, bool create, int& error,
                    bool* made) {
    // The parent, held open, cannot be renamed or replaced meanwhile: its
    // path still leads to it.
    const std::string path = inFolder(parent, name);
    if (made) *made = false;
    if (create) {
        if (::CreateDirectoryW(sysPath(path).c_str(), nullptr)) {
            if (made) *made = true;
        } else if (const DWORD err = ::GetLastError(); err != ERROR_ALREADY_EXISTS) {
            error = int(err);
            return {};
        }
    }
    return openFolderHandle(path, FILE_FLAG_OPEN_REPARSE_POINT, error);
}

bool isLinkInTheWay(int error) {
    return error == kStoppedOnLink;
}

File createUnnamedIn(const Folder&, int& error) {
    error = ERROR_NOT_SUPPORTED;
    return File();
}

int linkUnnamedIn(const File&, const Folder&, const std::string&) {
    return ERROR_NOT_SUPPORTED;
}

File createNewIn(const Folder& folder, const std::string& name, int& error) {
    return createNew(inFolder(folder, name), error);
}

int renameNoReplaceIn(const Folder& folder, const std::string& from, const std::string& to) {
    return renameNoReplace(inFolder(folder, from), inFolder(folder, to));
}

int removeFileIn(const Folder& folder, const std::string& name) {
    return removeFile(inFolder(folder, name));
}

File openReadIn(const Folder& folder, const std::string& name, int& error) {
    // The reparse point itself is opened, and refused: a link (or junction)
    // in the file's place is not followed.
    File f = opened(openHandle(inFolder(folder, name), GENERIC_READ, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT),
                    error);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (f.isOpen() &&
        ::GetFileInformationByHandleEx(f.handle(), FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = ERROR_CANT_ACCESS_FILE;
        return {};
    }
    return f;
}

// --- folders ---

int makeFolder(const std::string& path, bool) {
    // A user's folders under %LOCALAPPDATA% are the user's already.
    return ::CreateDirectoryW(sysPath(path).c_str(), nullptr) ? 0 : int(::GetLastError());
}

bool listFolder(const std::string& folder, const std::function<void(const FolderEntry&)>& visit) {
    WIN32_FIND_DATAW data{};
    const HANDLE h = ::FindFirstFileW(sysPath(withSeparator(folder) + "*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FolderEntry entry;
    try {
        do {
            entry.name = narrow(data.cFileName);
            if (entry.name == "." || entry.name == "..") continue;
            entry.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                                 data.dwReserved0 == IO_REPARSE_TAG_SYMLINK
                             ? Kind::Link
                             : kindOfAttributes(data.dwFileAttributes &
                                                ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT));
            visit(entry);
        } while (::FindNextFileW(h, &data));
    } catch (...) {
        ::FindClose(h);
        throw;
    }
    ::FindClose(h);
    return true;
}

bool listFolderIn(const Folder& folder, const std::function<void(const FolderEntry&)>& visit) {
    // The folder, held open, cannot be renamed or replaced meanwhile.
    return listFolder(folder.path(), visit);
}

// --- processes and the machine ---

long processId() {
    return long(::GetCurrentProcessId());
}

bool processRunning(long pid) {
    const HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;  // another user's runs
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

std::string hostName() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(buf, &n)) return {};
    return narrow(std::wstring_view(buf, n));
}

unsigned availableCores() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process) {
        unsigned n = 0;
        for (DWORD_PTR m = process; m; m &= m - 1) ++n;
        // The mask covers one processor group; a machine of more groups
        // lets the process use them all.
        const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        if (::GetActiveProcessorGroupCount() > 1 && all > n) return unsigned(all);
        return n;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string accountHome() {
    const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
    return profile ? narrow(profile) : std::string();
}

std::string localAppData() {
    const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
    return local ? narrow(local) : std::string();
}

MachineGuard takeMachineGuard(const std::string& name) {
    // A named mutex in the Global namespace: one for every session of the
    // machine, closed by the system when the process ends.
    MachineGuard guard;
    const HANDLE h = ::CreateMutexW(nullptr, FALSE, widen(name).c_str());
    const DWORD error = ::GetLastError();
    if (!h) {
        guard.error = error;
        guard.alreadyHeld = error == ERROR_ACCESS_DENIED;  // held by another user's process
        return guard;
    }
    if (error == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(h);
        guard.error = error;
        guard.alreadyHeld = true;
        return guard;
    }
    guard.handle = reinterpret_cast<std::intptr_t>(h);
    return guard;
}

void releaseMachineGuard(MachineGuard& guard) {
    if (guard.handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(guard.handle));
    guard.handle = -1;
}

// --- time ---

bool localTime(std::time_t t, std::tm& out) {
    return ::localtime_s(&out, &t) == 0;
}

std::size_t formatTime(char* out, std::size_t size, const char* format, const std::tm& tm) {
    // The C runtime keeps its "C" locale (English names): nothing in the
    // program, Qt included, switches it on Windows.
    return std::strftime(out, size, format, &tm);
}

// --- code pages ---

namespace {

// The code pages MultiByteToWideChar takes no flags for (the stateful and
// the ones it converts through a DLL of their own).
bool takesNoFlags(std::uint32_t cp) {
    return (cp >= 50220 && cp <= 50229) || cp == 52936 || cp == 54936 ||
           (cp >= 57002 && cp <= 57011) || cp == 65000 || cp == 42;
}

// Decodes [from, to) in one call; false when it holds a sequence the code
// page does not define.
bool decodeStrict(const std::uint8_t* from, std::size_t size, std::uint32_t cp,
                  std::u16string& out) {
    if (size == 0) return true;
    const DWORD flags = takesNoFlags(cp) ? 0 : MB_ERR_INVALID_CHARS;
    const auto* in = reinterpret_cast<const char*>(from);
    const int n = ::MultiByteToWideChar(cp, flags, in, int(size), nullptr, 0);
    if (n <= 0) return false;
    const std::size_t at = out.size();
    out.resize(at + std::size_t(n));
    ::MultiByteToWideChar(cp, flags, in, int(size), reinterpret_cast<wchar_t*>(out.data() + at), n);
    return true;
}

}  // namespace

bool hasCodepage(std::uint32_t codepage) {
    return ::IsValidCodePage(codepage) != 0;
}

// Whether a C1 control (U+0080-U+009F) from this code page stands for a byte
// it leaves undefined: the Windows ANSI code pages give their unassigned
// bytes 0x80-0x9F as C1 controls, which other converters (and the POSIX
// build) count as bytes that do not decode.
bool c1IsUndefined(std::uint32_t cp) {
    return cp == 874 || (cp >= 1250 && cp <= 1258);
}

bool decodeCodepage(std::span<const std::uint8_t> bytes, std::uint32_t codepage,
                    std::u16string& out, std::size_t& replaced) {
    replaced = 0;
    if (!hasCodepage(codepage)) return false;
    const std::size_t at = out.size();
    if (!decodeStrict(bytes.data(), bytes.size(), codepage, out)) {
        // Some sequence does not decode: character by character, a byte that
        // starts none becomes U+FFFD and the next one is tried.
        CPINFO info{};
        const bool multiByte = ::GetCPInfo(codepage, &info) && info.MaxCharSize > 1;
        std::size_t i = 0;
        while (i < bytes.size()) {
            std::size_t length = 1;
            if (bytes[i] >= 0x80 && multiByte) {
                if (codepage == 65001) {
                    const std::uint8_t b = bytes[i];
                    length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                } else if (::IsDBCSLeadByteEx(codepage, bytes[i])) {
                    length = 2;
                }
            }
            length = std::min(length, bytes.size() - i);
            if (decodeStrict(bytes.data() + i, length, codepage, out)) {
                i += length;
                continue;
            }
            out.push_back(u'\xFFFD');
            ++replaced;
            ++i;
        }
    }
    if (c1IsUndefined(codepage))
        for (std::size_t i = at; i < out.size(); ++i)
            if (out[i] >= 0x80 && out[i] < 0xA0) {
                out[i] = u'\xFFFD';
                ++replaced;
            }
    return true;
}

std::uint32_t systemAnsiCodepage() {
    return ::GetACP();
}

// --- console ---

std::vector<std::string> commandLine(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(narrow(wide[i]));
    ::LocalFree(wide);
    return out;
}

void prepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
}

bool stderrIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int consoleWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

std::atomic<void (*)()> interruptHandler{nullptr};
std::atomic<bool> interrupted{false};

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // The second one goes on to the system's own handler: the process ends.
    if (interrupted.exchange(true)) return FALSE;
    if (auto handler = interruptHandler.load()) handler();
    return TRUE;
}

}  // namespace

void installInterruptHandler(void (*handler)()) {
    interrupted = false;
    interruptHandler = handler;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void removeInterruptHandler() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    interruptHandler = nullptr;
}

}  // namespace corvalis::platform
