// The worker host on its own: a body's calls reach the GUI thread in the order
// it makes them, and a host closed or waited for at any point of a run neither
// hangs nor runs one of the body's calls after it has let the body go.
#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

#include "ui/worker_host.h"

using corvalis::ui::GuiCalls;
using corvalis::ui::WorkerHost;

class WorkerHostTests : public QObject {
    Q_OBJECT
  private slots:
    void callsAreServedInOrderOnTheGuiThread();
    void teardownNeverHangsNorRunsALaterCall_data();
    void teardownNeverHangsNorRunsALaterCall();
};

void WorkerHostTests::callsAreServedInOrderOnTheGuiThread() {
    std::atomic<int> running{1};
    WorkerHost host([&] { running = 0; });
    std::vector<int> served, answers;
    bool allOnGuiThread = true;
    QVERIFY(host.Start([&](GuiCalls& gui) {
        for (int i = 0; i < 400; ++i)
            answers.push_back(gui.Call([&, i] {
                allOnGuiThread &=
                    QThread::currentThread() == QCoreApplication::instance()->thread();
                served.push_back(i);
                return 2 * i;
            }));
    }));
    // The first calls are served by the event loop, the rest while waiting.
    QTRY_VERIFY(served.size() >= 100);
    host.Wait();
    QVERIFY(!host.IsActive());
    QCOMPARE(int(served.size()), 400);
    for (int i = 0; i < 400; ++i) {
        QCOMPARE(served[i], i);
        QCOMPARE(answers[i], 2 * i);
    }
    QVERIFY(allOnGuiThread);
    QCOMPARE(running.load(), 1);  // a body that ends is not told to stop
}

void WorkerHostTests::teardownNeverHangsNorRunsALaterCall_data() {
    QTest::addColumn<QString>("when");
    // The body is blocked in its first call, which nobody serves yet.
    QTest::newRow("closed while a call waits") << "waiting";
    // The body is busy and makes no call until it is told to stop.
    QTest::newRow("closed while the body works") << "working";
    // The GUI thread is inside the body's first call: the body cannot end
    // before that call returns, so neither closing nor waiting may wait for it.
    QTest::newRow("destroyed inside a call") << "destroy inside";
    QTest::newRow("waited for inside a call") << "wait inside";
}

void WorkerHostTests::teardownNeverHangsNorRunsALaterCall() {
    QFETCH(QString, when);
    std::atomic<int> running{1};
    auto host = std::make_unique<WorkerHost>([&] { running = 0; });
    std::atomic<bool> calling{false}, ended{false};
    std::atomic<int> callsRun{0}, callsAfterTeardown{0};
    bool tornDown = false;  // GUI thread
    const bool inside = when.endsWith(QStringLiteral("inside"));
    QVERIFY(host->Start([&](GuiCalls& gui) {
        if (when == QStringLiteral("working"))
            while (running == 1) QThread::msleep(1);
        calling = true;
        for (int i = 0; i < 50; ++i) {
            gui.Do([&] {
                ++callsRun;
                if (tornDown) ++callsAfterTeardown;
                if (!inside || tornDown) return;
                tornDown = true;
                if (when == QStringLiteral("wait inside"))
                    host->Wait();
                else
                    host.reset();
            });
            if (running == 0) break;
        }
        ended = true;
    }));

    if (inside) {
        QTRY_VERIFY(tornDown);
        QTRY_VERIFY(ended);  // the body ends on its own
        QCOMPARE(callsRun.load(), 1);
    } else {
        // No event is handled here, so the body's call is not served.
        while (when == QStringLiteral("waiting") && !calling) QThread::msleep(1);
        QThread::msleep(20);  // the body is in its call, or still working
        host.reset();
        tornDown = true;
        QVERIFY(ended);  // waited for
        QCOMPARE(callsRun.load(), 0);
    }
    QCOMPARE(running.load(), 0);        // told to stop
    QCoreApplication::processEvents();  // calls still queued find the run closed
    QCOMPARE(callsAfterTeardown.load(), 0);
    if (host) QVERIFY(!host->IsActive());
}

QTEST_GUILESS_MAIN(WorkerHostTests)
#include "worker_host_tests.moc"
