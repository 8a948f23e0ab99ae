#pragma once
// Runs a call on the thread that owns `target` (the GUI thread for widgets)
// and waits for its result, so a worker sees its calls served in order, as
// with a synchronous window message. Called on that thread already, it runs
// directly: a blocking queued call to one's own thread would never return.
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <type_traits>

namespace corvalis::ui {

template <class F>
auto CallOnGuiThread(QObject* target, F f) -> decltype(f()) {
    using R = decltype(f());
    if (QThread::currentThread() == target->thread()) return f();
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(target, f, Qt::BlockingQueuedConnection);
    } else {
        R result{};
        QMetaObject::invokeMethod(target, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

}  // namespace corvalis::ui
