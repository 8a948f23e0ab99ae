#pragma once
// A dialog's worker thread: started, told to stop, joined. The body never
// touches a widget and never waits for the GUI thread: what it has to show it
// tells as events queued to the dialog. So the GUI thread may always wait for
// the body to end.
#include <functional>
#include <thread>

namespace corvalis::ui {

class WorkerHost {
  public:
    // How a body's thread is started; replaceable so that tests can hold a run
    // back, or make a thread that cannot be started. The default makes a
    // std::thread; a starter that fails throws std::system_error.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    // Null restores the default.
    static void SetThreadStarter(ThreadStarter starter);

    // `requestStop` tells a running body to end at its next check; it may be
    // called on either thread. Made on the GUI thread.
    explicit WorkerHost(std::function<void()> requestStop);
    // Stops and joins a body still there.
    ~WorkerHost();
    WorkerHost(const WorkerHost&) = delete;
    WorkerHost& operator=(const WorkerHost&) = delete;

    // Starts `body` on a worker thread, once the previous body has been
    // joined. False when no thread could be started: `body` never runs. A
    // body that throws is taken as stopped (`requestStop`). GUI thread.
    bool Start(std::function<void()> body);
    // True while a body's thread exists: running, or ended and not yet joined.
    bool IsActive() const;
    // Tells the body, if there is one, to stop at its next check.
    void Stop();
    // Waits for the body to end. GUI thread.
    void Join();

    // "Stop": `confirm` asks the user (it may run a modal loop, during which
    // the run may end and another begin); on yes, the run it asked about is
    // told to stop (`requestStop`) unless another has been started since. A
    // run whose body has ended may still be showing what it told: it is told
    // all the same. GUI thread.
    void StopIfConfirmed(const std::function<bool()>& confirm);

  private:
    std::function<void()> m_requestStop;
    std::thread m_thread;
    unsigned m_started = 0;  // bodies started: which run a question was about
};

}  // namespace corvalis::ui
