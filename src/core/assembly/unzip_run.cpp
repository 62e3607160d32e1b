#include "core/assembly/unzip_run.h"

#include <algorithm>

#include "core/common/fs_util.h"
#include "core/common/util.h"
#include "core/store/download_records.h"

namespace bw {
namespace fs = std::filesystem;

namespace {

// What a run reads of the process-wide values, taken on the thread that starts it.
struct RunSetting {
  fs::path packsRoot;
  fs::path resourcesDir;
  std::string serverFileUrl;
};

RunSetting settingOf(const AppContext& ctx) {
  MutexLock lock(ctx.listsMutex);
  return {ctx.packsRoot, ctx.resourcesDir, ctx.serverFileUrl};
}

// The fields of the knownResources entry the run needs, copied under the lists' lock.
struct Known {
  std::string resName;
  std::int32_t resType = 0;
  std::int32_t zip = 0;
};

bool findKnown(const AppContext& ctx, const std::string& resID, Known& out) {
  MutexLock lock(ctx.listsMutex);
  for (const auto& r : ctx.knownResources) {
    if (r && r->resID == resID) {
      out = {r->resName, r->resType, r->zip};
      return true;
    }
  }
  return false;
}

std::string reasonText(ExtractCode code) {
  switch (code) {
    case ExtractCode::Unsafe: return "压缩包含有不安全的内容,已拒绝解压";
    case ExtractCode::TooLarge: return "压缩包过大,已拒绝解压";
    case ExtractCode::NoSpace: return "磁盘空间不足";
    case ExtractCode::Corrupt: return "压缩包已损坏,请重新下载";
    case ExtractCode::CannotOpen: return "无法打开压缩包";
    case ExtractCode::WriteFailed: return "无法写入整合包目录";
    default: return "未知错误";
  }
}

std::string failureText(const std::string& fileName, const ExtractResult& r) {
  return "资源配置失败:" + fileName + "\n" + reasonText(r.code) + " (" + r.message + ")";
}

using RunState = TUnzipThd::State;

const char* stateName(RunState s) {
  switch (s) {
    case RunState::Running: return "running";
    case RunState::Finished: return "finished";
    case RunState::Failed: return "failed";
    case RunState::Dropped: return "dropped";
  }
  return "?";
}

constexpr JobMove<RunState> kRunMoves[] = {
    {RunState::Running, RunState::Finished},
    {RunState::Running, RunState::Failed},
    {RunState::Running, RunState::Dropped},
};

// Delivers a run's end, which reaches the receiver only as the move that ends the run (a run
// without a job, on the caller's thread, always reports).
void deliverEnd(UnzipDeps& deps, JobState<RunState>* job, RunState end, const std::function<void()>& report) {
  deps.ui.deliver([&] {
    if (!job || job->moveTo(end)) report();
  });
}

void failRun(UnzipDeps& deps, JobState<RunState>* job, const std::string& imID, const std::string& message) {
  deliverEnd(deps, job, RunState::Failed, [&] { deps.receiver.onConfigFailed(imID, message); });
}

UnzipOutcome runWith(UnzipDeps& deps, const TMCCListData& row, const RunSetting& setting,
                     JobState<RunState>* job = nullptr) {
  UnzipOutcome outcome;
  auto stop = [&](const std::string& message) {
    outcome.failure = message;
    try {
      appendErrorLog(deps.ctx.dataDir, "extract " + row.imID + ": " + message);
    } catch (const std::exception& e) {
      trace(std::string("extract: error log not written: ") + e.what());
    }
    failRun(deps, job, row.imID, message);
    return outcome;
  };
  // The pack name becomes a folder name: it must be one name, inside packsRoot.
  if (setting.packsRoot.empty() || !isSafeFileName(row.imName))
    return stop("资源配置失败:" + row.imName + "\n无法写入整合包目录 (the pack folder name is not usable)");
  const fs::path packDir = setting.packsRoot / row.imName;

  for (const TResource& res : row.resources) {
    Known known;
    if (!findKnown(deps.ctx, res.resID, known)) continue;
    const std::string fileName = res.resID == kFixedNameResID ? std::string(kFixedNameFile) : known.resName;
    if (!isSafeFileName(fileName)) {
      trace("extract: passing over the unsafe file name " + fileName);
      continue;
    }
    const fs::path source = setting.resourcesDir / fileName;
    const std::int32_t type = known.resType;
    const bool unpack = type == kResGame || (type == kResMod && known.zip == 1) || type == kResMap;
    const bool copy = type == kResShader || (type == kResMod && known.zip != 1);
    if (type == kResGame && !row.unzipGame) continue;
    if (res.resStatus == 0 || (!unpack && !copy)) continue;
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
      trace("extract: missing " + source.string());
      continue;
    }
    if (unpack) {
      const fs::path dest = type == kResGame ? packDir : packDir / typeFolder(type);
      int shown = -1;
      // Each archive has its own total; the percent is delivered only when it changes.
      auto progress = [&](std::uint64_t done, std::uint64_t total) {
        int p = percentHalfEven(done, total);
        if (p == shown) return;
        shown = p;
        deps.ui.deliver([&] {
          if (!job || job->is(RunState::Running)) deps.receiver.onConfigProgress(p);
        });
      };
      ExtractResult r = extractArchive(source, dest, progress, deps.limits, 0, packDir);
      if (r.code == ExtractCode::Corrupt || r.code == ExtractCode::CannotOpen) {
        // The file in the resources folder is broken (a cut or mangled download): kept, it
        // would be found present and unpacked, and fail, for ever. It goes, and the
        // resource is queued to be fetched again.
        std::error_code removeEc;
        fs::remove(source, removeEc);
        const bool queued = !removeEc && deps.fetchAgain && deps.fetchAgain(res.resID);
        return stop(failureText(fileName, r) + (queued ? "\nthe broken file was removed; resume fetches it again"
                                                : removeEc
                                                    ? "\nthe broken file could not be removed: " + source.string()
                                                    : "\nthe broken file was removed; add the resource again"));
      }
      if (!r.ok()) return stop(failureText(fileName, r));
    } else {
      ExtractResult r =
          copyIntoPlace(source, packDir / typeFolder(type) / fileName, [&](std::uint64_t done, std::uint64_t total) {
            trace("copy " + fileName + ": " + std::to_string(done) + "/" + std::to_string(total));
          });
      // An existing target is left alone; a source gone since the check is passed over.
      if (r.code == ExtractCode::Exists || r.code == ExtractCode::CannotOpen) continue;
      if (!r.ok()) return stop(failureText(fileName, r));
    }
    outcome.placed.push_back(res.resID);
  }

  // The pack is about to be marked configured, after which nothing unpacks it again: its
  // files must be on the disk first, or a power cut could leave a "configured" pack of empty
  // files.
  if (std::string error; !flushToDisk(packDir, error))
    return stop("资源配置失败:" + row.imName + "\n无法写入整合包目录 (" + error + ")");
  outcome.markedInDatabase = deps.markConfigured ? deps.markConfigured(row.imID) : false;
  if (!outcome.markedInDatabase) trace("extract: the database did not take imStatus 1 for " + row.imID);
  if (!fetchFileInto(setting.serverFileUrl, packDir / ".minecraft"))
    fetchFileInto(setting.serverFileUrl, packDir / ".minecraft");
  deliverEnd(deps, job, RunState::Finished, [&] { deps.receiver.onConfigFinished(row.imID); });
  outcome.finished = true;
  return outcome;
}

}  // namespace

std::string typeFolder(std::int32_t resType) {
  std::string place;
  if (resType == kResGame || !resTypePlace(resType, place)) return {};
  return place;
}

FetchAgain fetchAgainIn(TDM& db, std::filesystem::path resourcesDir) {
  return [&db, dir = std::move(resourcesDir)](const std::string& resID) {
    auto queued = queueFetchAgain(db, resID, dir.string());
    if (!queued) trace("extract: the download could not be queued again: " + queued.error().message);
    return queued.value_or(false);
  };
}

MarkConfigured markConfiguredIn(TDM& db) {
  return [&db](const std::string& imID) { return markPackConfigured(db, imID).ok(); };
}

UnzipOutcome runUnzip(UnzipDeps& deps, const TMCCListData& row) { return runWith(deps, row, settingOf(deps.ctx)); }

TUnzipThd::TUnzipThd(UnzipDeps deps, TMCCListData row)
    : deps_(std::move(deps)), row_(std::move(row)), state_("extraction run", State::Running, kRunMoves, stateName) {
  RunSetting setting = settingOf(deps_.ctx);
  thread_ = std::thread([this, setting] {
    yieldToInteractiveWork();
    try {
      outcome_ = runWith(deps_, row_, setting, &state_);
    } catch (const std::exception& e) {
      // A run that breaks must still end the pack-building state on the UI side.
      outcome_.failure = std::string("资源配置失败 (") + e.what() + ")";
      trace("extract: " + outcome_.failure);
      failRun(deps_, &state_, row_.imID, outcome_.failure);
    }
    // A closed dispatcher ran no end: the run is dropped, and said so once.
    state_.moveTo(State::Dropped);
    done_ = true;
  });
}

TUnzipThd::~TUnzipThd() {
  if (thread_.joinable()) thread_.join();
}

const UnzipOutcome& TUnzipThd::wait() {
  if (thread_.joinable()) thread_.join();
  return outcome_;
}

ExtractRuns::ExtractRuns(AppContext& ctx, UiDispatcher& ui, ExtractReceiver& receiver, MarkConfigured markConfigured,
                         FetchAgain fetchAgain)
    : ctx_(ctx),
      ui_(ui),
      receiver_(receiver),
      markConfigured_(std::move(markConfigured)),
      fetchAgain_(std::move(fetchAgain)) {}

ExtractRuns::~ExtractRuns() { waitAll(); }

void ExtractRuns::start(const TMCCListData& row) {
  std::lock_guard lock(mutex_);
  std::erase_if(runs_, [](const std::unique_ptr<TUnzipThd>& r) {
    if (!r->done()) return false;
    r->wait();
    return true;
  });
  runs_.push_back(std::make_unique<TUnzipThd>(UnzipDeps{ctx_, ui_, receiver_, markConfigured_, {}, fetchAgain_}, row));
}

void ExtractRuns::waitAll() {
  std::vector<std::unique_ptr<TUnzipThd>> runs;
  {
    std::lock_guard lock(mutex_);
    runs.swap(runs_);
  }
  for (auto& r : runs) r->wait();
}

std::size_t ExtractRuns::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(runs_.begin(), runs_.end(), [](const auto& r) { return !r->done(); }));
}

void ExtractProgressMsg(AppContext& ctx, ExtractProgressView& view, int percent) {
  TMCCListData* row = view.FindPackRow(ctx.currentPackId);
  if (!row) return;
  view.setCreating(true);
  row->progress = percent;
  view.setTaskbarProgress(percent);
  row->stateText = "解压中";
  row->progressText = std::to_string(percent) + "%";
  view.setLabel2("正在配置资源..." + std::to_string(percent) + "%");
  view.repaintPackList();
}

void ExtractFinishedMsg(AppContext& ctx, ExtractProgressView& view, const std::string& imID) {
  if (!imID.empty())
    if (TMCCListData* row = view.FindPackRow(imID)) row->imStatus = 1;
  view.setReconfiguring(false);
  view.setCreating(false);
  view.setLabel2("整合包配置中...");
  view.showConfigComplete();
  {
    MutexLock lock(ctx.listsMutex);
    ctx.selectedResources.clear();
    ctx.downloadList.clear();
  }
  // Only the finished pack's row changed; the other packs' rows stay as they are.
  view.reloadPackRow(imID.empty() ? ctx.currentPackId : imID);
  view.ResetSelection();
  view.enableEditor();
  view.postDownLog(ctx.shareCode);
  {
    MutexLock lock(ctx.listsMutex);
    ctx.shareCode.clear();
    ctx.importName.clear();
    ctx.serverFileUrl.clear();
    ctx.importing = false;
  }
  view.setTaskbarStateNone();
  view.packFinished(imID.empty() ? ctx.currentPackId : imID, true);
}

void ExtractFailedMsg(AppContext& ctx, ExtractProgressView& view, UserPrompt& prompt, const std::string& message) {
  view.packFinished(ctx.currentPackId, false);
  view.setReconfiguring(false);
  view.setCreating(false);
  view.setTaskbarStateNone();
  {
    MutexLock lock(ctx.listsMutex);
    ctx.selectedResources.clear();
    ctx.downloadList.clear();
    ctx.shareCode.clear();
    ctx.importName.clear();
    ctx.serverFileUrl.clear();
    ctx.importing = false;
  }
  view.LoadPackList();
  view.ResetSelection();
  view.enableEditor();
  prompt.show(message, PromptKind::Warning);
}

}  // namespace bw
