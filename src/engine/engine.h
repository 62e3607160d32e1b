#pragma once
// The engine behind the XL_* names: one thread drives every transfer through a libcurl multi
// handle; the calling threads only change what tasks want (run or not, exist or not) and read
// their progress under one mutex.
#include <curl/curl.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/task_files.h"
#include "engine/xldl.h"

namespace xldl {

struct Transfer;

struct Task {
  XL_TASK id = 0;
  std::string url;
  TaskTarget target;
  // target.finalPath() as text, made once: tasks are told apart by the file they write.
  std::string file;

  // Guarded by Engine::mutex_.
  std::uint8_t status = bw::TSC_NONE;
  std::int32_t failCode = 0;
  bool wantRun = false;
  bool deleted = false;
  bool active = false;     // a transfer holds the partial file open
  bool finishing = false;  // complete bytes being flushed and moved to the final name

  std::atomic<std::int64_t> received{0};
  std::atomic<std::int64_t> total{-1};

  // Engine thread only.
  std::unique_ptr<Transfer> transfer;
  bool waiting = false;  // in Engine::waiting_
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool ok() const { return multi_ != nullptr; }

  XL_TASK create(std::string url, TaskTarget target);
  bool start(XL_TASK id);
  bool stop(XL_TASK id);
  bool remove(XL_TASK id);
  bool query(XL_TASK id, bw::EngineTaskInfo& info);
  bool deleteTempFiles(const TaskTarget& target);

  void setSpeedLimit(std::int64_t bytesPerSecond);
  void setProxy(std::string proxy);
  void setUserAgent(std::string agent);

  struct Settings {
    std::int64_t speedLimit = 0;
    std::string proxy, userAgent;
  };
  Settings settings();

 private:
  void run();
  void applyCommands();
  void begin(const std::shared_ptr<Task>& task, int zeroRestarts);
  void finish(Transfer& x, CURLcode result);
  void cancel(Task& task);
  // Takes the task's transfer out of the multi handle and frees it.
  void drop(Task& task);
  // Begins waiting tasks while fewer than the limit of transfers are in flight: the multi
  // handle holds only transfers that may run now (curl walks all its handles often).
  void startWaiting();
  void end(Task& task, std::uint8_t status, std::int32_t failCode);
  // The one place a task's status changes (mutex_ held): refuses a move the status may not
  // make, such as leaving "complete" or ending one run twice, and traces every move.
  bool moveTo(Task& task, std::uint8_t to, std::int32_t failCode, const char* why);
  // Posts the task's changed wishes to the engine thread; with `wait`, returns once applied.
  void post(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Task>& task, bool wait);
  // Flushing finished files to disk can take long; it runs on the finisher threads so that
  // the other transfers keep flowing meanwhile.
  void finisherLoop();
  struct FinishJob {
    std::shared_ptr<Task> task;
    dev_t dev;  // the volume holding the partial file
  };
  void completeBatch(std::vector<FinishJob>& batch);
  // Puts the bytes of every file of the batch on the disk; a file that could not be flushed
  // gets its failure code in `fail`.
  static void flushFiles(const std::vector<FinishJob>& batch, std::vector<std::int32_t>& fail);

  std::mutex mutex_;
  std::condition_variable applied_;
  std::map<XL_TASK, std::shared_ptr<Task>> tasks_;
  // The same tasks by the file they write: starting a task looks at the others of its file
  // only, not at every task (a list of hundreds of files would cost the square of its size).
  std::unordered_map<std::string, std::vector<std::shared_ptr<Task>>> byFile_;
  std::vector<std::shared_ptr<Task>> pending_;
  std::uint64_t postedSeq_ = 0;
  std::uint64_t appliedSeq_ = 0;
  bool quit_ = false;
  XL_TASK nextId_ = 1;
  std::int64_t speedLimit_ = 0;
  std::string proxy_;
  std::string userAgent_;

  std::int64_t stallSeconds_ = 30;
  std::deque<std::shared_ptr<Task>> waiting_;  // engine thread only
  std::size_t inFlight_ = 0;                   // engine thread only
  // Handles of ended transfers, reset, for the next ones: a new handle allocates its receive
  // buffer afresh, and with hundreds of small files those fresh pages cost more processor
  // time than the rest of the engine's own work. Engine thread only.
  std::vector<CURL*> spareHandles_;
  CURLM* multi_ = nullptr;
  std::thread thread_;

  std::vector<FinishJob> finishJobs_;          // guarded by mutex_
  std::multiset<std::string> finishingFiles_;  // final paths being flushed; guarded by mutex_
  std::condition_variable finishWake_;
  bool finishersQuit_ = false;
  std::vector<std::thread> finishers_;
};

}  // namespace xldl
