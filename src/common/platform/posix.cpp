// The platform layer on Linux (and POSIX systems like it).
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <locale.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "common/platform/platform.h"
#include "common/thread_owned.h"

namespace corvalis::platform {

int lastError() {
    return errno;
}

std::string errorText(int error) {
    return std::strerror(error);
}

bool isAlreadyExists(int error) {
    return error == EEXIST;
}

bool isNotFound(int error) {
    return error == ENOENT;
}

int notAFolderError() {
    return ENOTDIR;
}

namespace {

Kind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return Kind::File;
    if (S_ISDIR(mode)) return Kind::Folder;
    if (S_ISLNK(mode)) return Kind::Link;
    return Kind::Other;
}

FileStatus fromStat(const struct stat& st) {
    FileStatus s;
    s.kind = kindOf(st.st_mode);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.index = static_cast<std::uint64_t>(st.st_ino);
    return s;
}

}  // namespace

FileStatus statusOf(const std::string& path, bool followLinks, int* error) {
    struct stat st {};
    const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        if (error) *error = errno;
        return {};
    }
    return fromStat(st);
}

bool isFolder(const std::string& path) {
    return statusOf(path).kind == Kind::Folder;
}

bool canWriteIn(const std::string& folder, int* error) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return true;
    if (error) *error = errno;
    return false;
}

// --- files ---

bool File::isOpen() const {
    return handle_ >= 0;
}

int File::close() {
    if (handle_ < 0) return 0;
    const int rc = ::close(release());
    return rc == 0 ? 0 : errno;
}

long long File::readAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    for (;;) {
        const ssize_t n = ::pread(handle_, out.data(), out.size(), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

int File::writeAt(std::uint64_t offset, const void* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(handle_, static_cast<const char*>(data) + done, size - done,
                                   off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += std::size_t(n);
    }
    return 0;
}

int File::write(std::span<const Piece> pieces) {
    // One writev for up to IOV_MAX pieces: the MSG writer hands a file's
    // sectors over as many pieces.
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (const Piece& p : pieces)
        if (p.size) iov.push_back({const_cast<void*>(p.data), p.size});
    std::size_t next = 0;
    while (next < iov.size()) {
        const int count = int(std::min<std::size_t>(iov.size() - next, IOV_MAX));
        ssize_t n = ::writev(handle_, iov.data() + next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        // A short write: go on from where it stopped.
        while (next < iov.size() && std::size_t(n) >= iov[next].iov_len)
            n -= ssize_t(iov[next++].iov_len);
        if (n > 0) {
            iov[next].iov_base = static_cast<std::uint8_t*>(iov[next].iov_base) + n;
            iov[next].iov_len -= std::size_t(n);
        }
    }
    return 0;
}

int File::sync() {
    return ::fsync(handle_) == 0 ? 0 : errno;
}

int File::truncate(std::uint64_t size) {
    return ::ftruncate(handle_, off_t(size)) == 0 ? 0 : errno;
}

FileStatus File::status() const {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) return {};
    return fromStat(st);
}

bool File::tryLockExclusive() {
    return ::flock(handle_, LOCK_EX | LOCK_NB) == 0;
}

namespace {

File opened(int fd, int& error) {
    error = fd < 0 ? errno : 0;
    return File(fd);
}

}  // namespace

File openRead(const std::string& path, int& error) {
    // Non-blocking, so a FIFO or device under a file's name does not hang the open.
    return opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), error);
}

File openReadWrite(const std::string& path, int& error) {
    return opened(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644), error);
}

File createNew(const std::string& path, int& error, bool append) {
    return opened(::open(path.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | (append ? O_APPEND : 0), 0666),
                  error);
}

File createScratch(const std::string& folder, int& error) {
    return opened(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600), error);
}

void adviseSequential(const File& file) {
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

// --- placing ---

File createUnnamed(const std::string& folder, int& error) {
    return opened(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666), error);
}

bool isUnnamedUnsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

namespace {

// Set once linkat(AT_EMPTY_PATH) is refused (kernels before 6.10 ask
// CAP_DAC_READ_SEARCH of it): the link then goes through /proc.
std::atomic<bool> emptyPathRefused{false};

}  // namespace

namespace {

// Links the unnamed `file` as `path` (relative to `dirFd`): straight from the
// descriptor where the kernel allows it (no lookup of /proc/self/fd), else
// through /proc/self/fd, as linkat(2) describes. `folderThere` tells whether
// the folder the name goes into exists (a missing one gives ENOENT too).
int linkFromDescriptor(int fd, int dirFd, const char* path,
                       const std::function<bool()>& folderThere) {
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", dirFd, path, AT_EMPTY_PATH) == 0) return 0;
        // Refused: ENOENT where the caller lacks the right, EPERM or EINVAL on
        // some kernels; any other error is the link's own.
        const int err = errno;
        if (err != ENOENT && err != EPERM && err != EINVAL) return err;
        if (err == ENOENT && !folderThere()) return err;
        emptyPathRefused = true;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, dirFd, path, AT_SYMLINK_FOLLOW) == 0) return 0;
    const int err = errno;
    // No /proc to link through: unnamed files cannot be named here.
    if (err != EEXIST && ::access("/proc/self/fd", F_OK) != 0) return EOPNOTSUPP;
    return err;
}

}  // namespace

int linkUnnamed(const File& file, const std::string& path) {
    return linkFromDescriptor(file.handle(), AT_FDCWD, path.c_str(), [&] {
        const std::string::size_type slash = path.rfind('/');
        const std::string dir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
        struct stat st {};
        return ::stat(dir.c_str(), &st) == 0;
    });
}

int renameNoReplace(const std::string& from, const std::string& to) {
    // renameat2(RENAME_NOREPLACE), or where the file system lacks it, a hard
    // link (which fails on an existing name too) and the old name removed.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

int renameReplacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int removeFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// --- folders held open ---

Folder openFolder(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
    std::string own = path;
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    return fd < 0 ? Folder() : Folder(fd, own);
}

Folder openFolderIn(const Folder& parent, const std::string& name, bool create, int& error,
                    bool* made) {
    if (made) *made = false;
    if (create) {
        if (::mkdirat(parent.handle(), name.c_str(), 0777) == 0) {
            if (made) *made = true;
        } else if (errno != EEXIST) {
            error = errno;
            return {};
        }
    }
    // O_NOFOLLOW: a symbolic link in the folder's place fails with ELOOP.
    const int fd =
        ::openat(parent.handle(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        struct stat st {};
        if (error == ENOTDIR &&
            ::fstatat(parent.handle(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            error = ELOOP;
        return {};
    }
    error = 0;
    return Folder(fd, parent.path() == "/" ? "/" + name : parent.path() + "/" + name);
}

bool isLinkInTheWay(int error) {
    return error == ELOOP;
}

File createUnnamedIn(const Folder& folder, int& error) {
    return opened(::openat(folder.handle(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666), error);
}

int linkUnnamedIn(const File& file, const Folder& folder, const std::string& name) {
    return linkFromDescriptor(file.handle(), folder.handle(), name.c_str(), [&] {
        struct stat st {};
        return ::fstat(folder.handle(), &st) == 0 && st.st_nlink > 0;
    });
}

File createNewIn(const Folder& folder, const std::string& name, int& error) {
    return opened(::openat(folder.handle(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666),
                  error);
}

int renameNoReplaceIn(const Folder& folder, const std::string& from, const std::string& to) {
    const int fd = folder.handle();
    if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(fd, from.c_str(), fd, to.c_str(), 0) != 0) return errno;
    ::unlinkat(fd, from.c_str(), 0);
    return 0;
}

int removeFileIn(const Folder& folder, const std::string& name) {
    return ::unlinkat(folder.handle(), name.c_str(), 0) == 0 ? 0 : errno;
}

File openReadIn(const Folder& folder, const std::string& name, int& error) {
    return opened(
        ::openat(folder.handle(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK),
        error);
}

// --- folders ---

int makeFolder(const std::string& path, bool privateToUser) {
    return ::mkdir(path.c_str(), privateToUser ? 0700 : 0777) == 0 ? 0 : errno;
}

namespace {

// The entries of an open directory stream, closed at the end; a kind the
// folder does not say is asked of the entry itself (a link not followed).
bool listOpened(DIR* d, const std::function<void(const FolderEntry&)>& visit) {
    if (!d) return false;
    FolderEntry entry;
    try {
        while (const dirent* e = ::readdir(d)) {
            entry.name = e->d_name;
            if (entry.name == "." || entry.name == "..") continue;
            switch (e->d_type) {  // what the folder itself says, where it says it
                case DT_REG:
                    entry.kind = Kind::File;
                    break;
                case DT_DIR:
                    entry.kind = Kind::Folder;
                    break;
                case DT_LNK:
                    entry.kind = Kind::Link;
                    break;
                case DT_UNKNOWN: {
                    struct stat st {};
                    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    entry.kind = kindOf(st.st_mode);
                    break;
                }
                default:
                    entry.kind = Kind::Other;
            }
            visit(entry);
        }
    } catch (...) {
        ::closedir(d);
        throw;
    }
    ::closedir(d);
    return true;
}

}  // namespace

bool listFolder(const std::string& folder, const std::function<void(const FolderEntry&)>& visit) {
    return listOpened(::opendir(folder.c_str()), visit);
}

bool listFolderIn(const Folder& folder, const std::function<void(const FolderEntry&)>& visit) {
    const int fd = ::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* d = ::fdopendir(fd);
    if (!d) ::close(fd);
    return listOpened(d, visit);
}

// --- processes and the machine ---

long processId() {
    return ::getpid();  // asked each time: a forked child has its own
}

bool processRunning(long pid) {
    // ESRCH: no such process. EPERM means one runs (another user's).
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::string hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

unsigned availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string accountHome() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return {};
    return found->pw_dir;
}

std::string localAppData() {
    return {};
}

MachineGuard takeMachineGuard(const std::string& name) {
    // A Unix socket bound to an address in the abstract namespace: the kernel
    // allows one binding per address across all users of the machine (of its
    // network namespace) and removes it when the socket closes, which happens
    // when the process ends for any reason, SIGKILL included. Nothing is left
    // in the file system, so nothing can go stale.
    MachineGuard guard;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        guard.error = static_cast<std::uint32_t>(errno);
        return guard;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract namespace: the address starts with a zero byte and is not a file.
    const std::size_t len = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), len);
    const auto addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
        guard.error = static_cast<std::uint32_t>(errno);
        guard.alreadyHeld = errno == EADDRINUSE;
        ::close(fd);
        return guard;
    }
    guard.handle = fd;
    return guard;
}

void releaseMachineGuard(MachineGuard& guard) {
    if (guard.handle >= 0) ::close(static_cast<int>(guard.handle));
    guard.handle = -1;
}

// --- time ---

bool localTime(std::time_t t, std::tm& out) {
    return ::localtime_r(&t, &out) != nullptr;
}

std::size_t formatTime(char* out, std::size_t size, const char* format, const std::tm& tm) {
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return cLocale ? ::strftime_l(out, size, format, &tm, cLocale)
                   : std::strftime(out, size, format, &tm);
}

// --- code pages ---

namespace {

// The iconv name of a Windows code page; empty when iconv has no equivalent.
std::string iconvName(std::uint32_t cp) {
    switch (cp) {
        case 65001:
            return "UTF-8";
        case 20127:
            return "ASCII";
        case 28591:
            return "ISO-8859-1";
        case 932:
            return "CP932";
        case 936:
            return "CP936";
        case 949:
            return "CP949";
        case 950:
            return "CP950";
        case 20936:
            return "GB2312";
        case 54936:
            return "GB18030";
        case 50220:
        case 50221:
        case 50222:
            return "ISO-2022-JP";
        case 50225:
            return "ISO-2022-KR";
        case 51932:
        case 20932:
            return "EUC-JP";
        case 51936:
            return "GB2312";
        case 51949:
            return "EUC-KR";
        case 20866:
            return "KOI8-R";
        case 21866:
            return "KOI8-U";
        case 10000:
            return "MACINTOSH";
        default:
            break;
    }
    if (cp >= 28592 && cp <= 28605) return "ISO-8859-" + std::to_string(cp - 28590);
    if ((cp >= 1250 && cp <= 1258) || cp == 874 || cp == 437 || cp == 850 || cp == 852 ||
        cp == 855 || cp == 857 || cp == 862 || cp == 866)
        return "CP" + std::to_string(cp);
    return {};
}

// A converter to UTF-16LE from code page `cp`, opened once a thread
// (iconv_open looks the conversion up anew each time) and kept; (iconv_t)-1
// when iconv has none.
iconv_t converterFrom(std::uint32_t cp) {
    struct Converters {
        std::unordered_map<std::uint32_t, iconv_t> open;
        ~Converters() {
            for (auto& [name, cd] : open)
                if (cd != (iconv_t)-1) iconv_close(cd);
        }
    };
    Converters& converters = threadOwned<Converters>();
    auto it = converters.open.find(cp);
    if (it == converters.open.end()) {
        const std::string name = iconvName(cp);
        iconv_t cd = name.empty() ? (iconv_t)-1 : iconv_open("UTF-16LE", name.c_str());
        it = converters.open.emplace(cp, cd).first;
    }
    return it->second;
}

}  // namespace

bool hasCodepage(std::uint32_t codepage) {
    return !iconvName(codepage).empty();
}

bool decodeCodepage(std::span<const std::uint8_t> bytes, std::uint32_t codepage,
                    std::u16string& out, std::size_t& replaced) {
    replaced = 0;
    iconv_t cd = converterFrom(codepage);
    if (cd == (iconv_t)-1) return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // from the initial state
    char buf[4096];
    auto emit = [&](std::size_t produced) {
        for (std::size_t i = 0; i + 1 < produced; i += 2)
            out.push_back(char16_t((unsigned char)buf[i] | ((unsigned char)buf[i + 1] << 8)));
    };
    // A converter that holds a character back to see whether a combining
    // mark follows (Windows-1255, 1258) gives it when told the text ends, and
    // goes back to its initial state.
    auto finish = [&] {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        iconv(cd, nullptr, nullptr, &o, &oLeft);
        emit(sizeof buf - oLeft);
    };
    char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data()));
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* o = buf;
        std::size_t oLeft = sizeof buf;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        emit(sizeof buf - oLeft);
        if (r == (std::size_t)-1) {
            if (errno == E2BIG) continue;
            // Invalid or incomplete sequence: replace one byte and go on.
            finish();
            out.push_back(char16_t(0xFFFD));
            ++replaced;
            ++in;
            --inLeft;
        }
    }
    finish();
    return true;
}

std::uint32_t systemAnsiCodepage() {
    return 0;
}

// --- console ---

std::vector<std::string> commandLine(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepareConsole() {}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

int consoleWidth() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0) return ws.ws_col;
    return 0;
}

namespace {

void (*interruptHandler)() = nullptr;
struct sigaction oldInt {
}, oldTerm{};

void onSignal(int) {
    if (interruptHandler) interruptHandler();
}

}  // namespace

void installInterruptHandler(void (*handler)()) {
    interruptHandler = handler;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    // The second signal meets the default action: the process ends.
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &oldInt);
    ::sigaction(SIGTERM, &sa, &oldTerm);
}

void removeInterruptHandler() {
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
}

}  // namespace corvalis::platform
