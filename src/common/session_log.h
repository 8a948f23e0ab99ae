#pragma once
// The session log: one UTF-16LE text file per program start, written only by
// appending, buffered and flushed at the end of each run, not per line. Shared by the dialogs,
// their workers and the command line, so it lives below every front end.
//
// The file is held with an exclusive lock for as long as it is open (flock on
// Linux, LockFileEx on Windows): another copy of the program, or anything that
// asks for the lock, sees it is in use. On Linux programs that ignore advisory
// locks can still read it.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "common/platform/platform.h"

namespace corvalis {

class SessionLog {
  public:
    SessionLog() = default;
    ~SessionLog() { close(); }
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    // "log_" + day-month-year-hour-minute-second (no zero padding) + ".txt".
    static std::string fileName(const std::tm& localTime);

    // Creates `folder` + fileName(now) anew (closing a log already open),
    // writes the BOM and the header. `folder` ends with a separator. Returns
    // false when the file cannot be created or locked; then nothing is open.
    bool create(const std::string& folder, const std::tm& localTime);
    // Opens an explicit path the same way (the command line's --log).
    bool createAt(const std::string& path);
    // Opens `path` to add to what it holds (a resumed run); a missing or empty
    // file is started like createAt. False when it cannot be opened or locked.
    bool openForAppend(const std::string& path);
    // Keeps what is written aside instead of in a file: the lines of one PST
    // file converted beside others, written to the real log in one piece.
    // Up to `inMemory` bytes stay in memory; more go on into an unnamed file
    // in `spillFolder` (the real log's folder), so a file of a million items
    // does not hold its log lines in memory. Without a place to spill to they
    // stay in memory.
    void openAside(const std::string& spillFolder, std::size_t inMemory = 1u << 20);
    // Writes what was set aside since the last call to the end of `log`, in
    // order, and starts the next piece empty. A piece that could not be kept
    // whole makes `log` report a failed write.
    void moveAsideTo(SessionLog& log);

    bool isOpen() const;
    const std::string& path() const { return path_; }

    // The text's UTF-16 code units, then CR LF.
    void appendLine(std::u16string_view text);
    // The text's UTF-16 code units as they are, in one write.
    void appendText(std::u16string_view text);
    // Hands what the buffer holds to the file now, so the log can be read while
    // the program goes on (the end of each run); lines are not flushed one by one.
    void flush();
    void close();

    // True once any write could not be completed (for example a full disk).
    // The log keeps accepting writes and the operation goes on; nothing is
    // reported per line.
    bool writeFailed() const { return writeFailed_; }

  private:
    void writeUnits(std::u16string_view text, bool crlf);
    void writeBytes(std::string_view bytes);
    bool spill();
    void writePending();
    bool openFile(const std::string& path, bool append);
    mutable std::mutex mutex_;
    bool aside_ = false;
    std::string buffered_;        // set aside, not yet spilled
    std::size_t keepAtMost_ = 0;  // bytes kept in memory before spilling
    std::string spillFolder_;
    platform::File spillFile_;   // the unnamed file of what was spilled
    std::uint64_t spilled_ = 0;  // bytes in it
    static constexpr std::size_t kBuffer = 64 * 1024;
    std::string pending_;  // written, not yet handed to the file
    platform::File file_;
    std::uint64_t end_ = 0;  // where the file ends
    std::string path_;
    bool writeFailed_ = false;
};

}  // namespace corvalis
