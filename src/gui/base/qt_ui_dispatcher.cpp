#include "gui/base/qt_ui_dispatcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>

namespace bw::gui {

namespace {
struct Item {
  std::function<void()> fn;
  bool done = false;
};
}  // namespace

struct QtUiDispatcher::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  // Deliveries queued and not yet started; close() releases exactly these. A started one is
  // off the queue, so its worker waits until it has run, close() or not.
  std::deque<std::shared_ptr<Item>> queued;
  // Readable while there may be something queued; the UI thread's loop watches it.
  int wakeFd = -1;

  // With `mutex` held, so that nothing writes once the destructor has closed the descriptor.
  void wake() const {
    const std::uint64_t one = 1;
    // A full counter (never in practice) still leaves the descriptor readable.
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
};

QtUiDispatcher::QtUiDispatcher() : uiThread_(std::this_thread::get_id()), shared_(std::make_shared<Shared>()) {
  shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared_->wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  notifier_ = new QSocketNotifier(shared_->wakeFd, QSocketNotifier::Read);
  QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { runQueued(); });
}

QtUiDispatcher::~QtUiDispatcher() {
  close();
  delete notifier_;
  ::close(shared_->wakeFd);
}

void QtUiDispatcher::deliver(std::function<void()> fn) {
  if (std::this_thread::get_id() == uiThread_) {
    fn();
    return;
  }
  // The worker keeps the shared state alive for its own wait; `fn` runs on the UI thread while
  // the worker waits, so whatever it refers to on the worker's stack stays valid.
  std::shared_ptr<Shared> shared = shared_;
  auto item = std::make_shared<Item>(Item{std::move(fn)});
  std::unique_lock lock(shared->mutex);
  if (shared->closed) return;
  shared->queued.push_back(item);
  shared->wake();
  shared->changed.wait(lock, [&] { return item->done; });
}

void QtUiDispatcher::runQueued() {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(shared_->wakeFd, &count, sizeof count);
  for (;;) {
    std::shared_ptr<Item> item;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->queued.empty()) return;
      item = std::move(shared_->queued.front());
      shared_->queued.pop_front();
    }
    // The worker is let go however the delivery ends; an exception goes on to the loop.
    struct Release {
      Shared& s;
      Item& it;
      ~Release() {
        std::lock_guard lock(s.mutex);
        it.done = true;
        s.changed.notify_all();
      }
    } release{*shared_, *item};
    // Destroyed before the worker is released: its captures may refer to the worker's stack.
    std::function<void()> fn = std::move(item->fn);
    fn();
  }
}

void QtUiDispatcher::post(std::function<void()> fn) {
  // Nobody waits for it: close() only has to drop it, as it does with what is queued.
  std::lock_guard lock(shared_->mutex);
  if (shared_->closed) return;
  shared_->queued.push_back(std::make_shared<Item>(Item{std::move(fn)}));
  shared_->wake();
}

std::size_t QtUiDispatcher::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queued.size();
}

void QtUiDispatcher::close() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  for (auto& item : shared_->queued) {
    item->fn = nullptr;
    item->done = true;
  }
  shared_->queued.clear();
  shared_->changed.notify_all();
}

}  // namespace bw::gui
