#pragma once
// The download queue: ctx.downloadList handed to the engine, watched by the status poller,
// recorded in the store's queue table so that unfinished downloads are taken up at the next start,
// and followed by the extraction of the pack when its last download completes.
//
// Threads: every function here runs on the UI thread; DownloadStatusMsg is the poller's
// handler (delivered while the poller waits). The queue and the counters of AppContext are
// read and changed under ctx.listsMutex, which the import worker takes as well. Lock order:
// ctx.listsMutex before the database's lock (the queue runs statements while holding the
// lists), so code that holds a database batch must not wait for ctx.listsMutex.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/app_context.h"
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
  // The handler of the poller's message: kStatusTick or kDirectExtraction.
  void DownloadStatusMsg(int wParam);

  TGetXunleiStatusThd& statusThread() { return *statusThread_; }
  // The downloads stopped since the queue was last resumed, oldest first (UI thread).
  const std::vector<StoppedDownload>& stoppedDownloads() const { return stopped_; }
  // "name:reason" of the first download of `imID` stopped in this run, or "".
  std::string stoppedReasonOf(const std::string& imID) const;

 private:
  void statusTick();
  void directExtraction();
  // The taskHandle of a new, started task for the three texts, or 0.
  std::int32_t createAndStart(const std::string& url, const std::string& fileName, const std::string& savePath);
  bool filePresent(const std::string& fileName) const;
  void markPresent(const std::string& resID);
  void removeEntry(const ResInfoPtr& entry);
  void log(const std::string& text);
  // A failed task: counted in errCount, then retried after a back-off, or stopped.
  void taskFailed(const ResInfoPtr& entry, TMCCListData* row);
  void stopDownload(const ResInfoPtr& entry, TMCCListData* row, std::int32_t failCode);
  // Stops the other downloads of a pack whose download was given up on; their partial files
  // and rows stay for a retry.
  void stopPackDownloads(const std::string& imID);
  bool resourceDownloadsQueued() const;
  // Each stopped pack's row says why, also after the list was loaded again.
  void markStoppedRows();
  // "2.3 MB/s · 剩余 4分12秒" from the bytes received so far (empty until it can be told).
  std::string speedText(std::int64_t received, std::int64_t total);

  AppContext& ctx_;
  TDM& db_;
  EngineBinding& engine_;
  Ports ports_;
  std::unique_ptr<TGetXunleiStatusThd> statusThread_;

  // Retry state of the failing entries (UI thread, under ctx.listsMutex).
  struct Retry {
    int failures = 0;
    std::uint64_t at = 0;  // the tick at which the task is started again; 0: not waiting
  };
  std::map<const TResInfo*, Retry> retries_;
  std::uint64_t tick_ = 0;
  std::vector<StoppedDownload> stopped_;
  // Recent (time, bytes received) samples of the downloads, for the speed.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> samples_;
};

}  // namespace bw
