#pragma once
// The extraction run of one pack (`TUnzipThd`): every enabled resource is unpacked or copied
// into the pack folder, the pack is marked configured, the server-list file of an imported
// pack is fetched, and the main window is told. The run works on its own thread and on its
// own copy of the pack row; it reaches the UI thread only through blocking deliveries.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/assembly/archive_extract.h"
#include "core/common/app_context.h"
#include "core/common/job_state.h"
#include "core/common/records.h"
#include "core/common/ui_dispatcher.h"
#include "core/common/user_prompt.h"
#include "core/download/download_ports.h"
#include "core/store/tdm.h"

namespace bw {

// The resource whose downloaded file always carries this name, whatever its resName says.
inline constexpr std::string_view kFixedNameResID = "D75CA1F70D6A7C14BCF5BAE869D06887";
inline constexpr std::string_view kFixedNameFile = "brickyard1.7.10Industrial-Craft-2-Mod-Experimentalmod.jar";

// ".minecraft/mods/" for 2, ".minecraft/shaderpacks/" for 6, ".minecraft/saves/" for 7;
// "" for other types.
std::string typeFolder(std::int32_t resType);

// Where a run's news goes (the main window). Called on the UI thread, through the run's
// dispatcher.
class ExtractReceiver {
 public:
  virtual ~ExtractReceiver() = default;
  // Progress of the archive being unpacked, 0..100.
  virtual void onConfigProgress(int percent) = 0;
  // The run has placed everything and marked the pack configured.
  virtual void onConfigFinished(const std::string& imID) = 0;
  // The run stopped: an archive was refused or could not be written. Nothing after it was
  // placed and the pack is not marked configured.
  virtual void onConfigFailed(const std::string& imID, const std::string& message) = 0;
};

// Marks the pack configured in the database (imStatus 1); false when that was not recorded.
using MarkConfigured = std::function<bool(const std::string& imID)>;

// Puts a resource whose downloaded file turned out broken back into the download queue's
// table (its file has been removed), so the next resume fetches it again; false when that
// could not be recorded.
using FetchAgain = std::function<bool(const std::string& resID)>;

struct UnzipDeps {
  AppContext& ctx;
  UiDispatcher& ui;
  ExtractReceiver& receiver;
  MarkConfigured markConfigured;
  ExtractLimits limits{};
  FetchAgain fetchAgain{};
};

// How a run ended, for its owner and the tests.
struct UnzipOutcome {
  bool finished = false;  // the finish was delivered
  bool markedInDatabase = false;
  std::string failure;              // the message delivered when it stopped
  std::vector<std::string> placed;  // resIDs unpacked or copied, in order
};

// The body of a run, on the calling thread. Folders and the server-list URL are read from
// the context here; callers on a worker thread use TUnzipThd, which reads them on the
// constructing thread instead.
UnzipOutcome runUnzip(UnzipDeps& deps, const TMCCListData& row);

// One run on its own thread, started by the constructor. The object is owned by ExtractRuns
// (or a test), whose destruction waits for it. It moves Running -> Finished or Failed, the
// one end reported to the receiver, or Dropped when the program closed before its end could
// be delivered.
class TUnzipThd {
 public:
  enum class State { Running, Finished, Failed, Dropped };

  TUnzipThd(UnzipDeps deps, TMCCListData row);
  ~TUnzipThd();
  TUnzipThd(const TUnzipThd&) = delete;
  TUnzipThd& operator=(const TUnzipThd&) = delete;

  // The worker has returned.
  bool done() const { return done_; }
  State state() const { return state_.state(); }
  // Waits for the run; returns how it ended.
  const UnzipOutcome& wait();

 private:
  UnzipDeps deps_;
  TMCCListData row_;
  UnzipOutcome outcome_;
  JobState<State> state_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The runs of the program: several may go at once (one per pack). Finished runs are reaped
// when the next starts; destruction waits for those still going.
class ExtractRuns {
 public:
  ExtractRuns(AppContext& ctx, UiDispatcher& ui, ExtractReceiver& receiver, MarkConfigured markConfigured,
              FetchAgain fetchAgain = {});
  ~ExtractRuns();
  ExtractRuns(const ExtractRuns&) = delete;
  ExtractRuns& operator=(const ExtractRuns&) = delete;

  // Starts a run for a copy of `row`; returns at once.
  void start(const TMCCListData& row);
  // Waits until every run has ended (tests, shutdown). Not on the UI thread of a dispatcher
  // that needs that thread to deliver.
  void waitAll();
  std::size_t running() const;

 private:
  AppContext& ctx_;
  UiDispatcher& ui_;
  ExtractReceiver& receiver_;
  MarkConfigured markConfigured_;
  FetchAgain fetchAgain_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<TUnzipThd>> runs_;
};

// Marks a pack configured in the program's database.
MarkConfigured markConfiguredIn(TDM& db);
// Queues a resource for download again from the address recorded for its file, into the
// resources folder `resourcesDir`.
FetchAgain fetchAgainIn(TDM& db, std::filesystem::path resourcesDir);

// The extraction runs as the download queue starts them.
class ExtractionService : public ExtractionStarter {
 public:
  ExtractionService(AppContext& ctx, UiDispatcher& ui, ExtractReceiver& receiver, TDM& db)
      : runs_(ctx, ui, receiver, markConfiguredIn(db), fetchAgainIn(db, ctx.resourcesDir)) {}
  void startExtraction(TMCCListData& packRow) override { runs_.start(packRow); }
  ExtractRuns& runs() { return runs_; }

 private:
  ExtractRuns runs_;
};

// ---- the main window's side: ExtractProgressMsg ---------------------------------------------

// What the finish and progress handling does to the main window and the pack workflow.
// Implemented by the main window's presenter; every call is on the UI thread.
class ExtractProgressView {
 public:
  virtual ~ExtractProgressView() = default;
  virtual TMCCListData* FindPackRow(const std::string& imID) = 0;
  virtual void repaintPackList() = 0;
  virtual void setLabel2(const std::string& text) = 0;
  virtual void setTaskbarProgress(int percent) = 0;
  virtual void setTaskbarStateNone() = 0;
  // pl_config_start and pl_config_ing hidden, pl_config_complete shown.
  virtual void showConfigComplete() = 0;
  // MCEditCollection1 and btn_AddRes enabled.
  virtual void enableEditor() = 0;
  virtual void setCreating(bool creating) = 0;
  virtual void setReconfiguring(bool reconfiguring) = 0;
  virtual void LoadPackList() = 0;
  // The row of the pack whose run finished, read again; a view without single rows reloads
  // the whole list.
  virtual void reloadPackRow(const std::string& /*imID*/) { LoadPackList(); }
  virtual void ResetSelection() = 0;
  // The pack's configuration ended, complete or not.
  virtual void packFinished(const std::string& /*imID*/, bool /*ready*/) {}
  // Posts act=downLog for the share code (a worker of the server services).
  virtual void postDownLog(const std::string& shareCode) = 0;
};

// A run's progress: `percent` of the archive being unpacked for the pack of currentPackId.
void ExtractProgressMsg(AppContext& ctx, ExtractProgressView& view, int percent);
// The run of `imID` finished (empty: the pack of currentPackId).
void ExtractFinishedMsg(AppContext& ctx, ExtractProgressView& view, const std::string& imID) EXCLUDES(ctx.listsMutex);

// A run stopped on a refused or unwritable resource: the user is told, the pack-building
// state ends, and the pack stays unconfigured so a later start tries again.
void ExtractFailedMsg(AppContext& ctx, ExtractProgressView& view, UserPrompt& prompt, const std::string& message)
    EXCLUDES(ctx.listsMutex);

// The usual receiver: hands each delivery to the functions above.
class MainWindowExtractReceiver : public ExtractReceiver {
 public:
  MainWindowExtractReceiver(AppContext& ctx, ExtractProgressView& view, UserPrompt& prompt)
      : ctx_(ctx), view_(view), prompt_(prompt) {}
  void onConfigProgress(int percent) override { ExtractProgressMsg(ctx_, view_, percent); }
  void onConfigFinished(const std::string& imID) override { ExtractFinishedMsg(ctx_, view_, imID); }
  void onConfigFailed(const std::string&, const std::string& message) override {
    ExtractFailedMsg(ctx_, view_, prompt_, message);
  }

 private:
  AppContext& ctx_;
  ExtractProgressView& view_;
  UserPrompt& prompt_;
};

}  // namespace bw
