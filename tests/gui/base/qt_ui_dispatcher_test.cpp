#include "gui/base/qt_ui_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using bw::gui::QtUiDispatcher;

// Runs the UI loop until `done` is true; the loop is woken by the event that sets it.
void spinUntil(const std::atomic<bool>& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

TEST(QtUiDispatcher, RunsInlineOnTheUiThread) {
  QtUiDispatcher dispatcher;
  bool ran = false;
  dispatcher.deliver([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(QtUiDispatcher, AWorkersDeliveryRunsOnTheUiThreadAndTheWorkerWaitsForIt) {
  QtUiDispatcher dispatcher;
  QThread* uiThread = QThread::currentThread();
  std::atomic<bool> finished{false};
  QThread* ranOn = nullptr;
  int valueSeenAfter = 0;
  std::thread worker([&] {
    int value = 1;  // on the worker's stack: valid only while the worker waits
    dispatcher.deliver([&] {
      ranOn = QThread::currentThread();
      value = 42;
    });
    valueSeenAfter = value;
    finished = true;
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));  // wake the loop
  });
  spinUntil(finished);
  worker.join();
  EXPECT_EQ(ranOn, uiThread);
  EXPECT_EQ(valueSeenAfter, 42);
}

TEST(QtUiDispatcher, CloseReleasesAWaitingWorkerWithoutRunningItsDelivery) {
  QtUiDispatcher dispatcher;
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    // The UI thread does not spin its loop here, so this delivery can only end by close().
    dispatcher.deliver([&] { ran = true; });
  });
  // A queued delivery is counted under the lock the worker then waits on.
  while (dispatcher.pending() == 0) std::this_thread::yield();
  dispatcher.close();
  EXPECT_EQ(dispatcher.pending(), 0u);
  worker.join();
  // The posted call, when the loop reaches it, must not run the delivery either.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);

  // Later deliveries from a worker return at once without running.
  std::thread late([&] { dispatcher.deliver([&] { ran = true; }); });
  late.join();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST(QtUiDispatcher, CloseInsideADeliveryKeepsThatWorkerWaitingUntilItEnds) {
  QtUiDispatcher dispatcher;
  std::atomic<bool> finished{false};
  bool deliveryEnded = false, endedBeforeWorkerWent = false;
  std::thread worker([&] {
    dispatcher.deliver([&] {
      dispatcher.close();
      deliveryEnded = true;
    });
    endedBeforeWorkerWent = deliveryEnded;
    finished = true;
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));
  });
  spinUntil(finished);
  worker.join();
  EXPECT_TRUE(endedBeforeWorkerWent);
}

TEST(QtUiDispatcher, DeliveriesFromManyWorkersEachRunOnceAndSeeTheWorkersWrites) {
  // Plain (not atomic) data on both sides: the hand-over itself must order the writes, which
  // is what the thread checker of the sanitizer build looks at.
  QtUiDispatcher dispatcher;
  constexpr int kWorkers = 4, kEach = 200;
  int total = 0;
  std::atomic<int> finished{0};
  std::vector<int> mismatches(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        int sent = w * kEach + i, seenByUi = -1, reply = 0;
        dispatcher.deliver([&] {
          seenByUi = sent;
          reply = ++total;
        });
        if (seenByUi != sent || reply <= 0) ++mismatches[w];
      }
      ++finished;
      QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));
    });
  while (finished < kWorkers) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  for (auto& t : workers) t.join();
  EXPECT_EQ(total, kWorkers * kEach);
  EXPECT_EQ(mismatches, std::vector<int>(kWorkers, 0));
  EXPECT_EQ(dispatcher.pending(), 0u);
}

TEST(QtUiDispatcher, ADeliveryRunningANestedLoopLetsAnotherWorkersDeliveryRun) {
  // A delivery that opens a modal box runs a loop of its own; a second worker's delivery must
  // get through it, or both workers and the box wait on each other.
  QtUiDispatcher dispatcher;
  std::atomic<bool> finished{false};
  bool innerRan = false;
  std::thread outer([&] {
    dispatcher.deliver([&] {
      QEventLoop loop;
      QTimer::singleShot(20000, &loop, &QEventLoop::quit);  // a hang shows as a failure, not a stuck run
      std::thread inner([&] {
        dispatcher.deliver([&] {
          innerRan = true;
          loop.quit();
        });
      });
      loop.exec();
      if (!innerRan) dispatcher.close();  // let the inner worker go so the failure can be reported
      inner.join();
    });
    finished = true;
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));
  });
  spinUntil(finished);
  outer.join();
  EXPECT_TRUE(innerRan);
}

TEST(QtUiDispatcher, AHandOverTakenUpWhileTheUiThreadWasBusyIsOrderedForTheThreadChecker) {
  // The UI thread is busy, not waiting in its loop, while the worker hands over, and then takes
  // up posted events directly. Handed over as a posted Qt event, nothing the sanitizer build's
  // thread checker can see would order the worker's writes before the UI thread's reads here.
  QtUiDispatcher dispatcher;
  std::atomic<bool> finished{false};
  std::string seen;
  std::thread worker([&] {
    std::string text = "from the worker";
    dispatcher.deliver([&, copy = text] { seen = copy + " / " + text; });
    finished = true;
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::User));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  QCoreApplication::sendPostedEvents();
  spinUntil(finished);
  worker.join();
  EXPECT_EQ(seen, "from the worker / from the worker");
}

TEST(QtUiDispatcher, APostRunsLaterOnTheUiThreadWithoutTheWorkerWaitingAndIsDroppedOnceClosed) {
  QtUiDispatcher dispatcher;
  std::atomic<bool> posted{false};
  QThread* ranOn = nullptr;
  std::thread worker([&] {
    dispatcher.post([&] { ranOn = QThread::currentThread(); });
    posted = true;  // reached while the UI thread is not running its loop
  });
  worker.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ(ranOn, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ranOn != nullptr; }, 5000));
  EXPECT_EQ(ranOn, QThread::currentThread());

  bool ranAfterClose = false;
  dispatcher.post([&] { ranAfterClose = true; });  // queued, then dropped by close()
  dispatcher.close();
  dispatcher.post([&] { ranAfterClose = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ranAfterClose);
}

}  // namespace
