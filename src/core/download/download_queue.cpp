#include "core/download/download_queue.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/common/fs_util.h"
#include "core/common/util.h"
#include "core/store/catalog.h"
#include "core/store/download_records.h"
#include "core/store/pack_rows.h"

namespace bw {

namespace {

constexpr std::int64_t kMiB = 1048576;

// Nearest whole number, ties to even (the default rounding mode).
int roundEven(double value) { return static_cast<int>(std::nearbyint(value)); }

int fractionPercent(const EngineTaskInfo& info) { return roundEven(static_cast<double>(taskFraction(info)) * 100.0); }

bool isInstaller(const TResInfo& entry) { return entry.resType == kResJavaInstaller; }

// What a pass (or another copy of the queue) needs of an entry, taken under the lists' lock.
StatusStep watch(const ResInfoPtr& entry) {
  StatusStep step;
  step.entry = entry;
  step.taskHandle = entry->taskHandle;
  step.taskInfo = entry->taskInfo;
  step.isDown = entry->isDown;
  step.installer = isInstaller(*entry);
  step.resID = entry->resID;
  step.imID = entry->imID;
  step.viewName = entry->viewName;
  step.resName = entry->resName;
  step.savePath = entry->savePath;
  step.url = entry->url;
  step.resSize = entry->resSize;
  return step;
}

}  // namespace

DownloadQueue::DownloadQueue(AppContext& ctx, TDM& db, EngineBinding& engine, UiDispatcher& ui, Ports ports)
    : ctx_(ctx), db_(db), engine_(engine), ports_(ports), ui_(ui) {
  statusThread_ =
      std::make_unique<TGetXunleiStatusThd>([this](TGetXunleiStatusThd& poller) { return pollerPass(poller); });
}

DownloadQueue::~DownloadQueue() {
  {
    // A pass posted and not yet applied finds the queue gone; one being applied ends first.
    MutexLock lock(life_->mutex);
    life_->alive = false;
  }
  statusThread_.reset();
}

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
  StartPlan plan = planStarts();
  makeTasks(plan);
  applyStarts(plan);
}

void DownloadQueue::StartDownloadsOn(SerialWorker& worker) {
  auto plan = std::make_shared<StartPlan>(planStarts());
  if (plan->starts.empty()) return applyStarts(*plan);
  for (const auto& start : plan->starts) starting_.insert(start.entry.get());
  worker.run([this, plan] { makeTasks(*plan); }, whileAlive([this, plan] {
               for (const auto& start : plan->starts) starting_.erase(start.entry.get());
               applyStarts(*plan);
             }));
}

DownloadQueue::StartPlan DownloadQueue::planStarts() {
  // The statements and the reports are made from a copy of the queue, with the lists' lock
  // held only to read and change them.
  std::vector<StatusStep> entries = copyQueue();
  StartPlan plan;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (filePresent(it->resName)) {
      markPresent(it->resID);
      MutexLock lists(ctx_.listsMutex);
      removeEntry(it->entry);
      continue;
    }
    ports_.host.reportDownloadStarted(it->resID);
    {
      MutexLock lists(ctx_.listsMutex);
      ctx_.doneCount = 0;
      ctx_.doneMB = 0;
      ctx_.startedCount += 1;
    }
    plan.restarted.push_back(it->entry.get());
    plan.starts.push_back({it->entry, std::move(it->url), std::move(it->resName), std::move(it->savePath)});
  }
  return plan;
}

void DownloadQueue::makeTasks(StartPlan& plan) {
  for (auto& start : plan.starts) start.handle = createAndStart(start.url, start.resName, start.savePath);
}

void DownloadQueue::applyStarts(const StartPlan& plan) {
  // A task nobody watches goes again: one made for an entry taken out meanwhile (its pack
  // deleted), and the earlier task of an entry started again (a new pack's start restarts the
  // whole queue; the new task resumes from the earlier one's bytes, which the engine keeps).
  std::vector<std::int32_t> orphans;
  {
    MutexLock lists(ctx_.listsMutex);
    std::unordered_set<const TResInfo*> queued;
    for (const ResInfoPtr& entry : ctx_.downloadList) queued.insert(entry.get());
    for (const auto& start : plan.starts) {
      if (start.handle == 0) continue;
      if (queued.contains(start.entry.get())) {
        if (start.entry->taskHandle != 0 && start.entry->taskHandle != start.handle)
          orphans.push_back(start.entry->taskHandle);
        start.entry->taskHandle = start.handle;
      } else {
        orphans.push_back(start.handle);
      }
    }
    if (ctx_.downloadList.empty()) ctx_.allPresent = true;
  }
  if (const auto drop = engine_.api().XL_DeleteTask)
    for (std::int32_t handle : orphans) drop(handle);
  resetRetries(plan.restarted);
  publish();
  resumePoller();
}

std::string DownloadQueue::PackOfResource(const std::string& resID) {
  auto pack = packOfResource(db_, resID);
  if (!pack) trace("download: the pack of " + resID + " cannot be read: " + pack.error().message);
  return pack.value_or({});
}

void DownloadQueue::ResumeDownloads() {
  {
    MutexLock lists(ctx_.listsMutex);
    // A link handed over at start-up may have started downloads already: their counters,
    // tries and stops are theirs and stay.
    if (ctx_.downloadList.empty()) {
      ctx_.doneMB = 0;
      ctx_.doneCount = 0;
      ctx_.downloadBytes = 0;
      ctx_.localMB = 0;
      stopped_.clear();
      MutexLock lock(stateMutex_);
      resetAllRetries_ = true;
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
    {
      MutexLock lists(ctx_.listsMutex);
      // Already a task of this run: its file may be complete before the status tick has
      // recorded it, and taking it as present here would unpack its pack early and skip the
      // completion (and with it the reload of what is known).
      if (queuedHere(resID)) continue;
      ctx_.startedCount += 1;
    }
    if (filePresent(fileName)) {
      markPresent(resID);
      continue;
    }
    const std::int32_t handle = createAndStart(url, fileName, savePath);
    if (handle == 0) continue;
    if (resID != kInstallerResID) {
      const std::string pack = PackOfResource(resID);
      if (pack.empty()) continue;  // the task runs on; no pack shows it
      ResInfoPtr entry = findLocalResource(ctx_, resID, false);
      MutexLock lists(ctx_.listsMutex);
      ctx_.currentPackId = pack;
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
      MutexLock lists(ctx_.listsMutex);
      ctx_.downloadList.push_back(entry);
    }
  }
  publish();
  if (auto left = queuedDownloads(db_); left && !left->empty()) {
    resumePoller();
    // A pack that waits for no download is unpacked now: another pack's download, which may
    // never succeed, must not hold it back.
    bool reloaded = false;
    for (TMCCListData* row : ports_.view.packRows()) {
      if (!row || row->imStatus != 0) continue;
      // (Unreadable counts as waiting for nothing, as the run itself then finds what is missing.)
      if (packWaitsForDownloads(db_, row->imID).value_or(false)) continue;
      if (!std::exchange(reloaded, true)) ports_.host.LoadKnownResources();
      {
        MutexLock lists(ctx_.listsMutex);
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
    MutexLock lists(ctx_.listsMutex);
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
    {
      MutexLock lists(ctx_.listsMutex);
      if (queuedHere(resID)) {
        queued = true;
        continue;
      }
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
    resetRetries({entry.get()});
    MutexLock lists(ctx_.listsMutex);
    entry->taskHandle = handle;
    entry->imID = imID;
    ctx_.startedCount += 1;
    ctx_.downloadBytes += static_cast<std::int64_t>(entry->resSize) * kMiB;
    ctx_.downloadList.push_back(entry);
    ctx_.currentPackId = imID;
    queued = true;
  }
  publish();
  if (queued) {
    resumePoller();
    return;
  }
  // Every file is here now: the pack is unpacked, without its game when that is in place.
  if (!row || (row->imStatus == 1 && !ports_.host.isReconfiguring() && rows.empty())) return;
  ports_.host.LoadKnownResources();
  {
    MutexLock lists(ctx_.listsMutex);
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
      MutexLock lists(ctx_.listsMutex);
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
  if (!starting_.empty()) {
    // Entries whose tasks a worker is making right now have none to stop yet: they go too,
    // and their tasks are deleted as soon as they are made.
    MutexLock lists(ctx_.listsMutex);
    std::erase_if(ctx_.downloadList, [&](const ResInfoPtr& e) { return starting_.contains(e.get()); });
  }
  for (const std::string& resID : *members) {
    if (resID.size() != 32) continue;
    // Every entry whose task can be stopped goes, whichever pack it belongs to: this runs
    // only when the pack being built is deleted, and the queue holds no other pack.
    std::vector<StatusStep> entries = copyQueue();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (!api.XL_StopTask || !api.XL_StopTask(it->taskHandle)) continue;
      if (api.XL_DeleteTask) api.XL_DeleteTask(it->taskHandle);
      EngineTaskParams params;
      if (api.XL_DelTempFile && prepareTaskParams(params, it->url, it->resName, it->savePath) &&
          api.XL_DelTempFile(&params))
        trace("download: partial file removed for " + it->resName);
      MutexLock lists(ctx_.listsMutex);
      removeEntry(it->entry);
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
  publish();
}

void DownloadQueue::onAllPresent(const Result<ResInfoList>& known) {
  std::string packId;
  {
    MutexLock lists(ctx_.listsMutex);
    if (!ctx_.allPresent) return;
    packId = ctx_.currentPackId;
  }
  ports_.host.applyKnownResources(known);
  if (TMCCListData* row = ports_.view.FindPackRow(packId)) ports_.extraction.startExtraction(*row);
  {
    MutexLock lists(ctx_.listsMutex);
    ctx_.allPresent = false;
  }
  publish();
}

bool DownloadQueue::queuedHere(const std::string& resID) const {
  return std::any_of(ctx_.downloadList.begin(), ctx_.downloadList.end(),
                     [&](const ResInfoPtr& e) { return e && e->resID == resID; });
}

bool DownloadQueue::resourceDownloadsQueued() const {
  return std::any_of(ctx_.downloadList.begin(), ctx_.downloadList.end(),
                     [](const ResInfoPtr& e) { return e && !isInstaller(*e); });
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

// ---- the status pass

std::function<void()> DownloadQueue::whileAlive(std::function<void()> fn) const {
  return [life = std::weak_ptr<Life>(life_), fn = std::move(fn)] {
    auto token = life.lock();
    if (!token) return;
    MutexLock lock(token->mutex);
    if (token->alive) fn();
  };
}

std::vector<StatusStep> DownloadQueue::copyQueue() const {
  MutexLock lists(ctx_.listsMutex);
  std::vector<StatusStep> copy;
  copy.reserve(ctx_.downloadList.size());
  for (const ResInfoPtr& entry : ctx_.downloadList)
    if (entry) copy.push_back(watch(entry));
  return copy;
}

void DownloadQueue::publish() {
  std::vector<StatusStep> copy = copyQueue();
  bool allPresent = false;
  {
    MutexLock lists(ctx_.listsMutex);
    allPresent = ctx_.allPresent;
  }
  MutexLock lock(stateMutex_);
  published_ = std::move(copy);
  allPresent_ = allPresent;
}

void DownloadQueue::resetRetries(std::vector<const TResInfo*> entries) {
  MutexLock lock(stateMutex_);
  retryResets_.insert(retryResets_.end(), entries.begin(), entries.end());
}

void DownloadQueue::resumePoller() {
  if (!statusThread_->Suspended()) return;
  statusThread_->ResumeAfterUi();
  ui_.post(whileAlive([this] { statusThread_->Go(); }));
}

bool DownloadQueue::pollerPass(TGetXunleiStatusThd& poller) {
  std::vector<StatusStep> entries;
  bool allPresent = false;
  {
    MutexLock lock(stateMutex_);
    allPresent = std::exchange(allPresent_, false);
    if (!allPresent) entries = published_;
  }
  if (allPresent) {
    // Suspended before the request is handled, so a StartDownloads made by (or right after)
    // the handler resumes the poller instead of being undone.
    poller.Suspend();
    // The unpacking places what is known, read here rather than on the UI thread.
    auto known = std::make_shared<Result<ResInfoList>>(readKnownResources(db_));
    ui_.post(whileAlive([this, known] {
      onAllPresent(*known);
      statusThread_->Applied();
    }));
    return true;
  }
  // The engine is asked with no lock held: the UI thread goes on meanwhile.
  const auto query = engine_.api().XL_QueryTaskInfoEx;
  for (StatusStep& e : entries) {
    if (e.taskHandle == 0 || !query)
      InitTaskInfo(e.taskInfo);
    else
      query(e.taskHandle, &e.taskInfo);
  }
  auto pass = std::make_shared<StatusPass>(computePass(std::move(entries)));
  ui_.post(whileAlive([this, pass] {
    onStatusPass(*pass);
    statusThread_->Applied();
  }));
  return true;
}

void DownloadQueue::statusTickNow() {
  publish();
  std::vector<StatusStep> entries;
  {
    MutexLock lock(stateMutex_);
    entries = published_;
  }
  onStatusPass(computePass(std::move(entries)));
}

StatusPass DownloadQueue::computePass(std::vector<StatusStep> entries) {
  StatusPass pass;
  for (const StatusStep& e : entries) {
    pass.tasks.emplace_back(e.entry, e.taskHandle);
    pass.infos.push_back(e.taskInfo);
  }
  std::vector<const TResInfo*> resets;
  bool resetAll = false;
  {
    MutexLock lock(stateMutex_);
    resets.swap(retryResets_);
    resetAll = std::exchange(resetAllRetries_, false);
  }
  MutexLock lock(passMutex_);
  ++tick_;
  if (resetAll) retries_.clear();
  for (const TResInfo* r : resets) retries_.erase(r);
  // The retries of entries no longer queued go (and one whose entry has a new task starts
  // again from zero when it is looked up).
  std::erase_if(retries_, [&](const auto& kv) {
    return std::none_of(entries.begin(), entries.end(), [&](const StatusStep& e) { return e.entry.get() == kv.first; });
  });
  // Last to first, as the list was always walked; a stopped pack takes its other entries out
  // (they are marked gone and skipped).
  std::set<const TResInfo*> gone;
  for (std::size_t i = entries.size(); i-- > 0;) {
    StatusStep& e = entries[i];
    if (e.entry == nullptr || gone.contains(e.entry.get())) continue;
    if (e.isDown == 0) {
      pass.endedAtPresent = true;
      break;
    }
    examine(pass, e, entries, i);
    if (pass.steps.back().kind == StatusStep::Kind::Stopped)
      for (const auto& mate : pass.steps.back().packMates) gone.insert(mate.first.get());
  }
  // A pack made ready here is unpacked with what is known, this pass's downloads included:
  // read after they were recorded, and here, so that the UI thread runs no statement for it.
  if (std::any_of(pass.steps.begin(), pass.steps.end(), [](const StatusStep& s) { return s.packReady; }))
    pass.known = readKnownResources(db_);
  return pass;
}

void DownloadQueue::examine(StatusPass& pass, StatusStep& step, std::vector<StatusStep>& entries, std::size_t index) {
  const auto& api = engine_.api();
  const EngineTaskInfo& info = step.taskInfo;
  const std::string failCode = std::to_string(taskFailCode(info));
  switch (taskStatus(info)) {
    case TSC_ERROR: taskFailed(step, entries, index); break;
    case TSC_PAUSE:
      log(step.viewName + ",TSC_PAUSE, fail_code:" + failCode);
      if (api.XL_StartTask) api.XL_StartTask(step.taskHandle);
      (void)countDownloadFailure(db_, step.resID);
      break;
    case TSC_DOWNLOADING: step.kind = StatusStep::Kind::Downloading; break;
    case TSC_COMPLETE:
      if (step.installer) {
        (void)forgetQueuedDownload(db_, step.resID);
        step.kind = StatusStep::Kind::InstallerReady;
      } else {
        if (auto recorded = recordDownloadComplete(db_, step.resID); !recorded)
          // Rolled back: the row stays, so the next start resumes or skips the download.
          trace("download: completion not recorded: " + recorded.error().message);
        // Only this pack's downloads count: one that another pack waits for (or that was
        // stopped) must not keep this pack from being unpacked.
        step.packReady = !packWaitsForOthers(db_, step.imID, std::string(kInstallerResID)).value_or(false);
        step.kind = StatusStep::Kind::Completed;
      }
      if (api.XL_DeleteTask) api.XL_DeleteTask(step.taskHandle);
      break;
    case TSC_STOPPENDING: log(step.viewName + ", Status:TSC_STOPPENDING!_fail_code:" + failCode); break;
    default: break;
  }
  pass.steps.push_back(step);
}

void DownloadQueue::taskFailed(StatusStep& step, std::vector<StatusStep>& entries, std::size_t index) {
  Retry& retry = retries_[step.entry.get()];
  if (retry.taskHandle != step.taskHandle) retry = Retry{step.taskHandle};
  if (retry.at != 0) {
    // This failure is counted already; the task waits for its turn.
    if (tick_ >= retry.at) {
      retry.at = 0;
      if (const auto start = engine_.api().XL_StartTask) start(step.taskHandle);
    }
    return;
  }
  const std::int32_t code = taskFailCode(step.taskInfo);
  log("TSC_ERROR___taskID:" + std::to_string(step.taskHandle) + ", viewName:" + step.viewName +
      ", fail_code:" + std::to_string(code));
  (void)countDownloadFailure(db_, step.resID);
  retry.failures += 1;
  if (failureIsFinal(code) || retry.failures >= kMaxDownloadFailures) return stopDownload(step, entries, index, code);
  const std::uint64_t wait = std::uint64_t{1} << (retry.failures - 1);
  retry.at = tick_ + wait;
  trace("download: " + step.viewName + " failed (" + failureWords(code) + "), try " +
        std::to_string(retry.failures + 1) + " of " + std::to_string(kMaxDownloadFailures) + " in " +
        std::to_string(wait) + " s");
  step.kind = StatusStep::Kind::Retrying;
  step.text = "下载出错," + std::to_string(wait) + "秒后重试:" + step.viewName + "(" + failureReason(code) + ")";
}

void DownloadQueue::stopDownload(StatusStep& step, std::vector<StatusStep>& entries, std::size_t index,
                                 std::int32_t failCode) {
  std::string reason = failureWords(failCode);
  std::int64_t needed = 0;
  if (failCode == kFailDiskFull) {
    // Where, and how much is missing: the user has to make room, and nothing retries
    // before the next resume.
    needed = std::max<std::int64_t>(static_cast<std::int64_t>(step.resSize) * kMiB - taskReceived(step.taskInfo), 0);
    std::error_code ec;
    const auto space = std::filesystem::space(step.savePath, ec);
    reason += " in " + step.savePath + ": " + sizeText(needed) + " more needed";
    if (!ec) reason += ", " + sizeText(static_cast<std::int64_t>(space.available)) + " free";
  }
  const std::string words = failureReason(failCode, needed);
  const int failures = retries_[step.entry.get()].failures;
  log(step.viewName + ": download stopped after " + std::to_string(failures) + " failure(s): " + reason);
  trace("download: " + step.viewName + " stopped: " + reason);
  step.kind = StatusStep::Kind::Stopped;
  step.stopped = {step.imID, step.resID, step.resName, step.viewName, reason, words};
  retries_.erase(step.entry.get());
  // The partial file and the queue row stay: resume takes them up again.
  const auto drop = engine_.api().XL_DeleteTask;
  if (drop) drop(step.taskHandle);
  if (step.installer) return;
  // The pack cannot be finished in this run: the rest of it waits for a retry instead of
  // holding the program up. Deleting a task keeps its partial file: a retry goes on from there.
  for (std::size_t k = entries.size(); k-- > 0;) {
    const StatusStep& mate = entries[k];
    if (k == index || !mate.entry || mate.installer || mate.imID != step.imID) continue;
    if (drop && mate.taskHandle != 0) drop(mate.taskHandle);
    retries_.erase(mate.entry.get());
    step.packMates.emplace_back(mate.entry, mate.taskHandle);
  }
}

bool DownloadQueue::stillQueued(const StatusStep& step) const {
  return std::any_of(ctx_.downloadList.begin(), ctx_.downloadList.end(),
                     [&](const ResInfoPtr& e) { return e == step.entry && e->taskHandle == step.taskHandle; });
}

void DownloadQueue::onStatusPass(const StatusPass& pass) {
  // 64-bit throughout: a pack may exceed 2 GiB. The figures count what was done when the pass
  // began.
  std::int64_t received = 0;
  {
    MutexLock lists(ctx_.listsMutex);
    received = ctx_.doneMB * kMiB;
    for (std::size_t k = 0; k < pass.tasks.size(); ++k)
      if (pass.tasks[k].first && pass.tasks[k].first->taskHandle == pass.tasks[k].second)
        pass.tasks[k].first->taskInfo = pass.infos[k];
  }
  // A pack whose unpacking starts in this pass shows that, not its last download figures.
  std::string extracting;
  const StatusStep* last = nullptr;
  for (const StatusStep& step : pass.steps) {
    bool queued = false;
    {
      MutexLock lists(ctx_.listsMutex);
      queued = stillQueued(step);
    }
    // Taken out (or given a new task) since the pass began: what the pass saw is stale.
    if (!queued) continue;
    last = &step;
    applyStep(pass, step, received, extracting);
  }
  publish();
  if (pass.endedAtPresent) return;
  markStoppedRows();
  if (!last || last->installer) return;
  TMCCListData* row = ports_.view.FindPackRow(last->imID);
  if (!row || row->failed || row->imID == extracting) return;
  std::int64_t total = 0;
  std::string counts;
  {
    MutexLock lists(ctx_.listsMutex);
    total = ctx_.downloadBytes;
    counts = std::to_string(ctx_.doneCount) + "/" + std::to_string(ctx_.startedCount) + "个";
  }
  const std::int64_t done = std::min(received, total);
  const int percent = total > 0 ? roundEven(static_cast<double>(done) / static_cast<double>(total) * 100.0) : 0;
  row->progress = percent;
  row->stateText = counts;
  // One unit on the whole row, and what the player wants to know while waiting: how fast,
  // and for how long still.
  row->progressText = megabytesText(done) + "/" + megabytesText(total) + " MB";
  row->speedText = speedText(done, total);
  ports_.view.repaintPackList();
  ports_.view.setTaskbarProgress(percent);
  ports_.view.setLabel2("整合包配置中..." + last->viewName + ":" + std::to_string(fractionPercent(last->taskInfo)) +
                        "%");
}

void DownloadQueue::applyStep(const StatusPass& pass, const StatusStep& step, std::int64_t& received,
                              std::string& extracting) {
  switch (step.kind) {
    case StatusStep::Kind::Watched: break;
    case StatusStep::Kind::Downloading:
      if (step.installer) {
        ports_.view.setJavaCaption("正在下载游戏环境..." + std::to_string(fractionPercent(step.taskInfo)) + "%");
      } else {
        ports_.view.setCreating(true);
        received += taskReceived(step.taskInfo);
      }
      break;
    case StatusStep::Kind::Retrying:
      if (!step.installer) ports_.view.setLabel2(step.text);
      break;
    case StatusStep::Kind::Stopped: applyStop(step); break;
    case StatusStep::Kind::InstallerReady: {
      {
        MutexLock lists(ctx_.listsMutex);
        removeEntry(step.entry);
      }
      ports_.javaInstaller.StartJavaInstaller(step.resName);
      break;
    }
    case StatusStep::Kind::Completed: {
      {
        MutexLock lists(ctx_.listsMutex);
        ctx_.doneCount += 1;
        ctx_.doneMB += step.resSize;
        removeEntry(step.entry);
      }
      TMCCListData* row = ports_.view.FindPackRow(step.imID);
      if (row && step.packReady) {
        if (pass.known) ports_.host.applyKnownResources(*pass.known);
        // A pack configured before has its game in place already.
        if (ports_.host.isReconfiguring() || row->imStatus == 1) row->unzipGame = false;
        ports_.extraction.startExtraction(*row);
        extracting = row->imID;
      }
      break;
    }
  }
}

void DownloadQueue::applyStop(const StatusStep& step) {
  stopped_.push_back(step.stopped);
  bool othersQueued = false;
  {
    MutexLock lists(ctx_.listsMutex);
    removeEntry(step.entry);
    for (const auto& [mate, handle] : step.packMates) {
      if (mate->taskHandle != handle) continue;  // started again meanwhile: not this pass's to stop
      mate->taskHandle = 0;
      ctx_.downloadBytes -= std::min<std::int64_t>(ctx_.downloadBytes, static_cast<std::int64_t>(mate->resSize) * kMiB);
      removeEntry(mate);
    }
    othersQueued = resourceDownloadsQueued();
  }
  const std::string& words = step.stopped.playerReason;
  if (step.installer) {
    ports_.view.setJavaCaption("游戏环境下载失败:" + words);
    return;
  }
  const std::string said = step.viewName + ":" + words;
  ports_.view.setLabel2("下载失败:" + said);
  ports_.view.packFinished(step.imID, false);
  if (TMCCListData* row = ports_.view.FindPackRow(step.imID)) {
    row->failed = true;
    row->stateText = "下载失败";
    row->progressText = said;
    row->speedText.clear();
    ports_.view.repaintPackList();
  }
  if (!othersQueued) {
    samples_.clear();
    ports_.view.setCreating(false);
  }
  ports_.host.downloadsStopped(step.imID, said);
}

}  // namespace bw
