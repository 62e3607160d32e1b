#pragma once
// Hand-over of a worker's result to the UI thread. deliver() waits until the UI thread has
// run it, so data passed by reference stays valid while it runs; post() never waits, for a
// worker that must not be held up by a busy UI thread (it passes its data by value).
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "core/common/thread_annotations.h"

namespace bw {

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Runs `fn` on the UI thread and returns when it has run. Called from the UI thread
  // itself, it runs `fn` at once. After close(), a worker's call returns without running it.
  virtual void deliver(std::function<void()> fn) = 0;
  // Queues `fn` to run on the UI thread and returns at once, also when called on the UI
  // thread. After close(), what was posted and has not run yet is dropped, and so is every
  // later post. An implementation whose deliveries cannot block may leave this as it is.
  virtual void post(std::function<void()> fn) { deliver(std::move(fn)); }
  // Called on the UI thread when the program winds down, before it waits for its workers:
  // deliveries still waiting and every later one return at once without running, so a
  // worker blocked on the UI thread can end while the UI thread joins it. An implementation
  // whose deliveries cannot block does nothing.
  virtual void close() {}
};

// Runs every delivery at once on the calling thread, one at a time: for tests that drive
// the core without a UI loop.
class InlineDispatcher : public UiDispatcher {
 public:
  void deliver(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    fn();
  }

 private:
  std::recursive_mutex mutex_;
};

// A queue that a UI loop (the terminal front end, or a test playing the UI thread) drains
// with processPending(); workers block in deliver() until their item has run.
class EventLoopDispatcher : public UiDispatcher {
 public:
  EventLoopDispatcher() : uiThread_(std::this_thread::get_id()) {}

  void deliver(std::function<void()> fn) override EXCLUDES(mutex_) {
    if (std::this_thread::get_id() == uiThread_) {
      fn();
      return;
    }
    MutexLock lock(mutex_);
    auto item = enqueue(std::move(fn));
    while (item && !item->done) done_.wait(lock);
  }

  void post(std::function<void()> fn) override EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    enqueue(std::move(fn));
  }

  // On the UI thread: runs what is queued, waiting up to `timeout` for the first item.
  // Returns the number of deliveries run.
  int processPending(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) EXCLUDES(mutex_) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int n = 0;
    for (;;) {
      std::shared_ptr<Item> item;
      {
        MutexLock lock(mutex_);
        while (n == 0 && queue_.empty() && timeout.count() > 0 && wake_.waitUntil(lock, deadline)) {
        }
        if (queue_.empty()) return n;
        item = queue_.front();
        queue_.pop_front();
      }
      // The waiting worker is released however the delivery ends: a delivery that throws
      // passes its error on to the UI loop, but must not leave the worker blocked for ever.
      struct Release {
        EventLoopDispatcher& self;
        Item& item;
        ~Release() {
          MutexLock relock(self.mutex_);
          item.done = true;
          self.done_.notifyAll();
        }
      };
      {
        Release release{*this, *item};
        item->fn();
      }
      ++n;
    }
  }

  // The thread that counts as the UI thread (the constructing thread by default).
  void setUiThread(std::thread::id id) { uiThread_ = id; }

  // Deliveries queued and not yet run.
  std::size_t pending() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return queue_.size();
  }

  void close() override EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    closed_ = true;
    for (auto& item : queue_) item->done = true;
    queue_.clear();
    done_.notifyAll();
  }

 private:
  struct Item {
    std::function<void()> fn;
    bool done = false;  // under the dispatcher's mutex_
  };
  // Null when closed.
  std::shared_ptr<Item> enqueue(std::function<void()> fn) REQUIRES(mutex_) {
    if (closed_) return nullptr;
    auto item = std::make_shared<Item>();
    item->fn = std::move(fn);
    queue_.push_back(item);
    wake_.notifyAll();
    return item;
  }

  std::thread::id uiThread_;
  Mutex mutex_;
  CondVar wake_, done_;
  std::deque<std::shared_ptr<Item>> queue_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace bw
