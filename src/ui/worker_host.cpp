#include "ui/worker_host.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace corvalis::ui {

// One body's run. The host, the body's thread and the calls queued for the GUI
// thread each hold it, so none of them outlives what it uses; the host may go
// first.
struct GuiCalls::Run {
    explicit Run(std::function<void()> stop) : requestStop(std::move(stop)) {}

    // Runs the body's waiting call, unless there is none, it is being run
    // already, or the run is closed. GUI thread.
    void ServePending();
    // Closes the run and lets its thread go: for a GUI thread that cannot wait.
    void CutLoose();
    void SetClosed();
    bool Finished();

    const std::function<void()> requestStop;
    std::thread thread;  // GUI thread only
    int depth = 0;       // GUI thread only: the body's calls being run on the stack

    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* pending = nullptr;  // the body's call, until it is done
    bool serving = false;                            // `pending` is being run
    bool closed = false;                             // calls are no longer run
    bool finished = false;                           // the body has returned
};

void GuiCalls::Run::ServePending() {
    std::unique_lock lock(mutex);
    if (!pending || serving || closed) return;
    const std::function<void()>* task = pending;
    serving = true;
    lock.unlock();
    ++depth;
    try {
        (*task)();
    } catch (...) {
        // Nothing may unwind through the event loop: a call that fails counts
        // as done, and the body goes on with the value it started from.
    }
    --depth;
    lock.lock();
    serving = false;
    pending = nullptr;
    changed.notify_all();
}

void GuiCalls::Run::SetClosed() {
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
}

bool GuiCalls::Run::Finished() {
    std::lock_guard lock(mutex);
    return finished;
}

void GuiCalls::Run::CutLoose() {
    SetClosed();
    requestStop();
    if (thread.joinable()) thread.detach();
}

bool GuiCalls::Do(const std::function<void()>& task) {
    Run& run = *m_run;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    std::unique_lock lock(run.mutex);
    if (run.closed) return false;
    if (QThread::currentThread() == app->thread()) {
        lock.unlock();
        task();
        return true;
    }
    run.pending = &task;
    // Served by the GUI thread's event loop, or by the GUI thread waiting for
    // this body to end, whichever comes first.
    QMetaObject::invokeMethod(
        app, [r = m_run] { r->ServePending(); }, Qt::QueuedConnection);
    run.changed.notify_all();
    run.changed.wait(lock, [&] { return run.pending != &task || (run.closed && !run.serving); });
    if (run.pending != &task) return true;
    run.pending = nullptr;  // closed before it was run
    return false;
}

namespace {

WorkerHost::ThreadStarter& Starter() {
    static WorkerHost::ThreadStarter starter;
    return starter;
}

}  // namespace

void WorkerHost::SetThreadStarter(ThreadStarter starter) {
    Starter() = std::move(starter);
}

WorkerHost::WorkerHost(std::function<void()> requestStop) : m_requestStop(std::move(requestStop)) {}

WorkerHost::~WorkerHost() {
    Close();
}

bool WorkerHost::Start(std::function<void(GuiCalls&)> body) {
    Wait();
    auto run = std::make_shared<GuiCalls::Run>(m_requestStop);
    std::function<void()> threadMain = [run, body = std::move(body)] {
        GuiCalls calls(run);
        try {
            body(calls);
        } catch (...) {
            run->requestStop();
        }
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->changed.notify_all();
    };
    try {
        run->thread =
            Starter() ? Starter()(std::move(threadMain)) : std::thread(std::move(threadMain));
    } catch (const std::system_error&) {
        return false;
    }
    m_run = std::move(run);
    return true;
}

bool WorkerHost::IsActive() const {
    return m_run && m_run->thread.joinable();
}

void WorkerHost::Wait() {
    // Only `run` from here on: a call served below may destroy this host.
    const std::shared_ptr<GuiCalls::Run> run = m_run;
    if (!run || !run->thread.joinable()) return;
    if (run->depth > 0) {
        // Below one of the body's own calls: the body waits for that call to
        // return, so waiting for the body would never end.
        run->CutLoose();
        return;
    }
    std::unique_lock lock(run->mutex);
    while (!run->finished) {
        if (run->pending && !run->serving && !run->closed) {
            lock.unlock();
            run->ServePending();
            lock.lock();
        } else {
            run->changed.wait(lock);
        }
    }
    lock.unlock();
    if (run->thread.joinable()) run->thread.join();
}

void WorkerHost::Close() {
    if (!IsActive()) return;
    if (!m_run->Finished()) m_requestStop();
    m_run->SetClosed();
    Wait();
}

void WorkerHost::StopIfConfirmed(const std::function<bool()>& confirm) {
    const std::shared_ptr<GuiCalls::Run> asked = m_run;
    if (!confirm()) return;
    if (asked && asked == m_run && !asked->Finished()) m_requestStop();
}

}  // namespace corvalis::ui
