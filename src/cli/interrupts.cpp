/*
 * The guard points one process-wide pointer at the caller's flag and sets it to 1; the installed
 * handler stores 0 there.
 */
#include "cli/interrupts.h"

#include "common/platform/platform.h"

namespace corvalis::cli {
namespace {

std::atomic<int>* g_running = nullptr;

void onInterrupt() {
    if (g_running) g_running->store(0);
}

}  // namespace

InterruptGuard::InterruptGuard(std::atomic<int>& running) {
    g_running = &running;
    running.store(1);
    platform::installInterruptHandler(onInterrupt);
}

InterruptGuard::~InterruptGuard() {
    platform::removeInterruptHandler();
}

}  // namespace corvalis::cli
