/*
 * Runs handed-over steps one at a time, in order, on a thread started with the first step, and
 * posts each step's continuation to the UI dispatcher.
 */
#include "core/common/serial_worker.h"

namespace bw {

SerialWorker::~SerialWorker() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notifyAll();
  if (thread_.joinable()) thread_.join();
}

void SerialWorker::run(std::function<void()> work, std::function<void()> then) {
  {
    MutexLock lock(mutex_);
    steps_.push_back({std::move(work), std::move(then)});
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  wake_.notifyAll();
}

void SerialWorker::loop() {
  for (;;) {
    Step step;
    {
      MutexLock lock(mutex_);
      while (steps_.empty() && !stopping_) wake_.wait(lock);
      // With stopping_ set, the loop keeps taking steps until the queue is empty, so the
      // destructor's join waits for every queued step.
      if (steps_.empty()) return;  // stopping, and nothing left to run
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    if (step.work) step.work();
    if (step.then) ui_.post(std::move(step.then));
  }
}

}  // namespace bw
