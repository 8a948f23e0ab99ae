#pragma once
// The session log: one UTF-16LE text file per program start, written only by
// appending, buffered and flushed at the end of each run, not per line. Shared by the dialogs,
// their workers and the command line, so it lives below every front end.
//
// On Linux the file is held with an exclusive advisory lock (flock) for as long
// as it is open: another copy of the program, or anything that asks for the
// lock, sees it is in use. Programs that ignore advisory locks can still read it.
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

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
    // Keeps what is written in memory instead of a file: the lines of one PST
    // file converted beside others, written to the real log in one piece.
    void openInMemory();
    // The UTF-16LE bytes written to a memory log since the last call.
    std::string takeBuffered();
    // UTF-16LE bytes as they are, in one write.
    void appendBytes(std::string_view bytes);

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
    bool openFile(const std::string& path, bool append);
    mutable std::mutex mutex_;
    bool inMemory_ = false;
    std::string buffered_;
    std::FILE* file_ = nullptr;
    std::string path_;
    bool writeFailed_ = false;
};

}  // namespace corvalis
