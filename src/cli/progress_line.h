#pragma once
// The one-line progress display of a conversion on a terminal (stderr):
//   [2/7] [#########...........] Processing folder: Inbox [120/250]
// drawn at most ten times a second; nothing at all when stderr is not a
// terminal. Not safe from several threads: the caller serialises.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvalis::cli {

class ProgressLine {
  public:
    explicit ProgressLine(std::size_t files);

    bool onTerminal() const { return tty_; }

    void file(std::size_t index) { file_ = index; }  // 0-based place in the list
    // The status text, shown now (trailing spaces and line ends dropped).
    void status(std::u16string_view text);
    // The item last done; its text is made only when the line is drawn.
    void item(std::u16string_view folder, long index, long count);
    // While counting the bar says so instead of how far the file is.
    void counting(bool on) { counting_ = on; }
    void items(long count);  // a folder's items begin: the bar goes 0 to count
    void position(long done) { position_ = done; }

    // Draws the line unless it was drawn less than 100 ms ago (`force`: now).
    void draw(bool force);
    // Removes the line, so that what follows starts on a clean line.
    void clear();

  private:
    void setStatus(std::u16string_view text);

    bool tty_;
    std::size_t files_, file_ = 0;
    std::string status_;
    bool itemStatus_ = false;  // status_ is made from the item last done
    std::u16string itemFolder_;
    long itemIndex_ = 0, itemCount_ = 0;
    bool counting_ = false;
    long high_ = 100, position_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace corvalis::cli
