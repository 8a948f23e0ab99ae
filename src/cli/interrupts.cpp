#include "cli/interrupts.h"

namespace corvalis::cli {
namespace {

std::atomic<int>* g_running = nullptr;

extern "C" void onInterrupt(int) {
    if (g_running) g_running->store(0);
}

}  // namespace

InterruptGuard::InterruptGuard(std::atomic<int>& running) {
    g_running = &running;
    running.store(1);
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
}

InterruptGuard::~InterruptGuard() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
}

}  // namespace corvalis::cli
