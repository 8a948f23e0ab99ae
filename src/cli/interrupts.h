#pragma once
// Ctrl-C and SIGTERM during a conversion: the first asks the run to stop after
// the items in hand (like the dialog's Stop), a second ends the process.
#include <atomic>

namespace corvalis::cli {

// While it lives, `running` is 1 until Ctrl-C (or a termination request) sets
// it to 0; the handler goes after the first, so a second one ends the
// process. The handlers in place before come back when it ends. One at a time.
class InterruptGuard {
  public:
    explicit InterruptGuard(std::atomic<int>& running);
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

}  // namespace corvalis::cli
