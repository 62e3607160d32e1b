#pragma once
// The desktop program's UiDispatcher: a worker's delivery waits in a queue of our own and the
// worker waits for it; the UI thread's event loop is woken through an eventfd and runs what is
// queued. On the UI thread itself a delivery runs at once. A post goes the same way without
// the wait, and runs later even when posted on the UI thread.
//
// The queue, not a posted Qt event, carries the delivery: then every hand-over between a worker
// and the UI thread goes through a std::mutex, an order that the thread checker of the
// sanitizer builds can follow (Qt's own queue synchronises inside uninstrumented code, where
// each delivery would look like a race). close() releases every waiting worker, which a
// blocking queued call could not do: a worker stuck in one would keep the UI thread waiting
// for it while the program winds down.
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "core/common/ui_dispatcher.h"

class QSocketNotifier;

namespace bw::gui {

class QtUiDispatcher : public UiDispatcher {
 public:
  // Construct and destroy on the UI thread: its thread is the one deliveries run on.
  QtUiDispatcher();
  // Closes first, so no worker is left waiting on a dispatcher that is gone.
  ~QtUiDispatcher() override;
  QtUiDispatcher(const QtUiDispatcher&) = delete;
  QtUiDispatcher& operator=(const QtUiDispatcher&) = delete;

  void deliver(std::function<void()> fn) override;
  void post(std::function<void()> fn) override;
  void close() override;

  // Deliveries queued and not yet started.
  std::size_t pending() const;

 private:
  struct Shared;
  void runQueued();

  std::thread::id uiThread_;
  std::shared_ptr<Shared> shared_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace bw::gui
