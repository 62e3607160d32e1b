#include "gui/base/qt_ui_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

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

}  // namespace
