#include "common/file_place.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace corvalis {
namespace {

constexpr char kPrefix[] = ".corvalis-";
constexpr char kSuffix[] = ".tmp";

// Asked once: the process id does not change while files are written.
const std::string& pidText() {
    static const std::string text = std::to_string(::getpid());
    return text;
}

[[noreturn]] void fail(const std::string& path, int err) {
    throw Error("cannot write " + path + ": " + std::strerror(err));
}

// The temporary gets its final name without ever replacing a file:
// renameat2(RENAME_NOREPLACE), or where the file system lacks it, a hard link
// (which fails on an existing name too) and the temporary removed.
int placeWithoutReplacing(const std::string& temp, const std::string& path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(temp.c_str(), path.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
    return 0;
}

// Set once the file system (or a missing /proc) refuses unnamed files: the
// named temporary serves from then on.
std::atomic<bool> unnamedRefused{false};

bool refusesUnnamed(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// Set once linkat(AT_EMPTY_PATH) is refused (kernels before 6.10 ask
// CAP_DAC_READ_SEARCH of it): the link then goes through /proc.
std::atomic<bool> emptyPathRefused{false};

// Gives the unnamed file `fd` its name, as linkat(2) does: straight from the
// descriptor where the kernel allows it (no lookup of /proc/self/fd), else
// through /proc/self/fd. 0, else -1 with errno set.
int linkUnnamed(int fd, const std::string& path) {
    if (!emptyPathRefused.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
        // Refused: ENOENT where the caller lacks the right, EPERM or EINVAL on
        // some kernels; any other error is the link's own.
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
        const int err = errno;
        struct stat st {};
        // A missing folder gives ENOENT too: that is the link's own error.
        if (err == ENOENT && ::stat(folderOf(path).c_str(), &st) != 0) {
            errno = err;
            return -1;
        }
        emptyPathRefused = true;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

// Turns whatever fill() threw into an Error naming the path.
[[noreturn]] void rethrowNamed(const std::string& path) {
    try {
        throw;
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error("cannot write " + path + ": " + e.what());
    }
}

// The file written unnamed (O_TMPFILE, open(2)) in its folder and then linked
// under its name, which like renameat2(RENAME_NOREPLACE) fails on an existing
// name: no temporary ever shows in the folder, a crash leaves nothing behind,
// and the kernel does less than for a create and a rename. False when this
// cannot be done here (the caller then uses a named temporary); nothing is
// left behind in either case.
bool placeUnnamed(const std::string& dir, const std::string& path,
                  const std::function<void(int fd)>& fill, const PlaceOptions& options) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (refusesUnnamed(errno)) unnamedRefused = true;
        return false;
    }
    try {
        fill(fd);
        if (options.sync && ::fsync(fd) != 0) fail(path, errno);
    } catch (...) {
        ::close(fd);
        rethrowNamed(path);
    }
    if (linkUnnamed(fd, path) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EEXIST) throw Error(notOverwrittenText(path));
        if (::access("/proc/self/fd", F_OK) != 0) {  // no /proc to link through
            unnamedRefused = true;
            return false;
        }
        fail(path, err);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        fail(path, err);
    }
    return true;
}

void syncFolder(const std::string& dir) {
    // The new name is durable once the folder is flushed.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

}  // namespace

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string notOverwrittenText(const std::string& path) {
    return path + ": a file of this name was already written; not overwritten";
}

void placeFile(const std::string& path, const std::function<void(int fd)>& fill,
               const PlaceOptions& options) {
    static std::atomic<unsigned> counter{0};
    const std::string dir = folderOf(path);
    if (!options.replace && !unnamedRefused && placeUnnamed(dir, path, fill, options)) {
        if (options.sync) syncFolder(dir);
        return;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp =
            dir + "/" + kPrefix + pidText() + "-" + std::to_string(counter.fetch_add(1)) + kSuffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        throw Error("cannot write " + path + ": cannot create a temporary file in " + dir + ": " +
                    std::strerror(errno));
    try {
        fill(fd);
        if (options.sync && ::fsync(fd) != 0) fail(path, errno);
        const int rc = ::close(fd);
        fd = -1;
        if (rc != 0) fail(path, errno);
        if (options.replace) {
            if (::rename(temp.c_str(), path.c_str()) != 0) fail(path, errno);
        } else if (const int err = placeWithoutReplacing(temp, path); err != 0) {
            if (err == EEXIST) throw Error(notOverwrittenText(path));
            fail(path, err);
        }
        if (options.sync) syncFolder(dir);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        rethrowNamed(path);
    }
}

void placeFile(const std::string& path, std::string_view bytes, const PlaceOptions& options) {
    placeFile(
        path,
        [&](int fd) {
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) fail(path, errno);
                if (n == 0) throw Error("cannot write " + path + ": the file system took no bytes");
                done += std::size_t(n);
            }
        },
        options);
}

std::vector<std::string> removeStaleTemporaries(const std::string& dir) {
    std::vector<std::string> removed;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return removed;
    const std::size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= prefix + suffix || name.compare(0, prefix, kPrefix) != 0 ||
            name.compare(name.size() - suffix, suffix, kSuffix) != 0)
            continue;
        // .corvalis-PID-N.tmp
        const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
        const auto dash = middle.find('-');
        if (dash == std::string::npos || dash == 0 ||
            middle.find_first_not_of("0123456789") != dash ||
            middle.find_first_not_of("0123456789", dash + 1) != std::string::npos ||
            dash + 1 == middle.size() || dash > 9)
            continue;
        const long pid = std::strtol(middle.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || middle.substr(0, dash) == pidText()) continue;
        // ESRCH: no such process. EPERM means one runs (another user's).
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string path = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
        if (::unlink(path.c_str()) == 0) removed.push_back(path);
    }
    ::closedir(d);
    return removed;
}

}  // namespace corvalis
