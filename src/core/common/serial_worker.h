#pragma once
// One worker thread for the UI thread's slow steps (a commit that waits for the disk, hundreds
// of engine calls): each step runs on the worker, in the order it was handed over, and its
// continuation is posted back to the UI thread. The window goes on meanwhile.
//
// A step handed over is always run, also when the program winds down: what it writes (a new
// pack's records) must not be lost because the window closed right after the click. Its
// continuation is dropped once the dispatcher is closed.
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include "core/common/thread_annotations.h"
#include "core/common/ui_dispatcher.h"

namespace bw {

class SerialWorker {
 public:
  explicit SerialWorker(UiDispatcher& ui) : ui_(ui) {}
  // Runs what is still queued, then ends the thread.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // UI thread: `work` runs on the worker after every step handed over before it; `then` (may
  // be empty) is posted to the UI thread once `work` has returned.
  void run(std::function<void()> work, std::function<void()> then) EXCLUDES(mutex_);

 private:
  struct Step {
    std::function<void()> work;
    std::function<void()> then;
  };
  void loop() EXCLUDES(mutex_);

  UiDispatcher& ui_;
  Mutex mutex_;
  CondVar wake_;
  std::deque<Step> steps_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Started with the first step: most runs never need it.
  std::thread thread_;
};

}  // namespace bw
