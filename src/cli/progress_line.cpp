#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>

#include "common/platform/platform.h"
#include "common/text.h"
#include "convert/run_events.h"

namespace corvalis::cli {

ProgressLine::ProgressLine(std::size_t files) : tty_(platform::stderrIsTerminal()), files_(files) {}

void ProgressLine::status(std::u16string_view text) {
    itemStatus_ = false;
    setStatus(text);
}

void ProgressLine::item(std::u16string_view folder, long index, long count) {
    position_ = index;
    if (!tty_) return;
    itemFolder_ = folder;
    itemIndex_ = index;
    itemCount_ = count;
    itemStatus_ = true;
}

void ProgressLine::items(long count) {
    high_ = count;
    position_ = 0;
}

void ProgressLine::setStatus(std::u16string_view text) {
    status_ = toUtf8(text);
    while (!status_.empty() &&
           (status_.back() == ' ' || status_.back() == '\n' || status_.back() == '\r'))
        status_.pop_back();
}

void ProgressLine::clear() {
    if (tty_ && drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

void ProgressLine::draw(bool force) {
    if (!tty_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    if (itemStatus_) setStatus(convert::ProcessingFolderText(itemFolder_, itemIndex_, itemCount_));
    int width = platform::consoleWidth();
    if (width <= 20) width = 80;
    constexpr int kBar = 20;
    const int filled =
        high_ > 0 ? static_cast<int>(kBar * std::min(std::max(position_, 0L), high_) / high_) : 0;
    // Built by appending: GCC 12 sees a false overlap in `"[" + std::string&&`.
    std::string line = "[";
    line += std::to_string(file_ + 1);
    line += '/';
    line += std::to_string(files_);
    line += "] [";
    if (counting_) {
        line += "      counting      ";
    } else {
        line.append(static_cast<std::size_t>(filled), '#');
        line.append(static_cast<std::size_t>(kBar - filled), '.');
    }
    line += "] ";
    line += status_;
    // Cut to the terminal width, counting UTF-8 lead bytes as characters.
    std::string cut;
    int chars = 0;
    for (char c : line) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > width - 1) break;
        cut += c;
    }
    std::fprintf(stderr, "\r\033[K%s", cut.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace corvalis::cli
