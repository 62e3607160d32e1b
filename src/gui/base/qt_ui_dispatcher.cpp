#include "gui/base/qt_ui_dispatcher.h"

#include <QThread>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace bw::gui {

namespace {
enum class Stage { Queued, Running, Done };
}

struct QtUiDispatcher::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  // Deliveries posted and not yet started; close() releases exactly these.
  std::vector<std::shared_ptr<Stage>> queued;
};

QtUiDispatcher::QtUiDispatcher() : shared_(std::make_shared<Shared>()), receiver_(new QObject) {}

QtUiDispatcher::~QtUiDispatcher() {
  close();
  // Deleting the receiver drops the posted calls that have not run yet.
  delete receiver_;
}

void QtUiDispatcher::deliver(std::function<void()> fn) {
  if (QThread::currentThread() == receiver_->thread()) {
    fn();
    return;
  }
  auto stage = std::make_shared<Stage>(Stage::Queued);
  std::unique_lock lock(shared_->mutex);
  if (shared_->closed) return;
  shared_->queued.push_back(stage);
  // The posted call holds the shared state, never the dispatcher, so it is harmless if it
  // outlives it. `fn` is moved into the call: the worker waits, so its references stay valid.
  QMetaObject::invokeMethod(
      receiver_,
      [shared = shared_, stage, fn = std::move(fn)] {
        {
          std::lock_guard guard(shared->mutex);
          if (*stage != Stage::Queued) return;  // released by close() before it could run
          std::erase(shared->queued, stage);
          *stage = Stage::Running;
        }
        // The worker is let go however the delivery ends; an exception goes on to the loop.
        struct Release {
          Shared& s;
          Stage& st;
          ~Release() {
            std::lock_guard guard(s.mutex);
            st = Stage::Done;
            s.changed.notify_all();
          }
        } release{*shared, *stage};
        fn();
      },
      Qt::QueuedConnection);
  shared_->changed.wait(lock, [&] { return *stage == Stage::Done; });
}

void QtUiDispatcher::post(std::function<void()> fn) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
  }
  // Nobody waits for it: it only has to be dropped, not released, when the dispatcher closes
  // first (and deleting the receiver drops it when the dispatcher goes).
  QMetaObject::invokeMethod(
      receiver_,
      [shared = shared_, fn = std::move(fn)] {
        {
          std::lock_guard guard(shared->mutex);
          if (shared->closed) return;
        }
        fn();
      },
      Qt::QueuedConnection);
}

std::size_t QtUiDispatcher::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queued.size();
}

void QtUiDispatcher::close() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  for (auto& stage : shared_->queued) *stage = Stage::Done;
  shared_->queued.clear();
  shared_->changed.notify_all();
}

}  // namespace bw::gui
