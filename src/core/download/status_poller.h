#pragma once
// TGetXunleiStatusThd: the one worker thread that runs the download queue's status pass once
// a second. A pass asks the engine, does its database work here and posts its result to the
// UI thread without waiting for it; the next pass starts a second after the UI thread has
// taken that result in (Applied()), so passes never pile up behind a busy window. Created
// suspended; StartDownloads and ResumeDownloads resume it, a pass may suspend it.
#include <chrono>
#include <functional>
#include <thread>

#include "core/common/thread_annotations.h"

namespace bw {

class TGetXunleiStatusThd {
 public:
  // `pass` runs on the poller's thread; it answers whether it posted a result to the UI
  // thread, which then calls Applied() once it has taken it in.
  explicit TGetXunleiStatusThd(std::function<bool(TGetXunleiStatusThd&)> pass);
  // Stops the thread (the process is ending) and waits for the pass under way, if any.
  ~TGetXunleiStatusThd();
  TGetXunleiStatusThd(const TGetXunleiStatusThd&) = delete;
  TGetXunleiStatusThd& operator=(const TGetXunleiStatusThd&) = delete;

  void Resume() EXCLUDES(mutex_);
  // The same, with the first pass held until Go(): the caller posts Go() to the UI thread,
  // so that pass runs after the UI thread's operation that resumed it, not during it.
  void ResumeAfterUi() EXCLUDES(mutex_);
  void Go() EXCLUDES(mutex_);
  // Takes effect before the next pass; never waits, so it may be called from a pass.
  void Suspend() EXCLUDES(mutex_);
  bool Suspended() const EXCLUDES(mutex_);
  // The UI thread has taken in the last pass's result: the next pass may follow.
  void Applied() EXCLUDES(mutex_);

 private:
  void run() EXCLUDES(mutex_);
  // Waits until a pass is due; false when the thread is to end.
  bool awaitTurn() EXCLUDES(mutex_);

  std::function<bool(TGetXunleiStatusThd&)> pass_;

  mutable Mutex mutex_;
  CondVar cv_;
  bool stop_ GUARDED_BY(mutex_) = false;
  bool suspended_ GUARDED_BY(mutex_) = true;
  bool wake_ GUARDED_BY(mutex_) = true;  // the wake event: auto-reset, initially signalled
  bool awaitingUi_ GUARDED_BY(mutex_) = false;
  bool held_ GUARDED_BY(mutex_) = false;  // ResumeAfterUi until Go
  std::thread thread_;
};

}  // namespace bw
