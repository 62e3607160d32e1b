#pragma once
// Blocking hand-over of a worker's result to the UI thread. The worker waits until the UI
// thread has run the delivery, so data passed by reference stays valid while it runs (the
// desktop program implements this with a blocking queued call).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace bw {

class UiDispatcher {
 public:
  virtual ~UiDispatcher() = default;
  // Runs `fn` on the UI thread and returns when it has run. Called from the UI thread
  // itself, it runs `fn` at once. After close(), a worker's call returns without running it.
  virtual void deliver(std::function<void()> fn) = 0;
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

  void deliver(std::function<void()> fn) override {
    if (std::this_thread::get_id() == uiThread_) {
      fn();
      return;
    }
    auto item = std::make_shared<Item>();
    item->fn = std::move(fn);
    std::unique_lock lock(mutex_);
    if (closed_) return;
    queue_.push_back(item);
    wake_.notify_all();
    done_.wait(lock, [&] { return item->done; });
  }

  // On the UI thread: runs what is queued, waiting up to `timeout` for the first item.
  // Returns the number of deliveries run.
  int processPending(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
    std::unique_lock lock(mutex_);
    if (queue_.empty() && timeout.count() > 0) wake_.wait_for(lock, timeout, [&] { return !queue_.empty(); });
    int n = 0;
    while (!queue_.empty()) {
      auto item = queue_.front();
      queue_.pop_front();
      lock.unlock();
      // The waiting worker is released however the delivery ends: a delivery that throws
      // passes its error on to the UI loop, but must not leave the worker blocked for ever.
      struct Release {
        EventLoopDispatcher& self;
        Item& item;
        ~Release() {
          std::lock_guard relock(self.mutex_);
          item.done = true;
          self.done_.notify_all();
        }
      };
      {
        Release release{*this, *item};
        item->fn();
      }
      lock.lock();
      ++n;
    }
    return n;
  }

  // The thread that counts as the UI thread (the constructing thread by default).
  void setUiThread(std::thread::id id) { uiThread_ = id; }

  // Deliveries queued and not yet run.
  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& item : queue_) item->done = true;
    queue_.clear();
    done_.notify_all();
  }

 private:
  struct Item {
    std::function<void()> fn;
    bool done = false;
  };
  std::thread::id uiThread_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<std::shared_ptr<Item>> queue_;
  bool closed_ = false;
};

}  // namespace bw
