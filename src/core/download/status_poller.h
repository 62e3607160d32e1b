#pragma once
// TGetXunleiStatusThd: the one worker thread that refreshes every queued task's information
// once a second and hands each pass to the UI thread (blocking), where DownloadStatusMsg reads
// it. Created suspended; StartDownloads and ResumeDownloads resume it, a direct-extraction
// request suspends it from inside.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/common/app_context.h"
#include "core/common/ui_dispatcher.h"
#include "core/download/engine_binding.h"

namespace bw {

// WParam values of the status message.
inline constexpr int kStatusTick = 0;
inline constexpr int kDirectExtraction = 1;

class TGetXunleiStatusThd {
 public:
  // `target` is the status handler; it runs through `ui` on the UI thread while the poller
  // waits.
  TGetXunleiStatusThd(AppContext& ctx, EngineBinding& engine, UiDispatcher& ui, std::function<void(int)> target);
  // Stops the thread (the process is ending) and waits for it.
  ~TGetXunleiStatusThd();
  TGetXunleiStatusThd(const TGetXunleiStatusThd&) = delete;
  TGetXunleiStatusThd& operator=(const TGetXunleiStatusThd&) = delete;

  void Resume();
  // Takes effect before the next pass; never waits, so it may be called from the handler.
  void Suspend();
  bool Suspended() const;

 private:
  void run();
  void refreshTaskInfo();

  AppContext& ctx_;
  EngineBinding& engine_;
  UiDispatcher& ui_;
  std::function<void(int)> target_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool suspended_ = true;
  bool wake_ = true;  // the wake event: auto-reset, initially signalled
  std::thread thread_;
};

}  // namespace bw
