#pragma once
// A dialog's worker thread and the one way its calls reach the GUI thread.
//
// A dialog runs its long operations (adding files, searching a folder,
// converting) as a body on a worker thread. The body never touches a widget:
// it asks the GUI thread through GuiCalls, and waits for each call to be done,
// so the widgets change in the order the body asks. The GUI thread serves the
// calls from its event loop, and also while it waits for the worker to end.
//
// Teardown: once the host is closed (its dialog is going), the body's calls
// are no longer run and return at once, so nothing reaches a dialog that has
// gone. Closing waits for the body to end, unless it is asked from inside one
// of the body's own calls: the body cannot go on before that call returns, so
// it is cut loose instead and ends on its own.
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

namespace corvalis::ui {

// A body's way to the GUI thread; handed to the body by WorkerHost::Start.
class GuiCalls {
  public:
    struct Run;
    explicit GuiCalls(std::shared_ptr<Run> run) : m_run(std::move(run)) {}

    // Runs `task` on the GUI thread and returns when it has been done; false
    // when the host has closed, and `task` was not run. On the GUI thread
    // itself it runs `task` directly.
    bool Do(const std::function<void()>& task);

    // The same for a call with a result: its value, or a value-initialised
    // one when it was not run.
    template <class F>
    auto Call(F f) -> decltype(f()) {
        using R = decltype(f());
        if constexpr (std::is_void_v<R>) {
            Do(f);
        } else {
            R result{};
            Do([&] { result = f(); });
            return result;
        }
    }

  private:
    std::shared_ptr<Run> m_run;
};

class WorkerHost {
  public:
    // How a body's thread is started; replaceable so that a thread that cannot
    // be started can be tested. The default makes a std::thread; a starter
    // that fails throws std::system_error.
    using ThreadStarter = std::function<std::thread(std::function<void()>)>;
    // Null restores the default.
    static void SetThreadStarter(ThreadStarter starter);

    // `requestStop` tells a running body to end at its next check; it may be
    // called on either thread. Made on the GUI thread.
    explicit WorkerHost(std::function<void()> requestStop);
    // Closes the host.
    ~WorkerHost();
    WorkerHost(const WorkerHost&) = delete;
    WorkerHost& operator=(const WorkerHost&) = delete;

    // Starts `body` on a worker thread, once the previous body has gone (Wait).
    // False when no thread could be started: `body` never runs. A body that
    // throws is taken as stopped (`requestStop`). GUI thread.
    bool Start(std::function<void(GuiCalls&)> body);
    // True while a body's thread exists: running, or ended and not yet joined.
    bool IsActive() const;
    // Waits for the body to end, serving its calls meanwhile. Asked from inside
    // one of the body's own calls, where waiting could never end, it closes
    // the run instead: the body is told to stop, its further calls are not run
    // and its thread is let go. GUI thread.
    void Wait();
    // Tells the body to stop, runs none of its further calls, and waits for it
    // (or lets it go, as Wait does). GUI thread.
    void Close();

    // "Stop": `confirm` asks the user (it may run a modal loop, during which
    // the run may end and another begin); on yes, the run it asked about is
    // told to stop, if it is still going. GUI thread.
    void StopIfConfirmed(const std::function<bool()>& confirm);

  private:
    std::function<void()> m_requestStop;
    std::shared_ptr<GuiCalls::Run> m_run;
};

}  // namespace corvalis::ui
