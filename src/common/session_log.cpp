#include "common/session_log.h"

#include <algorithm>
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
    int error = 0;
    platform::File file = platform::openReadWrite(path, error);
    if (!file.isOpen() || !file.tryLockExclusive()) return false;
    const std::uint64_t size = append ? file.status().size : 0;
    if (!append && file.truncate(0) != 0) return false;
    file_ = std::move(file);
    end_ = size;
    path_ = path;
    writeFailed_ = false;
    if (size > 0) return true;
    static const char bom[] = {char(0xFF), char(0xFE)};
    writeBytes(std::string_view(bom, 2));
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
    if (!spillFile_.isOpen()) {
        int error = 0;
        spillFile_ = platform::createScratch(spillFolder_, error);
        if (!spillFile_.isOpen()) return false;
    }
    if (spillFile_.writeAt(spilled_, buffered_.data(), buffered_.size()) != 0) return false;
    spilled_ += buffered_.size();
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
            const long long n = spillFile_.readAt(
                at, {reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size()});
            if (n <= 0) {
                writeFailed_ = true;  // what could not be read back is missing from the log
                break;
            }
            log.writeBytes(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
            at += static_cast<std::uint64_t>(n);
        }
        spilled_ = 0;
        if (spillFile_.truncate(0) != 0) spillFile_.close();
    }
    log.writeBytes(buffered_);
    buffered_.clear();
    if (std::exchange(writeFailed_, false)) log.writeFailed_ = true;
}

bool SessionLog::isOpen() const {
    std::lock_guard lock(mutex_);
    return file_.isOpen() || aside_;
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
    if (!file_.isOpen() && !aside_) return;  // no log: the write is skipped, the operation goes on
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
    if (!file_.isOpen()) return;
    pending_.append(bytes);
    if (pending_.size() >= kBuffer) writePending();
}

// Hands the buffered bytes to the file, at its end.
void SessionLog::writePending() {
    if (pending_.empty()) return;
    if (file_.writeAt(end_, pending_.data(), pending_.size()) != 0)
        writeFailed_ = true;
    else
        end_ += pending_.size();
    pending_.clear();
}

void SessionLog::flush() {
    std::lock_guard lock(mutex_);
    writePending();
}

void SessionLog::close() {
    std::lock_guard lock(mutex_);
    aside_ = false;
    buffered_.clear();
    spilled_ = 0;
    spillFile_.close();
    if (!file_.isOpen()) return;
    writePending();
    if (file_.close() != 0) writeFailed_ = true;  // also releases the lock
}

}  // namespace corvalis
