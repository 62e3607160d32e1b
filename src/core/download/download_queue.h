#pragma once
// The download queue: ctx.downloadList handed to the engine, watched by the status poller,
// recorded in the store's queue table so that unfinished downloads are taken up at the next start,
// and followed by the extraction of the pack when its last download completes.
//
// Threads: the public functions run on the UI thread. The status pass runs in two halves: the
// poller's thread asks the engine about a copy of the queue, does the pass's database and
// engine work and posts one StatusPass; the UI thread then applies it (onStatusPass) to the
// list, the counters, the rows and the captions, and starts extractions and the Java
// installer. The UI thread never waits for the poller. What the two halves share (the copy of
// the queue, the retry resets, the direct-extraction request) is under stateMutex_, a plain
// mutex held for copies only. The list and the counters of AppContext stay under
// ctx.listsMutex, which the import worker takes as well; the queue holds it for copies and
// in-memory changes only, never across a statement, an engine call or a call to its ports.
// A completion that makes a pack ready has the poller read the known resources too, so the
// UI thread only puts them in place before the pack is unpacked.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/app_context.h"
#include "core/common/serial_worker.h"
#include "core/common/thread_annotations.h"
#include "core/common/ui_dispatcher.h"
#include "core/download/download_ports.h"
#include "core/download/engine_binding.h"
#include "core/download/status_poller.h"
#include "core/store/tdm.h"

namespace bw {

// The resID of the Java installer's download.
inline constexpr std::string_view kInstallerResID = "00000000000000000000000000000000";

// A download the queue gave up on in this run: a failure no retry mends, or too many in a
// row. Its queue row stays, so the next resume (or start) tries it again.
struct StoppedDownload {
  std::string imID;
  std::string resID;
  std::string fileName;
  std::string viewName;
  std::string reason;        // for the error log and the terminal: "HTTP 404 (...)", "disk full ..."
  std::string playerReason;  // what the window says, in the program's own words
};

// Failures of one download in a row before the queue stops retrying it; the waits between
// the tries double from one second.
inline constexpr int kMaxDownloadFailures = 5;

// What a status pass found and did for one queued entry, in the order the pass examined them.
struct StatusStep {
  enum class Kind {
    Watched,      // nothing for the UI beyond being the last one examined (paused, stopping, waiting)
    Downloading,  // counts into the figures
    Retrying,     // a failure counted; a new try follows after `text`'s wait
    Stopped,      // given up on in this run (`stopped`); `packMates` went with it
    Completed,    // recorded; `packReady` when no other download of its pack is queued
    InstallerReady,
  };
  Kind kind = Kind::Watched;
  ResInfoPtr entry;  // identity only: the pass reads the copied fields below
  std::int32_t taskHandle = 0;
  EngineTaskInfo taskInfo{};
  std::int32_t isDown = 0;
  bool installer = false;
  std::string resID, imID, viewName, resName, savePath, url;
  std::int32_t resSize = 0;
  bool packReady = false;
  std::string text;
  StoppedDownload stopped;
  std::vector<std::pair<ResInfoPtr, std::int32_t>> packMates;  // entry, its task (deleted)
};

// One status pass, handed from the poller's thread to the UI thread.
struct StatusPass {
  std::vector<StatusStep> steps;
  // An entry whose file was already present ended the pass there: no figures follow.
  bool endedAtPresent = false;
  // The engine's answers, written back to the entries that still have that task.
  std::vector<std::pair<ResInfoPtr, std::int32_t>> tasks;
  std::vector<EngineTaskInfo> infos;
  // Read after the pass's completions were recorded, when one of them made a pack ready: the
  // known resources that pack's unpacking places.
  std::optional<Result<ResInfoList>> known;
};

class DownloadQueue {
 public:
  struct Ports {
    DownloadView& view;
    DownloadHost& host;
    ExtractionStarter& extraction;
    JavaInstallerStarter& javaInstaller;
  };

  // Creates the status poller, suspended, delivering its passes through `ui`.
  DownloadQueue(AppContext& ctx, TDM& db, EngineBinding& engine, UiDispatcher& ui, Ports ports);
  ~DownloadQueue();
  DownloadQueue(const DownloadQueue&) = delete;
  DownloadQueue& operator=(const DownloadQueue&) = delete;

  // Hands every queued entry whose file is not yet in the resources folder to the engine (a
  // new task each time) and wakes the poller; with nothing to download, requests the pack's
  // extraction directly.
  void StartDownloads();
  // The same with the engine's part (hundreds of tasks for a large pack) made on `worker`:
  // returns at once; the entries get their tasks, and the poller its copy, once they are made.
  void StartDownloadsOn(SerialWorker& worker);
  // At start: rebuilds the queue from the store's queue table and restarts it; with nothing left,
  // extracts the packs not yet configured.
  void ResumeDownloads();
  // An extraction run for every pack of the list whose imStatus is 0.
  void ExtractUnfinishedPacks();
  // What ResumeDownloads does, for one pack: its downloads stopped in this run get their
  // tries again, the missing files are fetched, and with nothing missing the pack is unpacked.
  void ResumePack(const std::string& imID);
  // The pack that holds a resource, or "".
  std::string PackOfResource(const std::string& resID);
  // Stops, deletes and forgets the downloads of an unfinished pack that is being deleted.
  void CancelPackDownloads(const std::string& imID);
  // The two deliveries of the poller, on the UI thread: a status pass to apply, and "every
  // file is present" (the pack is unpacked without downloads, placing the known resources
  // the poller read for it).
  void onStatusPass(const StatusPass& pass);
  void onAllPresent(const Result<ResInfoList>& known);
  // A whole status pass on the calling (UI) thread, from the task information the entries
  // hold, without asking the engine: for driving the queue with the poller suspended.
  void statusTickNow();

  TGetXunleiStatusThd& statusThread() { return *statusThread_; }
  // The downloads stopped since the queue was last resumed, oldest first (UI thread).
  const std::vector<StoppedDownload>& stoppedDownloads() const { return stopped_; }
  // "name:reason" of the first download of `imID` stopped in this run, or "".
  std::string stoppedReasonOf(const std::string& imID) const;

 private:
  // The poller's half of a pass (its thread): one StatusPass or the all-present request posted.
  bool pollerPass(TGetXunleiStatusThd& poller) EXCLUDES(stateMutex_, passMutex_);
  // Examines the copied entries, does the database and engine work of what changed, and says
  // what the UI thread is to do about it.
  StatusPass computePass(std::vector<StatusStep> entries) EXCLUDES(stateMutex_, passMutex_);
  void examine(StatusPass& pass, StatusStep& step, std::vector<StatusStep>& entries, std::size_t index)
      REQUIRES(passMutex_);
  // What the queue holds now, copied under the lists' lock.
  std::vector<StatusStep> copyQueue() const;
  // Resumes a suspended poller; its first pass follows once the UI thread is back in its loop.
  void resumePoller();
  // `fn` for the UI thread, run only while the queue is still there.
  std::function<void()> whileAlive(std::function<void()> fn) const;
  // Hands the poller a fresh copy of the queue (UI thread, after every change of it).
  void publish() EXCLUDES(stateMutex_);
  // The next pass counts the failures of these entries from zero (their tasks are new).
  void resetRetries(std::vector<const TResInfo*> entries) EXCLUDES(stateMutex_);
  // Whether `entry` is still queued with the task a pass saw.
  bool stillQueued(const StatusStep& step) const REQUIRES(ctx_.listsMutex);
  void applyStep(const StatusPass& pass, const StatusStep& step, std::int64_t& received, std::string& extracting);
  void applyStop(const StatusStep& step);
  // StartDownloads in three steps, so that the engine's part can run on a worker: the
  // entries to start (UI thread: the files found present are recorded, the reports and
  // figures made), their tasks (any thread: engine calls only), and the tasks handed to the
  // entries still queued (UI thread).
  struct StartPlan {
    struct Start {
      ResInfoPtr entry;
      std::string url, resName, savePath;
      std::int32_t handle = 0;
    };
    std::vector<Start> starts;
    std::vector<const TResInfo*> restarted;
  };
  StartPlan planStarts();
  void makeTasks(StartPlan& plan);
  void applyStarts(const StartPlan& plan);
  // The taskHandle of a new, started task for the three texts, or 0.
  std::int32_t createAndStart(const std::string& url, const std::string& fileName, const std::string& savePath);
  bool filePresent(const std::string& fileName) const;
  void markPresent(const std::string& resID);
  void removeEntry(const ResInfoPtr& entry) REQUIRES(ctx_.listsMutex);
  void log(const std::string& text);
  // A failed task (poller's half): counted in errCount, then retried after a back-off, or
  // stopped.
  void taskFailed(StatusStep& step, std::vector<StatusStep>& entries, std::size_t index) REQUIRES(passMutex_);
  void stopDownload(StatusStep& step, std::vector<StatusStep>& entries, std::size_t index, std::int32_t failCode)
      REQUIRES(passMutex_);
  bool resourceDownloadsQueued() const REQUIRES(ctx_.listsMutex);
  // Whether an entry of that resource is queued.
  bool queuedHere(const std::string& resID) const REQUIRES(ctx_.listsMutex);
  // Each stopped pack's row says why, also after the list was loaded again.
  void markStoppedRows();
  // "2.3 MB/s · 剩余 4分12秒" from the bytes received so far (empty until it can be told).
  std::string speedText(std::int64_t received, std::int64_t total);

  AppContext& ctx_;
  TDM& db_;
  EngineBinding& engine_;
  Ports ports_;
  UiDispatcher& ui_;

  // Shared by the UI thread and the poller; held for copies only.
  Mutex stateMutex_;
  std::vector<StatusStep> published_ GUARDED_BY(stateMutex_);
  bool allPresent_ GUARDED_BY(stateMutex_) = false;
  std::vector<const TResInfo*> retryResets_ GUARDED_BY(stateMutex_);
  bool resetAllRetries_ GUARDED_BY(stateMutex_) = false;

  // The pass's own state: one pass at a time (the poller's, or statusTickNow's while the
  // poller is suspended). The UI thread's apply never takes it, so the statements a pass
  // runs under it hold nobody up but the next pass.
  Mutex passMutex_;
  struct Retry {
    std::int32_t taskHandle = 0;
    int failures = 0;
    std::uint64_t at = 0;  // the tick at which the task is started again; 0: not waiting
  };
  std::map<const TResInfo*, Retry> retries_ GUARDED_BY(passMutex_);
  std::uint64_t tick_ GUARDED_BY(passMutex_) = 0;

  // UI thread only.
  std::vector<StoppedDownload> stopped_;
  // Entries whose tasks a worker is making (StartDownloadsOn).
  std::set<const TResInfo*> starting_;
  // Recent (time, bytes received) samples of the downloads, for the speed.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> samples_;

  // A posted pass finds the queue gone when it was destroyed first (a test may destroy it
  // on another thread than the one applying passes, hence the lock).
  struct Life {
    Mutex mutex;
    bool alive GUARDED_BY(mutex) = true;
  };
  std::shared_ptr<Life> life_ = std::make_shared<Life>();
  std::unique_ptr<TGetXunleiStatusThd> statusThread_;
};

}  // namespace bw
