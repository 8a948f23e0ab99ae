#include "common/byte_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvalis {
namespace {

class MemorySource : public ByteSource {
public:
    MemorySource(std::vector<std::uint8_t> b, std::string n) : bytes_(std::move(b)), name_(std::move(n)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::span<const std::uint8_t> view(std::uint64_t off, std::size_t count) const override {
        if (off > bytes_.size() || count > bytes_.size() - off)
            throw SourceError(name_ + ": read of " + std::to_string(count) + " bytes at offset " +
                              std::to_string(off) + " is past the end of the file (" +
                              std::to_string(bytes_.size()) + " bytes)");
        return {bytes_.data() + off, count};
    }
    const std::string& name() const override { return name_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::string name_;
};

class MappedFile : public ByteSource {
public:
    MappedFile(const std::uint8_t* base, std::uint64_t size, std::string n)
        : base_(base), size_(size), name_(std::move(n)) {}
    ~MappedFile() override {
        if (base_ && size_) munmap(const_cast<std::uint8_t*>(base_), size_);
    }
    std::uint64_t size() const override { return size_; }
    std::span<const std::uint8_t> view(std::uint64_t off, std::size_t count) const override {
        if (off > size_ || count > size_ - off)
            throw SourceError(name_ + ": read of " + std::to_string(count) + " bytes at offset " +
                              std::to_string(off) + " is past the end of the file (" +
                              std::to_string(size_) + " bytes)");
        return {base_ + off, count};
    }
    const std::string& name() const override { return name_; }

private:
    const std::uint8_t* base_;
    std::uint64_t size_;
    std::string name_;
};

}  // namespace

std::unique_ptr<ByteSource> openMappedFile(const std::string& path) {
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
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint8_t* base = nullptr;
    if (size > 0) {
        void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            int e = errno;
            ::close(fd);
            throw SourceError(path + ": cannot map file: " + std::strerror(e));
        }
        base = static_cast<const std::uint8_t*>(p);
    }
    ::close(fd);
    return std::make_unique<MappedFile>(base, size, path);
}

std::unique_ptr<ByteSource> memorySource(std::vector<std::uint8_t> bytes, std::string name) {
    return std::make_unique<MemorySource>(std::move(bytes), std::move(name));
}

}  // namespace corvalis
