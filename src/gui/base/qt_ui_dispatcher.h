#pragma once
// The desktop program's UiDispatcher: a worker's delivery is posted to the UI thread's event
// loop and the worker waits for it; on the UI thread itself the delivery runs at once. A post
// goes the same way without the wait.
// close() releases every waiting worker, which a blocking queued call could not do: a
// worker stuck in one would keep the UI thread waiting for it while the program winds down.
#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>

#include "core/common/ui_dispatcher.h"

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

  // Deliveries posted and not yet started.
  std::size_t pending() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  QObject* receiver_;
};

}  // namespace bw::gui
