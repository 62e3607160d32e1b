#include "core/download/status_poller.h"

#include <utility>

namespace bw {

TGetXunleiStatusThd::TGetXunleiStatusThd(std::function<bool(TGetXunleiStatusThd&)> pass) : pass_(std::move(pass)) {
  thread_ = std::thread([this] { run(); });
}

TGetXunleiStatusThd::~TGetXunleiStatusThd() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
  }
  cv_.notifyAll();
  thread_.join();
}

void TGetXunleiStatusThd::Resume() {
  {
    MutexLock lock(mutex_);
    suspended_ = false;
  }
  cv_.notifyAll();
}

void TGetXunleiStatusThd::ResumeAfterUi() {
  {
    MutexLock lock(mutex_);
    if (suspended_) held_ = true;
    suspended_ = false;
  }
  cv_.notifyAll();
}

void TGetXunleiStatusThd::Go() {
  {
    MutexLock lock(mutex_);
    held_ = false;
  }
  cv_.notifyAll();
}

void TGetXunleiStatusThd::Suspend() {
  MutexLock lock(mutex_);
  suspended_ = true;
}

bool TGetXunleiStatusThd::Suspended() const {
  MutexLock lock(mutex_);
  return suspended_;
}

void TGetXunleiStatusThd::Applied() {
  {
    MutexLock lock(mutex_);
    awaitingUi_ = false;
  }
  cv_.notifyAll();
}

bool TGetXunleiStatusThd::awaitTurn() {
  MutexLock lock(mutex_);
  for (;;) {
    // The result of the last pass first: a pass reads what the UI thread made of the one
    // before (the entries it took out, the retries it asked for).
    while (!stop_ && awaitingUi_) cv_.wait(lock);
    while (!stop_ && (suspended_ || held_)) cv_.wait(lock);
    if (stop_) return false;
    // The wake event: the first wait returns at once, every later one times out after a
    // second (nothing signals it again). A suspension or stop cuts the wait short.
    if (!wake_) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!stop_ && !suspended_ && cv_.waitUntil(lock, deadline)) {
      }
    }
    wake_ = false;
    if (stop_) return false;
    if (suspended_) continue;
    awaitingUi_ = true;
    return true;
  }
}

void TGetXunleiStatusThd::run() {
  while (awaitTurn()) {
    if (!pass_(*this)) Applied();
  }
}

}  // namespace bw
