#include "common/session_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/text.h"

namespace corvalis {

std::string SessionLog::fileName(const std::tm& t) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "log_%d-%d-%d-%d-%d-%d.txt", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

bool SessionLog::create(const std::string& folder, const std::tm& localTime) {
    return createAt(folder + fileName(localTime));
}

bool SessionLog::createAt(const std::string& path) {
    return openFile(path, false);
}

bool SessionLog::openForAppend(const std::string& path) {
    return openFile(path, true);
}

bool SessionLog::openFile(const std::string& path, bool append) {
    close();
    std::lock_guard lock(mutex_);
    // Open without truncating first, so a log held by another running copy is
    // not emptied before we find out it is locked.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const off_t size = append ? ::lseek(fd, 0, SEEK_END) : 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || size < 0 || (!append && ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return false;
    }
    std::FILE* f = fdopen(fd, append ? "a+b" : "w+b");
    if (!f) {
        ::close(fd);
        return false;
    }
    std::setvbuf(f, nullptr, _IOFBF, 64 * 1024);
    file_ = f;
    path_ = path;
    writeFailed_ = false;
    if (size > 0) return true;
    static const unsigned char bom[] = {0xFF, 0xFE};
    if (std::fwrite(bom, 1, 2, file_) != 2) writeFailed_ = true;
    std::u16string stars(149, u'*');
    writeUnits(stars, true);
    writeUnits(u"", true);
    return true;
}

void SessionLog::openAside(const std::string& spillFolder, std::size_t inMemory) {
    close();
    std::lock_guard lock(mutex_);
    aside_ = true;
    buffered_.clear();
    keepAtMost_ = inMemory;
    spillFolder_ = spillFolder.empty() ? std::string(".") : spillFolder;
}

// Moves what is in memory to the end of the unnamed file, made on first need.
bool SessionLog::spill() {
    if (spillFd_ < 0) {
        spillFd_ = ::open(spillFolder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (spillFd_ < 0) return false;
    }
    std::size_t done = 0;
    while (done < buffered_.size()) {
        const ssize_t n = ::pwrite(spillFd_, buffered_.data() + done, buffered_.size() - done,
                                   static_cast<off_t>(spilled_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    spilled_ += done;
    buffered_.clear();
    return true;
}

void SessionLog::moveAsideTo(SessionLog& log) {
    std::scoped_lock lock(mutex_, log.mutex_);
    if (spilled_ > 0) {
        std::string chunk;
        for (std::uint64_t at = 0; at < spilled_;) {
            chunk.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(1u << 20, spilled_ - at)));
            const ssize_t n = ::pread(spillFd_, chunk.data(), chunk.size(), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeFailed_ = true;  // what could not be read back is missing from the log
                break;
            }
            log.writeBytes(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
            at += static_cast<std::uint64_t>(n);
        }
        spilled_ = 0;
        if (::ftruncate(spillFd_, 0) != 0) {
            ::close(spillFd_);
            spillFd_ = -1;
        }
    }
    log.writeBytes(buffered_);
    buffered_.clear();
    if (std::exchange(writeFailed_, false)) log.writeFailed_ = true;
}

bool SessionLog::isOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr || aside_;
}

void SessionLog::appendLine(std::u16string_view text) {
    std::lock_guard lock(mutex_);
    writeUnits(text, true);
}

void SessionLog::appendText(std::u16string_view text) {
    std::lock_guard lock(mutex_);
    writeUnits(text, false);
}

void SessionLog::writeUnits(std::u16string_view text, bool crlf) {
    if (!file_ && !aside_) return;  // no log: the write is skipped, the operation goes on
    std::string bytes = toUtf16le(text);
    if (crlf) bytes.append("\r\0\n\0", 4);
    writeBytes(bytes);
}

void SessionLog::writeBytes(std::string_view bytes) {
    if (aside_) {
        buffered_.append(bytes);
        // Past the memory it may keep, the piece goes on in its file; when
        // that cannot be written, the rest stays in memory rather than be lost.
        if (buffered_.size() > keepAtMost_ && !spill()) keepAtMost_ = SIZE_MAX;
        return;
    }
    if (!file_) return;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        writeFailed_ = true;
}

void SessionLog::flush() {
    std::lock_guard lock(mutex_);
    if (file_ && std::fflush(file_) != 0) writeFailed_ = true;
}

void SessionLog::close() {
    std::lock_guard lock(mutex_);
    aside_ = false;
    buffered_.clear();
    spilled_ = 0;
    if (spillFd_ >= 0) ::close(spillFd_);
    spillFd_ = -1;
    if (!file_) return;
    if (std::fclose(file_) != 0) writeFailed_ = true;  // also releases the lock
    file_ = nullptr;
}

}  // namespace corvalis
