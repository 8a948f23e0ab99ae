#include "common/byte_source.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

namespace corvalis {

void ByteSource::append(std::uint64_t offset, std::size_t count,
                        std::vector<std::uint8_t>& out) const {
    const std::size_t at = out.size();
    out.resize(at + count);
    read(offset, std::span(out).subspan(at));
}

namespace {

[[noreturn]] void pastTheEnd(const std::string& name, std::uint64_t off, std::size_t count,
                             std::uint64_t size) {
    throw SourceError(name + ": read of " + std::to_string(count) + " bytes at offset " +
                      std::to_string(off) + " is past the end of the file (" +
                      std::to_string(size) + " bytes)");
}

// The file had `opened` bytes when it was opened and `now` describes it now.
[[noreturn]] void becameShorter(const std::string& name, std::uint64_t opened,
                                const std::string& now) {
    throw SourceError(name + ": the file became shorter while it was being read (" +
                      std::to_string(opened) + " bytes when opened, " + now + ")");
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
    void append(std::uint64_t off, std::size_t count,
                std::vector<std::uint8_t>& out) const override {
        if (!inRange(off, count, bytes_.size())) pastTheEnd(name_, off, count, bytes_.size());
        out.insert(out.end(), bytes_.begin() + std::ptrdiff_t(off),
                   bytes_.begin() + std::ptrdiff_t(off + count));
    }
    const std::string& name() const override { return name_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::string name_;
};

// The chunk buffers of closed files, kept for the next file's cache: a run
// opens file after file, and a buffer taken from here is neither allocated
// nor faulted in again. At most one full cache is kept; the caches of the
// files open at once hold the rest.
class ChunkPool {
  public:
    using Buffer = std::unique_ptr<std::uint8_t[]>;
    static constexpr std::size_t kChunk = 32 * 1024;
    static constexpr std::size_t kChunks = 256;  // 8 MiB a cache

    static ChunkPool& instance() {
        static ChunkPool* pool = new ChunkPool;  // never destroyed: files may close at exit
        return *pool;
    }
    // A buffer of kChunk bytes, uninitialized.
    Buffer take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                Buffer b = std::move(free_.back());
                free_.pop_back();
                return b;
            }
        }
        return Buffer(new std::uint8_t[kChunk]);
    }
    void give(Buffer b) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < kChunks) free_.push_back(std::move(b));
    }

  private:
    std::mutex mutex_;
    std::vector<Buffer> free_;
};

// pread through a least-recently-used cache of aligned chunks. The readers
// come back to the same B-tree pages for every lookup and read blocks mostly
// in file order, so a few megabytes hold what is hot; the kernel's page cache
// and read-ahead do the rest. Reads larger than a chunk bypass the cache.
class FileSource : public ByteSource {
  public:
    static constexpr std::size_t kChunk = ChunkPool::kChunk;
    static constexpr std::size_t kChunks = ChunkPool::kChunks;

    FileSource(int fd, std::uint64_t size, std::string n, Readers readers)
        : fd_(fd), size_(size), name_(std::move(n)), locking_(readers == Readers::Many) {}
    ~FileSource() override {
        ::close(fd_);
        for (Chunk& c : lru_)
            if (c.bytes) ChunkPool::instance().give(std::move(c.bytes));
    }
    std::uint64_t size() const override { return size_; }
    const std::string& name() const override { return name_; }

    void read(std::uint64_t off, std::span<std::uint8_t> out) const override {
        if (!inRange(off, out.size(), size_)) pastTheEnd(name_, off, out.size(), size_);
        if (out.size() > kChunk) return readFully(off, out);
        copyOut(off, out.size(), [&](std::size_t done, const std::uint8_t* from, std::size_t n) {
            std::memcpy(out.data() + done, from, n);
        });
    }

    void append(std::uint64_t off, std::size_t count,
                std::vector<std::uint8_t>& out) const override {
        if (!inRange(off, count, size_)) pastTheEnd(name_, off, count, size_);
        if (count > kChunk) return ByteSource::append(off, count, out);
        copyOut(off, count, [&](std::size_t, const std::uint8_t* from, std::size_t n) {
            out.insert(out.end(), from, from + n);
        });
    }

  private:
    static constexpr std::uint64_t kNone = ~std::uint64_t(0);  // an empty slot
    struct Chunk {
        std::uint64_t index = kNone;
        std::size_t size = 0;  // kChunk but for the file's last chunk
        ChunkPool::Buffer bytes;
    };

    // Gives the cached pieces of [off, off + count), a range within the file
    // of at most two chunks, to put(done, bytes, n) in order.
    template <class Put>
    void copyOut(std::uint64_t off, std::size_t count, Put&& put) const {
        std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
        if (locking_) lock.lock();
        std::size_t done = 0;
        while (done < count) {
            const std::uint64_t at = off + done;
            const Chunk& c = chunk(at / kChunk);
            const std::size_t in = std::size_t(at % kChunk);
            const std::size_t n = std::min(count - done, c.size - in);
            put(done, c.bytes.get() + in, n);
            done += n;
        }
    }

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
                becameShorter(name_, size_, now);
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
            ChunkPool::Buffer bytes = ChunkPool::instance().take();
            lru_.emplace_front().bytes = std::move(bytes);
        } else {
            lru_.splice(lru_.begin(), lru_, std::prev(lru_.end()));
            if (lru_.front().index != kNone) where_.erase(lru_.front().index);
        }
        Chunk& c = lru_.front();
        // Until the read succeeds the slot holds nothing. Its buffer is
        // reused as it is: the read overwrites the bytes the slot gives.
        c.index = index;
        const std::uint64_t start = index * kChunk;
        c.size = std::size_t(std::min<std::uint64_t>(kChunk, size_ - start));
        try {
            readFully(start, {c.bytes.get(), c.size});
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
    const bool locking_;
    mutable std::mutex mutex_;
    mutable std::list<Chunk> lru_;  // most recently used first
    mutable std::unordered_map<std::uint64_t, std::list<Chunk>::iterator> where_;
};

// The files mapped into memory, for the bus-error handler: touching a page
// of a mapped file that has since become shorter (or whose page the disk
// cannot read) raises SIGBUS. The handler puts a page of zeros in its place,
// marks the file failed and lets the copy finish; the reader then throws.
// Fixed slots of atomics, so that the handler reads them without a lock.
struct MappedSlot {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> begin{0}, end{0};
    std::atomic<bool> failed{false};
};

class MappedFiles {
  public:
    using Slot = MappedSlot;

    // A slot for [base, base + size), else none (all in use).
    static Slot* add(const std::uint8_t* base, std::size_t size) {
        static std::once_flag installed;
        std::call_once(installed, install);
        if (!handling_) return nullptr;
        for (Slot& s : slots_) {
            bool expected = false;
            if (!s.used.compare_exchange_strong(expected, true)) continue;
            s.failed.store(false);
            s.end.store(reinterpret_cast<std::uintptr_t>(base) + size);
            s.begin.store(reinterpret_cast<std::uintptr_t>(base));
            return &s;
        }
        return nullptr;
    }
    // Before the range is unmapped.
    static void remove(Slot* s) {
        s->begin.store(0);
        s->end.store(0);
        s->used.store(false);
    }

  private:
    static void install() {
        struct sigaction a {};
        a.sa_sigaction = onBusError;
        a.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&a.sa_mask);
        pageSize_ = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        handling_ = ::sigaction(SIGBUS, &a, &previous_) == 0;
    }

    static void onBusError(int, siginfo_t* info, void*) {
        const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
        for (Slot& s : slots_) {
            const std::uintptr_t begin = s.begin.load();
            if (begin == 0 || at < begin || at >= s.end.load()) continue;
            // Marked first: a thread that reads the page of zeros then finds
            // the mark. mmap is a plain system call here, safe in a handler.
            s.failed.store(true);
            void* page = reinterpret_cast<void*>(at & ~(pageSize_ - 1));
            if (::mmap(page, pageSize_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                       0) != MAP_FAILED)
                return;
        }
        // Not a mapped file's: the fault happens again under the action that
        // was there before (by default, the end of the process).
        ::sigaction(SIGBUS, &previous_, nullptr);
    }

    static inline std::array<Slot, 64> slots_;
    static inline struct sigaction previous_ {};
    static inline std::uintptr_t pageSize_ = 4096;
    static inline bool handling_ = false;
};

// A file no larger than the block cache would grow to, mapped whole: its
// pages are the kernel's page cache itself, so a read is one copy with no
// system call, and memory holds no more of it than the cache would. Reading
// past an end the file has since been cut to is a SourceError, as with
// pread, through the bus-error handler above.
class MappedSource : public ByteSource {
  public:
    // Gives none when the file cannot be mapped (or every slot is in use).
    static std::unique_ptr<MappedSource> open(int fd, std::uint64_t size, const std::string& name) {
        void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (base == MAP_FAILED) return nullptr;
        auto* bytes = static_cast<const std::uint8_t*>(base);
        MappedFiles::Slot* slot = MappedFiles::add(bytes, size);
        if (!slot) {
            ::munmap(base, size);
            return nullptr;
        }
        return std::unique_ptr<MappedSource>(new MappedSource(fd, bytes, size, name, slot));
    }
    ~MappedSource() override {
        MappedFiles::remove(slot_);
        ::munmap(const_cast<std::uint8_t*>(bytes_), size_);
        ::close(fd_);
    }
    std::uint64_t size() const override { return size_; }
    const std::string& name() const override { return name_; }

    void read(std::uint64_t off, std::span<std::uint8_t> out) const override {
        if (!inRange(off, out.size(), size_)) pastTheEnd(name_, off, out.size(), size_);
        if (!out.empty()) std::memcpy(out.data(), bytes_ + off, out.size());
        check(off);
    }
    void append(std::uint64_t off, std::size_t count,
                std::vector<std::uint8_t>& out) const override {
        if (!inRange(off, count, size_)) pastTheEnd(name_, off, count, size_);
        out.insert(out.end(), bytes_ + off, bytes_ + off + count);
        check(off);
    }

  private:
    MappedSource(int fd, const std::uint8_t* bytes, std::uint64_t size, std::string name,
                 MappedFiles::Slot* slot)
        : fd_(fd), bytes_(bytes), size_(size), name_(std::move(name)), slot_(slot) {}

    // Once a page of the file could not be had, every read is an error:
    // what it copied may hold zeros in place of the file's bytes.
    void check(std::uint64_t off) const {
        if (!slot_->failed.load(std::memory_order_acquire)) return;
        struct stat st {};
        if (fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < size_)
            becameShorter(name_, size_, std::to_string(st.st_size) + " bytes now");
        throw SourceError(name_ + ": cannot read the file near offset " + std::to_string(off) +
                          ": the system could not give its bytes (an input/output error)");
    }

    int fd_;
    const std::uint8_t* bytes_;
    std::uint64_t size_;
    std::string name_;
    MappedFiles::Slot* slot_;
};

}  // namespace

std::unique_ptr<ByteSource> openFile(const std::string& path, Readers readers) {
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
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > 0 && size <= FileSource::kChunk * FileSource::kChunks)
        if (auto mapped = MappedSource::open(fd, size, path)) return mapped;
    // Mostly forward reads: let the kernel read ahead.
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<FileSource>(fd, size, path, readers);
}

std::unique_ptr<ByteSource> memorySource(std::vector<std::uint8_t> bytes, std::string name) {
    return std::make_unique<MemorySource>(std::move(bytes), std::move(name));
}

}  // namespace corvalis
