#include "common/byte_source.h"

#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>

#include "common/platform/platform.h"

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

    FileSource(platform::File file, std::uint64_t size, std::string n, Readers readers)
        : file_(std::move(file)),
          size_(size),
          name_(std::move(n)),
          locking_(readers == Readers::Many) {}
    ~FileSource() override {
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
            const long long n = file_.readAt(off + done, out.subspan(done));
            if (n < 0)
                throw SourceError(name_ + ": cannot read " + std::to_string(out.size()) +
                                  " bytes at offset " + std::to_string(off) + ": " +
                                  platform::errorText(platform::lastError()));
            if (n == 0) {
                const platform::FileStatus st = file_.status();
                const std::string now = st.kind != platform::Kind::Missing
                                            ? std::to_string(st.size) + " bytes now"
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

    platform::File file_;
    std::uint64_t size_;
    std::string name_;
    const bool locking_;
    mutable std::mutex mutex_;
    mutable std::list<Chunk> lru_;  // most recently used first
    mutable std::unordered_map<std::uint64_t, std::list<Chunk>::iterator> where_;
};

}  // namespace

std::unique_ptr<ByteSource> openFile(const std::string& path, Readers readers) {
    int error = 0;
    platform::File file = platform::openRead(path, error);
    if (!file.isOpen()) throw SourceError(path + ": cannot open: " + platform::errorText(error));
    const platform::FileStatus st = file.status();
    if (st.kind == platform::Kind::Missing)
        throw SourceError(
            path + ": cannot read file status: " + platform::errorText(platform::lastError()));
    if (st.kind == platform::Kind::Folder) throw SourceError(path + ": is a directory, not a file");
    if (st.kind != platform::Kind::File) throw SourceError(path + ": is not a regular file");
    // Mostly forward reads: let the system read ahead.
    platform::adviseSequential(file);
    return std::make_unique<FileSource>(std::move(file), st.size, path, readers);
}

std::unique_ptr<ByteSource> memorySource(std::vector<std::uint8_t> bytes, std::string name) {
    return std::make_unique<MemorySource>(std::move(bytes), std::move(name));
}

}  // namespace corvalis
