#include "core/download/status_poller.h"

#include <chrono>

namespace bw {

TGetXunleiStatusThd::TGetXunleiStatusThd(AppContext& ctx, EngineBinding& engine, UiDispatcher& ui,
                                         std::function<void(int)> target)
    : ctx_(ctx), engine_(engine), ui_(ui), target_(std::move(target)) {
  thread_ = std::thread([this] { run(); });
}

TGetXunleiStatusThd::~TGetXunleiStatusThd() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void TGetXunleiStatusThd::Resume() {
  {
    std::lock_guard lock(mutex_);
    suspended_ = false;
  }
  cv_.notify_all();
}

void TGetXunleiStatusThd::Suspend() {
  std::lock_guard lock(mutex_);
  suspended_ = true;
}

bool TGetXunleiStatusThd::Suspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

void TGetXunleiStatusThd::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stop_ || !suspended_; });
      if (stop_) return;
      // The wake event: the first wait returns at once, every later one times out after a
      // second (nothing signals it again). A suspension or stop cuts the wait short.
      if (!wake_) cv_.wait_for(lock, std::chrono::milliseconds(1000), [&] { return stop_ || suspended_; });
      wake_ = false;
      if (stop_) return;
      if (suspended_) continue;
    }
    bool allPresent;
    {
      std::lock_guard lists(ctx_.listsMutex);
      allPresent = ctx_.allPresent;
    }
    if (allPresent) {
      // Suspended before the request is handled, so a StartDownloads made by (or right after)
      // the handler resumes the poller instead of being undone.
      Suspend();
      ui_.deliver([this] { target_(kDirectExtraction); });
      continue;
    }
    refreshTaskInfo();
    ui_.deliver([this] { target_(kStatusTick); });
  }
}

void TGetXunleiStatusThd::refreshTaskInfo() {
  // The engine is asked without holding the lists' lock (the UI thread may be waiting for it);
  // the answers are written back under it, to entries still alive thanks to the shared
  // pointers even if the UI thread removed them meanwhile.
  ResInfoList entries;
  {
    std::lock_guard lists(ctx_.listsMutex);
    entries = ctx_.downloadList;
  }
  const auto query = engine_.api().XL_QueryTaskInfoEx;
  std::vector<EngineTaskInfo> infos(entries.size());
  std::vector<std::int32_t> handles(entries.size());
  for (std::size_t k = entries.size(); k-- > 0;) {
    {
      std::lock_guard lists(ctx_.listsMutex);
      handles[k] = entries[k]->taskHandle;
      infos[k] = entries[k]->taskInfo;
    }
    if (handles[k] == 0 || !query)
      InitTaskInfo(infos[k]);
    else
      query(handles[k], &infos[k]);
  }
  // An entry given a new task meanwhile keeps its record: the answer was about the old task.
  std::lock_guard lists(ctx_.listsMutex);
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (entries[k]->taskHandle == handles[k]) entries[k]->taskInfo = infos[k];
}

}  // namespace bw
