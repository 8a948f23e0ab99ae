#pragma once
// The operating system, behind one small interface: files and folders,
// placing a file under its name, locks, code pages, the console, processes and
// the clock. posix.cpp and win32.cpp implement it; nothing else in the program
// calls the system itself.
//
// Paths are UTF-8 everywhere; the Win32 implementation turns them into wide
// strings at the system call (with the \\?\ prefix for long ones) and opens
// every file in binary.
//
// A failure is an error code: errno on POSIX, GetLastError() on Windows, 0 for
// none. errorText() words it; the predicates below classify it.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalis::platform {

#ifdef _WIN32
inline constexpr bool kWindows = true;
inline constexpr char kSeparator = '\\';
#else
inline constexpr bool kWindows = false;
inline constexpr char kSeparator = '/';
#endif

// --- errors -----------------------------------------------------------------

int lastError();
std::string errorText(int error);
bool isAlreadyExists(int error);
bool isNotFound(int error);
// The code of "not a directory" (something other than a folder is in the way).
int notAFolderError();

// --- files --------------------------------------------------------------

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

enum class Kind { Missing, File, Folder, Link, Other };

struct FileStatus {
    Kind kind = Kind::Missing;
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;  // last modification, ns since 1970 (UTC)
    // Which file it is: two paths with the same id name one file.
    std::uint64_t device = 0, index = 0;
};

// The status of what `path` names, links followed (or not: `followLinks`
// false gives Kind::Link for a symbolic link). Kind::Missing when there is
// nothing, or its status cannot be read; `error` then says why.
FileStatus statusOf(const std::string& path, bool followLinks = true, int* error = nullptr);
bool isFolder(const std::string& path);
// Whether the process may create files in `folder`.
bool canWriteIn(const std::string& folder, int* error = nullptr);

// One contiguous piece of bytes to write.
struct Piece {
    const void* data;
    std::size_t size;
};

// An open file; closed when it goes.
class File {
  public:
    File() = default;
    explicit File(NativeHandle h) : handle_(h) {}
    ~File() { close(); }
    File(File&& other) noexcept : handle_(other.release()) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.release();
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const;
    NativeHandle handle() const { return handle_; }
    NativeHandle release() {
        const NativeHandle h = handle_;
        handle_ = none();
        return h;
    }
    // 0, or the error of closing (data that could not be written).
    int close();

    // Reads up to out.size() bytes at `offset` without moving the position:
    // how many were read (0 at the end), or -1 with lastError() set.
    long long readAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Writes every byte at `offset`; 0 or the error.
    int writeAt(std::uint64_t offset, const void* data, std::size_t size);
    // Writes the pieces, in order, at the current position (the end for a
    // file opened to append); 0 or the error. A short write goes on.
    int write(std::span<const Piece> pieces);
    int write(const void* data, std::size_t size) { return write({{Piece{data, size}}}); }
    int sync();
    int truncate(std::uint64_t size);
    FileStatus status() const;
    // An exclusive lock on the whole file, not waited for: false when another
    // holder has it. Released when the file closes.
    bool tryLockExclusive();

  private:
    static NativeHandle none() {
#ifdef _WIN32
        return reinterpret_cast<NativeHandle>(-1);  // INVALID_HANDLE_VALUE
#else
        return -1;
#endif
    }
    NativeHandle handle_ = none();
};

// Opens an existing file to read. A FIFO or device does not block the open.
// A folder opens too (status() tells), so the caller can say what it is.
File openRead(const std::string& path, int& error);
// Opens (creating when missing, never truncating) a file to read and write.
File openReadWrite(const std::string& path, int& error);
// Creates a new file; fails (isAlreadyExists) when the name is taken.
// `append`: every write goes to the end.
File createNew(const std::string& path, int& error, bool append = false);
// A file with no name in `folder`, deleted when it closes.
File createScratch(const std::string& folder, int& error);
// Tells the system reads of `file` go mostly forward (a hint).
void adviseSequential(const File& file);

// --- placing a file under its name -------------------------------------

// A file with no name yet in `folder`, for linkUnnamed() once written. Where
// the system or the file system cannot do that, isUnnamedUnsupported(error).
File createUnnamed(const std::string& folder, int& error);
bool isUnnamedUnsupported(int error);
// Gives the unnamed file its name, failing (isAlreadyExists) on a taken one.
int linkUnnamed(const File& file, const std::string& path);
// Renames `from` to `to`; never replaces an existing `to` (isAlreadyExists).
int renameNoReplace(const std::string& from, const std::string& to);
// Renames `from` to `to`, replacing what `to` names.
int renameReplacing(const std::string& from, const std::string& to);
int removeFile(const std::string& path);
// Makes the names in `folder` durable (no-op where names are durable anyway).
void syncFolder(const std::string& folder);

// --- folders -------------------------------------------------------------

// 0, or the error (isAlreadyExists when something has the name). `privateToUser`:
// only the user may enter it.
int makeFolder(const std::string& path, bool privateToUser = false);

// An open folder. What is made or opened inside it is found through it, not
// by its path again: a folder renamed, or replaced by a link, after it was
// opened is not followed. Windows also keeps it from being renamed or removed
// while it is open. Closed when it goes.
class Folder {
  public:
    Folder() = default;
    Folder(NativeHandle h, std::string path) : file_(h), path_(std::move(path)) {}
    bool isOpen() const { return file_.isOpen(); }
    NativeHandle handle() const { return file_.handle(); }
    // The path it was opened by (no trailing separator, except a root).
    const std::string& path() const { return path_; }

  private:
    File file_;
    std::string path_;
};

// Opens the folder `path`; links in the path are followed (the destination
// is the user's to name).
Folder openFolder(const std::string& path, int& error);
// Opens the folder `name` (one level) inside `parent`, making it first when
// missing and `create` is set (`made` then tells whether this call made it).
// A link in its place (a symbolic link; on Windows any reparse point, a
// junction too) is not followed: the error is then isLinkInTheWay().
Folder openFolderIn(const Folder& parent, const std::string& name, bool create, int& error,
                    bool* made = nullptr);
bool isLinkInTheWay(int error);

// Placing inside a folder held open, `name` one level in it: as
// createUnnamed, linkUnnamed, createNew, renameNoReplace and removeFile.
File createUnnamedIn(const Folder& folder, int& error);
int linkUnnamedIn(const File& file, const Folder& folder, const std::string& name);
File createNewIn(const Folder& folder, const std::string& name, int& error);
int renameNoReplaceIn(const Folder& folder, const std::string& from, const std::string& to);
int removeFileIn(const Folder& folder, const std::string& name);
// Opens `name` (one level in `folder`) to read; a link in its place is not
// followed (the open fails).
File openReadIn(const Folder& folder, const std::string& name, int& error);

struct FolderEntry {
    std::string name;
    Kind kind = Kind::Other;  // Kind::Link for a symbolic link (not followed)
};
// Calls `visit` for each entry of `folder` ("." and ".." left out), in the
// order the system lists them. False when the folder cannot be listed.
bool listFolder(const std::string& folder, const std::function<void(const FolderEntry&)>& visit);
// The same for a folder held open.
bool listFolderIn(const Folder& folder, const std::function<void(const FolderEntry&)>& visit);

// --- processes and the machine ------------------------------------------

long processId();
// Whether a process of this id runs (one of another user's counts).
bool processRunning(long pid);
std::string hostName();
// The processors this process may run on (its affinity), at least 1.
unsigned availableCores();
// The home folder of the account running the process; empty when unknown.
std::string accountHome();
// Windows: the user's local application data folder; empty elsewhere.
std::string localAppData();

// The machine-wide single-instance guard `name`, held until release: the
// system drops it when the process ends, however it ends. `alreadyHeld` when
// another process holds it; `error` when it could not be taken.
struct MachineGuard {
    std::intptr_t handle = -1;
    std::uint32_t error = 0;
    bool alreadyHeld = false;
};
MachineGuard takeMachineGuard(const std::string& name);
void releaseMachineGuard(MachineGuard& guard);

// --- time -----------------------------------------------------------------

bool localTime(std::time_t t, std::tm& out);
// strftime in the C locale; 0 when the text does not fit.
std::size_t formatTime(char* out, std::size_t size, const char* format, const std::tm& tm);

// --- code pages -----------------------------------------------------------

// Whether the system can decode Windows code page `codepage`.
bool hasCodepage(std::uint32_t codepage);
// Decodes `bytes` in `codepage`, appending UTF-16 to `out`: U+FFFD for each
// byte that does not decode, counted in `replaced`. False (nothing appended)
// when the system cannot decode that code page.
bool decodeCodepage(std::span<const std::uint8_t> bytes, std::uint32_t codepage,
                    std::u16string& out, std::size_t& replaced);
// The ANSI code page of the system's locale; 0 when it has none of its own
// (POSIX: the environment's locale names it, see text.h).
std::uint32_t systemAnsiCodepage();

// --- console and command line ---------------------------------------------

// The program's arguments as UTF-8 (Windows reads the wide command line).
std::vector<std::string> commandLine(int argc, char** argv);
// Lets the console show UTF-8 (Windows); nothing elsewhere.
void prepareConsole();
bool stderrIsTerminal();
// Columns of the terminal on stderr; 0 when unknown.
int consoleWidth();
// While installed, Ctrl-C (and a termination request) calls `handler` once;
// a second one ends the process as the system would. `handler` must be
// async-signal-safe (it only stores to an atomic).
void installInterruptHandler(void (*handler)());
void removeInterruptHandler();

}  // namespace corvalis::platform
