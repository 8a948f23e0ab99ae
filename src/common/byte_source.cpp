#include "common/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

namespace corvalis {
namespace {

[[noreturn]] void pastTheEnd(const std::string& name, std::uint64_t off, std::size_t count,
                             std::uint64_t size) {
    throw SourceError(name + ": read of " + std::to_string(count) + " bytes at offset " +
                      std::to_string(off) + " is past the end of the file (" +
                      std::to_string(size) + " bytes)");
}

bool inRange(std::uint64_t off, std::size_t count, std::uint64_t size) {
    return off <= size && count <= size - off;
}

class MemorySource : public ByteSource {
  public:
    MemorySource(std::vector<std::uint8_t> b, std::string n)
        : bytes_(std::move(b)), name_(std::move(n)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t off, std::span<std::uint8_t> out) const override {
        if (!inRange(off, out.size(), bytes_.size()))
            pastTheEnd(name_, off, out.size(), bytes_.size());
        if (!out.empty()) std::memcpy(out.data(), bytes_.data() + off, out.size());
    }
    const std::string& name() const override { return name_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::string name_;
};

// pread through a least-recently-used cache of aligned chunks. The readers
// come back to the same B-tree pages for every lookup and read blocks mostly
// in file order, so a few megabytes hold what is hot; the kernel's page cache
// and read-ahead do the rest. Reads larger than a chunk bypass the cache.
class FileSource : public ByteSource {
  public:
    static constexpr std::size_t kChunk = 32 * 1024;
    static constexpr std::size_t kChunks = 256;  // 8 MiB

    FileSource(int fd, std::uint64_t size, std::string n)
        : fd_(fd), size_(size), name_(std::move(n)) {}
    ~FileSource() override { ::close(fd_); }
    std::uint64_t size() const override { return size_; }
    const std::string& name() const override { return name_; }

    void read(std::uint64_t off, std::span<std::uint8_t> out) const override {
        if (!inRange(off, out.size(), size_)) pastTheEnd(name_, off, out.size(), size_);
        if (out.size() > kChunk) {
            readFully(off, out);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t done = 0;
        while (done < out.size()) {
            const std::uint64_t at = off + done;
            const Chunk& c = chunk(at / kChunk);
            const std::size_t in = std::size_t(at % kChunk);
            const std::size_t n = std::min(out.size() - done, c.bytes.size() - in);
            std::memcpy(out.data() + done, c.bytes.data() + in, n);
            done += n;
        }
    }

  private:
    static constexpr std::uint64_t kNone = ~std::uint64_t(0);  // an empty slot
    struct Chunk {
        std::uint64_t index = kNone;
        std::vector<std::uint8_t> bytes;
    };

    // Reads exactly out.size() bytes at off; a short read means the file has
    // become shorter than it was when opened.
    void readFully(std::uint64_t off, std::span<std::uint8_t> out) const {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(off + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw SourceError(name_ + ": cannot read " + std::to_string(out.size()) +
                                  " bytes at offset " + std::to_string(off) + ": " +
                                  std::strerror(errno));
            }
            if (n == 0) {
                struct stat st {};
                const std::string now = fstat(fd_, &st) == 0
                                            ? std::to_string(st.st_size) + " bytes now"
                                            : "nothing at offset " + std::to_string(off + done);
                throw SourceError(name_ + ": the file became shorter while it was being read (" +
                                  std::to_string(size_) + " bytes when opened, " + now + ")");
            }
            done += std::size_t(n);
        }
    }

    const Chunk& chunk(std::uint64_t index) const {
        // Reads mostly stay in the chunk of the read before.
        if (!lru_.empty() && lru_.front().index == index) return lru_.front();
        auto it = where_.find(index);
        if (it != where_.end()) {
            lru_.splice(lru_.begin(), lru_, it->second);
            return *it->second;
        }
        if (lru_.size() < kChunks) {
            lru_.emplace_front();
        } else {
            lru_.splice(lru_.begin(), lru_, std::prev(lru_.end()));
            if (lru_.front().index != kNone) where_.erase(lru_.front().index);
        }
        Chunk& c = lru_.front();
        // Until the read succeeds the slot holds nothing. Its buffer is
        // reused as it is: the read overwrites every byte.
        c.index = index;
        const std::uint64_t start = index * kChunk;
        c.bytes.resize(std::size_t(std::min<std::uint64_t>(kChunk, size_ - start)));
        try {
            readFully(start, c.bytes);
        } catch (...) {
            c.index = kNone;
            lru_.splice(lru_.end(), lru_, lru_.begin());
            throw;
        }
        where_.emplace(index, lru_.begin());
        return c;
    }

    int fd_;
    std::uint64_t size_;
    std::string name_;
    mutable std::mutex mutex_;
    mutable std::list<Chunk> lru_;  // most recently used first
    mutable std::unordered_map<std::uint64_t, std::list<Chunk>::iterator> where_;
};

}  // namespace

std::unique_ptr<ByteSource> openFile(const std::string& path) {
    // Non-blocking, so a FIFO or device under a .pst name is refused below
    // instead of hanging the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw SourceError(path + ": cannot open: " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        throw SourceError(path + ": cannot read file status: " + std::strerror(e));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw SourceError(path + ": is a directory, not a file");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw SourceError(path + ": is not a regular file");
    }
    // Mostly forward reads: let the kernel read ahead.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size), path);
}

std::unique_ptr<ByteSource> memorySource(std::vector<std::uint8_t> bytes, std::string name) {
    return std::make_unique<MemorySource>(std::move(bytes), std::move(name));
}

}  // namespace corvalis
