/*
 * Runs one body at a time on a thread made by a process-wide, replaceable starter, and joins the
 * previous body before starting the next. An exception escaping a body calls the stop callback
 * instead of ending the program. The count of started bodies lets StopIfConfirmed tell whether the
 * run it asked about is still the current one.
 */
#include "ui/worker_host.h"

#include <system_error>

namespace corvalis::ui {

namespace {

WorkerHost::ThreadStarter& Starter() {
    // Shared by every host; while empty, Start makes a plain std::thread.
    static WorkerHost::ThreadStarter starter;
    return starter;
}

}  // namespace

void WorkerHost::SetThreadStarter(ThreadStarter starter) {
    Starter() = std::move(starter);
}

WorkerHost::WorkerHost(std::function<void()> requestStop) : m_requestStop(std::move(requestStop)) {}

WorkerHost::~WorkerHost() {
    Stop();
    Join();
}

bool WorkerHost::Start(std::function<void()> body) {
    Join();
    std::function<void()> threadMain = [stop = m_requestStop, body = std::move(body)] {
        try {
            body();
        } catch (...) {
            stop();
        }
    };
    try {
        m_thread =
            Starter() ? Starter()(std::move(threadMain)) : std::thread(std::move(threadMain));
    } catch (const std::system_error&) {
        return false;
    }
    ++m_started;
    return true;
}

bool WorkerHost::IsActive() const {
    return m_thread.joinable();
}

void WorkerHost::Stop() {
    if (IsActive()) m_requestStop();
}

void WorkerHost::Join() {
    if (m_thread.joinable()) m_thread.join();
}

void WorkerHost::StopIfConfirmed(const std::function<bool()>& confirm) {
    const unsigned asked = m_started;
    if (!confirm()) return;
    // If a run was started while confirm ran its loop, m_started has moved past `asked` and the
    // new run is not stopped.
    if (asked == m_started) m_requestStop();
}

}  // namespace corvalis::ui
