#include "core/download/download_queue.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <utility>

#include "core/common/fs_util.h"
#include "core/common/util.h"
#include "core/store/catalog.h"
#include "core/store/download_records.h"

namespace bw {

namespace {

constexpr std::int64_t kMiB = 1048576;

// Nearest whole number, ties to even (the default rounding mode).
int roundEven(double value) { return static_cast<int>(std::nearbyint(value)); }

int fractionPercent(const EngineTaskInfo& info) { return roundEven(static_cast<double>(taskFraction(info)) * 100.0); }

bool isInstaller(const TResInfo& entry) { return entry.resType == kResJavaInstaller; }

}  // namespace

DownloadQueue::DownloadQueue(AppContext& ctx, TDM& db, EngineBinding& engine, UiDispatcher& ui, Ports ports)
    : ctx_(ctx), db_(db), engine_(engine), ports_(ports) {
  statusThread_ = std::make_unique<TGetXunleiStatusThd>(ctx_, engine_, ui, [this](int w) { DownloadStatusMsg(w); });
}

DownloadQueue::~DownloadQueue() { statusThread_.reset(); }

void DownloadQueue::log(const std::string& text) { appendErrorLog(ctx_.dataDir, text); }

bool DownloadQueue::filePresent(const std::string& fileName) const {
  if (ctx_.resourcesDir.empty() || !isSafeFileName(fileName)) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(ctx_.resourcesDir / fileName, ec);
}

void DownloadQueue::markPresent(const std::string& resID) {
  // Not recorded: the row stays queued and the next start finds the file there again.
  (void)markResourcePresent(db_, resID);
}

void DownloadQueue::removeEntry(const ResInfoPtr& entry) {
  retries_.erase(entry.get());
  auto& list = ctx_.downloadList;
  auto it = std::find(list.begin(), list.end(), entry);
  if (it != list.end()) list.erase(it);
}

std::int32_t DownloadQueue::createAndStart(const std::string& url, const std::string& fileName,
                                           const std::string& savePath) {
  // An engine that failed to load has no entry points: the entry then simply gets no task,
  // as when the engine refuses one.
  const auto& api = engine_.api();
  if (!api.XL_CreateTask) return 0;
  EngineTaskParams params;
  if (!prepareTaskParams(params, url, fileName, savePath)) {
    trace("download: texts too long for the engine record: " + fileName);
    return 0;
  }
  const std::int32_t handle = api.XL_CreateTask(&params);
  if (handle != 0 && api.XL_StartTask) api.XL_StartTask(handle);
  return handle;
}

void DownloadQueue::StartDownloads() {
  {
    std::lock_guard lists(ctx_.listsMutex);
    auto& list = ctx_.downloadList;
    for (std::size_t i = list.size(); i-- > 0;) {
      if (i >= list.size()) continue;
      ResInfoPtr entry = list[i];
      if (filePresent(entry->resName)) {
        markPresent(entry->resID);
        removeEntry(entry);
        continue;
      }
      ports_.host.reportDownloadStarted(entry->resID);
      ctx_.doneCount = 0;
      ctx_.doneMB = 0;
      ctx_.startedCount += 1;
      retries_.erase(entry.get());
      if (std::int32_t handle = createAndStart(entry->url, entry->resName, entry->savePath); handle != 0)
        entry->taskHandle = handle;
    }
    if (list.empty()) ctx_.allPresent = true;
  }
  if (statusThread_->Suspended()) statusThread_->Resume();
}

std::string DownloadQueue::PackOfResource(const std::string& resID) {
  auto pack = packOfResource(db_, resID);
  if (!pack) trace("download: the pack of " + resID + " cannot be read: " + pack.error().message);
  return pack.value_or({});
}

void DownloadQueue::ResumeDownloads() {
  {
    std::lock_guard lists(ctx_.listsMutex);
    // A link handed over at start-up may have started downloads already: their counters,
    // tries and stops are theirs and stay.
    if (ctx_.downloadList.empty()) {
      ctx_.doneMB = 0;
      ctx_.doneCount = 0;
      ctx_.downloadBytes = 0;
      ctx_.localMB = 0;
      retries_.clear();
      stopped_.clear();
    }
  }
  // Downloads stopped by an earlier run get their tries again.
  (void)resetDownloadFailures(db_);
  auto rows = queuedDownloads(db_);
  // An unreadable queue resumes nothing, but the packs already complete are still unpacked.
  if (!rows) trace("download: the queue cannot be read: " + rows.error().message);
  if (!rows || rows->empty()) {
    ExtractUnfinishedPacks();
    return;
  }
  for (const auto& row : *rows) {
    const std::string& url = row.url;
    const std::string& fileName = row.fileName;
    const std::string& savePath = row.savePath;
    const std::string& resID = row.resID;
    std::lock_guard lists(ctx_.listsMutex);
    // Already a task of this run: its file may be complete before the status tick has
    // recorded it, and taking it as present here would unpack its pack early and skip the
    // completion (and with it the reload of what is known).
    if (std::any_of(ctx_.downloadList.begin(), ctx_.downloadList.end(),
                    [&](const ResInfoPtr& e) { return e && e->resID == resID; }))
      continue;
    ctx_.startedCount += 1;
    if (filePresent(fileName)) {
      markPresent(resID);
      continue;
    }
    const std::int32_t handle = createAndStart(url, fileName, savePath);
    if (handle == 0) continue;
    if (resID != kInstallerResID) {
      const std::string pack = PackOfResource(resID);
      if (pack.empty()) continue;  // the task runs on; no pack shows it
      ctx_.currentPackId = pack;
      ResInfoPtr entry = findLocalResource(ctx_, resID, false);
      if (!entry) continue;
      entry->taskHandle = handle;
      entry->imID = pack;
      ctx_.downloadBytes += static_cast<std::int64_t>(entry->resSize) * kMiB;
      ctx_.downloadList.push_back(entry);
    } else {
      auto entry = std::make_shared<TResInfo>();
      entry->taskHandle = handle;
      entry->resType = kResJavaInstaller;
      entry->isDown = 1;
      entry->resID = resID;
      entry->resName = fileName;
      entry->savePath = savePath;
      entry->url = url;
      ctx_.downloadList.push_back(entry);
    }
  }
  if (auto left = queuedDownloads(db_); left && !left->empty()) {
    if (statusThread_->Suspended()) statusThread_->Resume();
    // A pack that waits for no download is unpacked now: another pack's download, which may
    // never succeed, must not hold it back.
    bool reloaded = false;
    for (TMCCListData* row : ports_.view.packRows()) {
      if (!row || row->imStatus != 0) continue;
      // (Unreadable counts as waiting for nothing, as the run itself then finds what is missing.)
      if (packWaitsForDownloads(db_, row->imID).value_or(false)) continue;
      if (!std::exchange(reloaded, true)) ports_.host.LoadKnownResources();
      {
        std::lock_guard lists(ctx_.listsMutex);
        ctx_.currentPackId = row->imID;
      }
      ports_.extraction.startExtraction(*row);
    }
  } else {
    ExtractUnfinishedPacks();
  }
}

void DownloadQueue::ResumePack(const std::string& imID) {
  {
    std::lock_guard lists(ctx_.listsMutex);
    std::erase_if(stopped_, [&](const StoppedDownload& s) { return s.imID == imID; });
    // Nothing else downloading: the figures start again with this pack.
    if (!resourceDownloadsQueued()) {
      ctx_.doneMB = 0;
      ctx_.doneCount = 0;
      ctx_.startedCount = 0;
      ctx_.downloadBytes = 0;
      samples_.clear();
    }
  }
  TMCCListData* row = ports_.view.FindPackRow(imID);
  if (row) {
    row->failed = false;
    row->progress = 0;
    row->stateText = row->progressText = "- / -";
    row->speedText.clear();
    ports_.view.repaintPackList();
  }
  // Its tries start again (the counts are kept for the error log's sake only).
  (void)resetDownloadFailures(db_);
  std::vector<QueuedDownload> rows;
  for (const std::string& resID : packMemberIds(db_, imID).value_or({})) {
    auto queuedOf = queuedDownloadsOf(db_, resID);
    if (!queuedOf) {
      trace("download: the queue cannot be read: " + queuedOf.error().message);
      continue;
    }
    rows.insert(rows.end(), queuedOf->begin(), queuedOf->end());
  }
  bool queued = false;
  for (const auto& r : rows) {
    const std::string& resID = r.resID;
    const std::string& fileName = r.fileName;
    std::lock_guard lists(ctx_.listsMutex);
    if (std::any_of(ctx_.downloadList.begin(), ctx_.downloadList.end(),
                    [&](const ResInfoPtr& e) { return e && e->resID == resID; })) {
      queued = true;
      continue;
    }
    if (filePresent(fileName)) {
      markPresent(resID);
      continue;
    }
    ResInfoPtr entry = findLocalResource(ctx_, resID, false);
    if (!entry) continue;
    ports_.host.reportDownloadStarted(resID);
    const std::int32_t handle = createAndStart(r.url, fileName, r.savePath);
    if (handle == 0) continue;
    retries_.erase(entry.get());
    entry->taskHandle = handle;
    entry->imID = imID;
    ctx_.startedCount += 1;
    ctx_.downloadBytes += static_cast<std::int64_t>(entry->resSize) * kMiB;
    ctx_.downloadList.push_back(entry);
    ctx_.currentPackId = imID;
    queued = true;
  }
  if (queued) {
    if (statusThread_->Suspended()) statusThread_->Resume();
    return;
  }
  // Every file is here now: the pack is unpacked, without its game when that is in place.
  if (!row || (row->imStatus == 1 && !ports_.host.isReconfiguring() && rows.empty())) return;
  ports_.host.LoadKnownResources();
  {
    std::lock_guard lists(ctx_.listsMutex);
    ctx_.currentPackId = imID;
  }
  if (row->imStatus == 1) row->unzipGame = false;
  ports_.extraction.startExtraction(*row);
}

void DownloadQueue::ExtractUnfinishedPacks() {
  bool reloaded = false;
  for (TMCCListData* row : ports_.view.packRows()) {
    if (!row || row->imStatus != 0) continue;
    // The run places what is known: resources recorded since the start must be in it.
    if (!std::exchange(reloaded, true)) ports_.host.LoadKnownResources();
    {
      std::lock_guard lists(ctx_.listsMutex);
      ctx_.currentPackId = row->imID;
    }
    ports_.extraction.startExtraction(*row);
  }
}

void DownloadQueue::CancelPackDownloads(const std::string& imID) {
  auto members = packMemberIds(db_, imID);
  if (!members) trace("download: the members of " + imID + " cannot be read: " + members.error().message);
  if (!members || members->empty()) return;
  const auto& api = engine_.api();
  for (const std::string& resID : *members) {
    if (resID.size() != 32) continue;
    {
      // Every entry whose task can be stopped goes, whichever pack it belongs to: this
      // runs only when the pack being built is deleted, and the queue holds no other pack.
      std::lock_guard lists(ctx_.listsMutex);
      auto& list = ctx_.downloadList;
      for (std::size_t i = list.size(); i-- > 0;) {
        if (i >= list.size()) continue;
        ResInfoPtr entry = list[i];
        if (!api.XL_StopTask || !api.XL_StopTask(entry->taskHandle)) continue;
        if (api.XL_DeleteTask) api.XL_DeleteTask(entry->taskHandle);
        EngineTaskParams params;
        if (api.XL_DelTempFile && prepareTaskParams(params, entry->url, entry->resName, entry->savePath) &&
            api.XL_DelTempFile(&params))
          trace("download: partial file removed for " + entry->resName);
        removeEntry(entry);
      }
    }
    // A download this run never started (a pack left unfinished by an earlier run) still has
    // its partial file: it goes with the pack unless another pack waits for the same file.
    // Kept when either answer is unknown: another pack may still want it.
    if (api.XL_DelTempFile) {
      auto queued = queuedDownloadsOf(db_, resID);
      if (queued && !queued->empty() && !resourceInOtherPack(db_, resID, imID).value_or(true)) {
        for (const auto& q : *queued) {
          EngineTaskParams params;
          if (prepareTaskParams(params, q.url, q.fileName, q.savePath) && api.XL_DelTempFile(&params))
            trace("download: partial file removed for " + q.fileName);
        }
      }
    }
    (void)forgetQueuedDownload(db_, resID);
    // Only a resource still to be fetched is forgotten. One that is here, or that another
    // pack holds, stays known: without its row that pack's game could no longer be found.
    (void)forgetUnfetchedResource(db_, resID, imID);
  }
}

void DownloadQueue::DownloadStatusMsg(int wParam) {
  if (wParam == kDirectExtraction)
    directExtraction();
  else if (wParam == kStatusTick)
    statusTick();
}

void DownloadQueue::directExtraction() {
  std::string packId;
  {
    std::lock_guard lists(ctx_.listsMutex);
    if (!ctx_.allPresent) return;
    packId = ctx_.currentPackId;
  }
  ports_.host.LoadKnownResources();
  if (TMCCListData* row = ports_.view.FindPackRow(packId)) ports_.extraction.startExtraction(*row);
  std::lock_guard lists(ctx_.listsMutex);
  ctx_.allPresent = false;
}

void DownloadQueue::taskFailed(const ResInfoPtr& entry, TMCCListData* row) {
  Retry& retry = retries_[entry.get()];
  if (retry.at != 0) {
    // This failure is counted already; the task waits for its turn.
    if (tick_ >= retry.at) {
      retry.at = 0;
      if (const auto start = engine_.api().XL_StartTask) start(entry->taskHandle);
    }
    return;
  }
  const std::int32_t code = taskFailCode(entry->taskInfo);
  log("TSC_ERROR___taskID:" + std::to_string(entry->taskHandle) + ", viewName:" + entry->viewName +
      ", fail_code:" + std::to_string(code));
  (void)countDownloadFailure(db_, entry->resID);
  retry.failures += 1;
  if (failureIsFinal(code) || retry.failures >= kMaxDownloadFailures) return stopDownload(entry, row, code);
  const std::uint64_t wait = std::uint64_t{1} << (retry.failures - 1);
  retry.at = tick_ + wait;
  trace("download: " + entry->viewName + " failed (" + failureWords(code) + "), try " +
        std::to_string(retry.failures + 1) + " of " + std::to_string(kMaxDownloadFailures) + " in " +
        std::to_string(wait) + " s");
  if (!isInstaller(*entry))
    ports_.view.setLabel2("下载出错," + std::to_string(wait) + "秒后重试:" + entry->viewName + "(" +
                          failureReason(code) + ")");
  (void)row;
}

bool DownloadQueue::resourceDownloadsQueued() const {
  return std::any_of(ctx_.downloadList.begin(), ctx_.downloadList.end(),
                     [](const ResInfoPtr& e) { return e && !isInstaller(*e); });
}

void DownloadQueue::stopPackDownloads(const std::string& imID) {
  const auto& api = engine_.api();
  auto& list = ctx_.downloadList;
  for (std::size_t i = list.size(); i-- > 0;) {
    if (i >= list.size()) continue;
    ResInfoPtr entry = list[i];
    if (!entry || isInstaller(*entry) || entry->imID != imID) continue;
    // Deleting a task keeps its partial file: a retry goes on from there.
    if (api.XL_DeleteTask && entry->taskHandle != 0) api.XL_DeleteTask(entry->taskHandle);
    entry->taskHandle = 0;
    ctx_.downloadBytes -= std::min<std::int64_t>(ctx_.downloadBytes, static_cast<std::int64_t>(entry->resSize) * kMiB);
    removeEntry(entry);
  }
}

void DownloadQueue::stopDownload(const ResInfoPtr& entry, TMCCListData* row, std::int32_t failCode) {
  std::string reason = failureWords(failCode);
  std::int64_t needed = 0;
  if (failCode == kFailDiskFull) {
    // Where, and how much is missing: the user has to make room, and nothing retries
    // before the next resume.
    needed =
        std::max<std::int64_t>(static_cast<std::int64_t>(entry->resSize) * kMiB - taskReceived(entry->taskInfo), 0);
    std::error_code ec;
    const auto space = std::filesystem::space(entry->savePath, ec);
    reason += " in " + entry->savePath + ": " + sizeText(needed) + " more needed";
    if (!ec) reason += ", " + sizeText(static_cast<std::int64_t>(space.available)) + " free";
  }
  const std::string words = failureReason(failCode, needed);
  const int failures = retries_[entry.get()].failures;
  log(entry->viewName + ": download stopped after " + std::to_string(failures) + " failure(s): " + reason);
  trace("download: " + entry->viewName + " stopped: " + reason);
  stopped_.push_back({entry->imID, entry->resID, entry->resName, entry->viewName, reason, words});
  // The partial file and the queue row stay: resume takes them up again.
  if (const auto drop = engine_.api().XL_DeleteTask) drop(entry->taskHandle);
  removeEntry(entry);
  if (isInstaller(*entry)) {
    ports_.view.setJavaCaption("游戏环境下载失败:" + words);
    return;
  }
  // The pack cannot be finished in this run: the rest of it waits for a retry instead of
  // holding the program up.
  stopPackDownloads(entry->imID);
  const std::string said = entry->viewName + ":" + words;
  ports_.view.setLabel2("下载失败:" + said);
  if (row) {
    row->failed = true;
    row->stateText = "下载失败";
    row->progressText = said;
    row->speedText.clear();
    ports_.view.repaintPackList();
  }
  if (!resourceDownloadsQueued()) {
    samples_.clear();
    ports_.view.setCreating(false);
  }
  ports_.host.downloadsStopped(entry->imID, said);
}

std::string DownloadQueue::stoppedReasonOf(const std::string& imID) const {
  for (const auto& s : stopped_)
    if (!imID.empty() && s.imID == imID) return s.viewName + ":" + s.playerReason;
  return {};
}

void DownloadQueue::markStoppedRows() {
  for (const auto& s : stopped_) {
    if (s.imID.empty()) continue;
    TMCCListData* row = ports_.view.FindPackRow(s.imID);
    if (!row || row->failed) continue;
    row->failed = true;
    row->stateText = "下载失败";
    row->progressText = stoppedReasonOf(s.imID);
    row->speedText.clear();
    ports_.view.repaintPackList();
  }
}

std::string DownloadQueue::speedText(std::int64_t received, std::int64_t total) {
  const auto now = std::chrono::steady_clock::now();
  // A count that fell (a new start of the queue) begins a new measurement.
  if (!samples_.empty() && received < samples_.back().second) samples_.clear();
  samples_.emplace_back(now, received);
  // The last five seconds or so: steady enough to read, quick to follow a change.
  while (samples_.size() > 6) samples_.erase(samples_.begin());
  const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
  if (samples_.size() < 2 || seconds < 0.5) return {};
  const double perSecond = static_cast<double>(received - samples_.front().second) / seconds;
  std::string text = megabytesText(static_cast<std::int64_t>(perSecond)) + " MB/s";
  const std::int64_t left = total - received;
  if (perSecond >= 1.0 && left > 0) {
    const auto secs = static_cast<std::int64_t>(std::ceil(static_cast<double>(left) / perSecond));
    text += " · 剩余 ";
    if (secs >= 3600)
      text += std::to_string(secs / 3600) + "小时" + std::to_string(secs % 3600 / 60) + "分";
    else if (secs >= 60)
      text += std::to_string(secs / 60) + "分" + std::to_string(secs % 60) + "秒";
    else
      text += std::to_string(secs) + "秒";
  }
  return text;
}

void DownloadQueue::statusTick() {
  std::lock_guard lists(ctx_.listsMutex);
  ++tick_;
  const auto& api = engine_.api();
  auto& list = ctx_.downloadList;
  // 64-bit throughout: a pack may exceed 2 GiB.
  std::int64_t received = ctx_.doneMB * kMiB;
  TMCCListData* row = nullptr;
  ResInfoPtr last;
  // A pack whose unpacking starts in this tick shows that, not its last download figures.
  std::string extracting;

  // A stopped pack takes its other entries out too, which can move an entry already seen in
  // this pass to a lower place.
  std::set<const TResInfo*> seen;
  for (std::size_t i = list.size(); i-- > 0;) {
    if (i >= list.size()) continue;  // a call below shortened the queue
    ResInfoPtr entry = list[i];
    if (!seen.insert(entry.get()).second) continue;
    if (entry->isDown == 0) return;
    last = entry;
    row = isInstaller(*entry) ? nullptr : ports_.view.FindPackRow(entry->imID);
    const EngineTaskInfo& info = entry->taskInfo;
    const std::string failCode = std::to_string(taskFailCode(info));
    switch (taskStatus(info)) {
      case TSC_ERROR: taskFailed(entry, row); break;
      case TSC_PAUSE:
        log(entry->viewName + ",TSC_PAUSE, fail_code:" + failCode);
        if (api.XL_StartTask) api.XL_StartTask(entry->taskHandle);
        (void)countDownloadFailure(db_, entry->resID);
        break;
      case TSC_DOWNLOADING:
        if (isInstaller(*entry)) {
          ports_.view.setJavaCaption("正在下载游戏环境..." + std::to_string(fractionPercent(info)) + "%");
        } else {
          ports_.view.setCreating(true);
          received += taskReceived(info);
        }
        break;
      case TSC_COMPLETE:
        if (isInstaller(*entry)) {
          (void)forgetQueuedDownload(db_, entry->resID);
          ports_.javaInstaller.StartJavaInstaller(entry->resName);
          if (api.XL_DeleteTask) api.XL_DeleteTask(entry->taskHandle);
          removeEntry(entry);
          break;
        }
        ctx_.doneCount += 1;
        ctx_.doneMB += entry->resSize;
        if (auto recorded = recordDownloadComplete(db_, entry->resID); !recorded)
          // Rolled back: the row stays, so the next start resumes or skips the download.
          trace("download: completion not recorded: " + recorded.error().message);
        {
          // Only this pack's downloads count: one that another pack waits for (or that was
          // stopped) must not keep this pack from being unpacked.
          if (row && !packWaitsForOthers(db_, entry->imID, std::string(kInstallerResID)).value_or(false)) {
            ports_.host.LoadKnownResources();
            // A pack configured before has its game in place already.
            if (ports_.host.isReconfiguring() || row->imStatus == 1) row->unzipGame = false;
            ports_.extraction.startExtraction(*row);
            extracting = row->imID;
          }
        }
        if (api.XL_DeleteTask) api.XL_DeleteTask(entry->taskHandle);
        removeEntry(entry);
        break;
      case TSC_STOPPENDING: log(entry->viewName + ", Status:TSC_STOPPENDING!_fail_code:" + failCode); break;
      default: break;
    }
  }

  markStoppedRows();
  if (!row || !last || row->failed || row->imID == extracting) return;
  const std::int64_t total = ctx_.downloadBytes;
  const std::int64_t done = std::min(received, total);
  const int percent = total > 0 ? roundEven(static_cast<double>(done) / static_cast<double>(total) * 100.0) : 0;
  row->progress = percent;
  row->stateText = std::to_string(ctx_.doneCount) + "/" + std::to_string(ctx_.startedCount) + "个";
  // One unit on the whole row, and what the player wants to know while waiting: how fast,
  // and for how long still.
  row->progressText = megabytesText(done) + "/" + megabytesText(total) + " MB";
  row->speedText = speedText(done, total);
  ports_.view.repaintPackList();
  ports_.view.setTaskbarProgress(percent);
  ports_.view.setLabel2("整合包配置中..." + last->viewName + ":" + std::to_string(fractionPercent(last->taskInfo)) +
                        "%");
}

}  // namespace bw
