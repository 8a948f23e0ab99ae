// The worker host on its own: a body runs on its own thread, is told to stop
// and joined; going away never leaves a body running; "Stop" answered late
// reaches only the run it was asked about.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "ui/worker_host.h"

using corvalis::ui::WorkerHost;

// Each test builds its host with a stop callback that sets `running` to 0, so reading the counter
// tells whether the host asked its body to stop.
class WorkerHostTests : public QObject {
    Q_OBJECT
  private slots:
    // Runs after every test function: it clears the throwing starter that
    // threadThatCannotStartRunsNothing installs, so later tests start real threads.
    void cleanup() { WorkerHost::SetThreadStarter(nullptr); }
    void bodyRunsOnItsOwnThreadUntilJoined();
    void goingAwayStopsAndJoinsTheBody();
    void bodyThatThrowsIsTakenAsStopped();
    void threadThatCannotStartRunsNothing();
    void stopAnsweredLateReachesOnlyTheRunAsked_data();
    void stopAnsweredLateReachesOnlyTheRunAsked();
};

void WorkerHostTests::bodyRunsOnItsOwnThreadUntilJoined() {
    std::atomic<int> running{1};
    WorkerHost host([&] { running = 0; });
    std::atomic<bool> onOtherThread{false};
    QThread* gui = QThread::currentThread();
    QVERIFY(host.Start([&] { onOtherThread = QThread::currentThread() != gui; }));
    QVERIFY(host.IsActive());  // until joined, even once ended
    host.Join();
    QVERIFY(!host.IsActive());
    QVERIFY(onOtherThread);
    QCOMPARE(running.load(), 1);  // a body that ends is not told to stop
    host.Stop();                  // nothing to stop
    QCOMPARE(running.load(), 1);
}

void WorkerHostTests::goingAwayStopsAndJoinsTheBody() {
    std::atomic<int> running{1};
    std::atomic<bool> ended{false};
    auto host = std::make_unique<WorkerHost>([&] { running = 0; });
    QVERIFY(host->Start([&] {
        while (running == 1) QThread::msleep(1);
        ended = true;
    }));
    // Destroying the host must call the stop callback and then join. Without the stop, the body
    // would spin on `running == 1` for ever; without the join, `ended` could still be false here.
    host.reset();
    QVERIFY(ended);
    QCOMPARE(running.load(), 0);
}

void WorkerHostTests::bodyThatThrowsIsTakenAsStopped() {
    std::atomic<int> running{1};
    WorkerHost host([&] { running = 0; });
    // A body that throws counts as stopped: the host calls the stop callback, so `running` reads 0
    // after Join.
    QVERIFY(host.Start([] { throw std::runtime_error("lost"); }));
    host.Join();
    QCOMPARE(running.load(), 0);
}

void WorkerHostTests::threadThatCannotStartRunsNothing() {
    std::atomic<int> running{1};
    bool ran = false;
    WorkerHost host([&] { running = 0; });
    // This starter throws the same error std::thread raises when no thread can be made. Start must
    // then return false, leave the host inactive, run neither the body nor the stop callback, and
    // still let Join return.
    WorkerHost::SetThreadStarter([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    QVERIFY(!host.Start([&] { ran = true; }));
    QVERIFY(!host.IsActive());
    host.Join();
    QVERIFY(!ran);
    QCOMPARE(running.load(), 1);
}

void WorkerHostTests::stopAnsweredLateReachesOnlyTheRunAsked_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("anotherRunStarts");  // while the question is up
    QTest::addColumn<bool>("stopped");
    QTest::newRow("yes") << true << false << true;
    QTest::newRow("no") << false << false << false;
    QTest::newRow("yes, after another run began") << true << true << false;
}

void WorkerHostTests::stopAnsweredLateReachesOnlyTheRunAsked() {
    QFETCH(bool, yes);
    QFETCH(bool, anotherRunStarts);
    QFETCH(bool, stopped);
    std::atomic<int> running{1};
    WorkerHost host([&] { running = 0; });
    // This body ends only once something sets `running` to 0, so a second run started inside the
    // question stays alive until the test clears the flag.
    auto body = [&] {
        while (running == 1) QThread::msleep(1);
    };
    QVERIFY(host.Start([] {}));
    bool restarted = false;
    // The callback stands in for the answered "Stop" question. In the last row it joins the first
    // run and starts another before saying Yes, so the late Yes must not stop the new run.
    host.StopIfConfirmed([&] {
        if (anotherRunStarts) {
            host.Join();
            restarted = host.Start(body);
        }
        return yes;
    });
    QCOMPARE(restarted, anotherRunStarts);
    // Row "yes" gives 0 here, row "no" gives 1, and the row where another run began gives 1,
    // because the Yes belonged to the first run.
    QCOMPARE(running.load() == 0, stopped);
    // This lets a still-spinning second run end so the Join below returns.
    running = 0;
    host.Join();
}

QTEST_GUILESS_MAIN(WorkerHostTests)
#include "worker_host_tests.moc"
