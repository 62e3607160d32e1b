/*
 * RecordingView and RecordingHost implement the queue's view and host ports by writing every call
 * into public vectors and counters that a test reads back afterwards. QueueTest makes the data and
 * resource folders, connects the database, loads and initialises the engine, and wires a queue to
 * those recorders and to an event-loop dispatcher that only the test thread drains. The resource
 * helpers write each entry both into the database tables and into the context's lists under
 * listsMutex, so the two agree before the queue looks at them. Teardown has to drop the queue on a
 * second thread while the test thread goes on draining deliveries.
 */
#pragma once
// A download queue over a real database file, the real engine library and recording ports;
// the test thread plays the UI thread and pumps the poller's deliveries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/common/app_context.h"
#include "core/common/ui_dispatcher.h"
#include "core/common/user_prompt.h"
#include "core/download/download_queue.h"
#include "core/store/tdm.h"
#include "support/temp_dir.h"

namespace bwtest {

class RecordingView : public bw::DownloadView {
 public:
  std::vector<std::unique_ptr<bw::TMCCListData>> rows;
  std::vector<std::string> javaCaptions, label2, calls;
  std::vector<int> taskbar;
  int repaints = 0;
  bool creating = false;

  // Each row starts with unzipGame true, so a test can see whether the queue changed it before
  // extraction.
  bw::TMCCListData& addRow(const std::string& imID, int imStatus = 0) {
    rows.push_back(std::make_unique<bw::TMCCListData>());
    rows.back()->imID = imID;
    rows.back()->imStatus = imStatus;
    rows.back()->unzipGame = true;
    return *rows.back();
  }
  // Runs first in every FindPackRow (the UI thread looking up a pack it is about to change).
  std::function<void(const std::string&)> onFind;

  // Returns the first row with that id, or null; onFind runs even when no row matches.
  bw::TMCCListData* FindPackRow(const std::string& imID) override {
    if (onFind) onFind(imID);
    for (auto& r : rows)
      if (r->imID == imID) return r.get();
    return nullptr;
  }
  std::vector<bw::TMCCListData*> packRows() override {
    std::vector<bw::TMCCListData*> out;
    for (auto& r : rows) out.push_back(r.get());
    return out;
  }
  void repaintPackList() override { ++repaints; }
  void setJavaCaption(const std::string& text) override { javaCaptions.push_back(text); }
  void setLabel2(const std::string& text) override { label2.push_back(text); }
  void setTaskbarProgress(int percent) override { taskbar.push_back(percent); }
  void setCreating(bool c) override { creating = c; }
};

class RecordingHost : public bw::DownloadHost, public bw::ExtractionStarter, public bw::JavaInstallerStarter {
 public:
  int loads = 0;
  // What a reload on the calling thread does besides counting (a test may read the store).
  std::function<void()> onLoad;
  // The last table the queue handed over.
  std::optional<bw::Result<bw::ResInfoList>> known;
  bool reconfiguring = false;
  std::vector<std::string> reported, extractions, installers;
  std::vector<bool> unzipGameAtExtraction;
  std::vector<std::pair<std::string, std::string>> stopped;  // imID, reason

  void LoadKnownResources() override {
    ++loads;
    if (onLoad) onLoad();
  }
  // Counted as a load like LoadKnownResources, so a test can check for one reload whichever way it
  // came.
  void applyKnownResources(bw::Result<bw::ResInfoList> table) override {
    ++loads;
    known = std::move(table);
  }
  void reportDownloadStarted(const std::string& resID) override { reported.push_back(resID); }
  bool isReconfiguring() const override { return reconfiguring; }
  void downloadsStopped(const std::string& imID, const std::string& reason) override {
    stopped.emplace_back(imID, reason);
  }
  void startExtraction(bw::TMCCListData& row) override {
    extractions.push_back(row.imID);
    // Records unzipGame as it is at the moment of the call, before anything later changes the row.
    unzipGameAtExtraction.push_back(row.unzipGame);
  }
  void StartJavaInstaller(const std::string& resName) override { installers.push_back(resName); }
};

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.dataDir = tmp / "data";
    ctx.resourcesDir = tmp / "res";
    std::filesystem::create_directories(ctx.dataDir);
    std::filesystem::create_directories(ctx.resourcesDir);
    // The database file lives under the temporary data folder, so each test starts from an empty
    // store.
    db = std::make_unique<bw::TDM>(ctx.databasePath(), prompt);
    ASSERT_TRUE(db->ConnectDatabase());
    ASSERT_TRUE(engine.LoadEngine(std::string(BW_BIN_DIR) + "/xldl.so", false));
    ASSERT_TRUE(engine.api().XL_Init());
    makeQueue();
  }
  void TearDown() override {
    // The poller may be waiting for this (UI) thread to take a delivery: keep taking them
    // until it has stopped.
    std::atomic<bool> gone{false};
    std::thread stopper([&] {
      // Destroying the queue stops the poller, which may be blocked handing a delivery to this
      // thread; doing it elsewhere while this thread pumps lets that delivery go through.
      queue.reset();
      gone = true;
    });
    while (!gone) ui.processPending(std::chrono::milliseconds(10));
    stopper.join();
    // The engine is shut down only after the queue is gone, and only if setup got as far as
    // loading it.
    if (engine.loaded()) engine.api().XL_UnInit();
  }
  void makeQueue() {
    // The view, then the host once for each of the three host roles it implements.
    queue = std::make_unique<bw::DownloadQueue>(ctx, *db, engine, ui, bw::DownloadQueue::Ports{view, host, host, host});
  }

  // Ends in a separator; the same string goes into the resource and into its downloading row.
  std::string savePath() const { return ctx.resourcesDir.string() + "/"; }

  // A resource known to the program, in the queue, with its database rows.
  bw::ResInfoPtr addResource(const std::string& imID, const std::string& resID, const std::string& resName,
                             const std::string& url, int resSize = 1, bool queued = true, bool downloadingRow = true) {
    auto r = std::make_shared<bw::TResInfo>();
    r->imID = imID;
    r->resID = resID;
    r->resType = bw::kResMod;
    r->viewName = "v" + resName;
    r->resName = resName;
    r->resSize = resSize;
    r->isDown = 1;
    r->savePath = savePath();
    r->url = url;
    db->ExecSQL(
        "insert into tbl_localResource (resID, resType, viewName, resName, resSize, isDown) values (?,?,?,?,?,1)",
        {resID, 2, r->viewName, resName, resSize});
    // An empty imID links the resource to no pack.
    if (!imID.empty())
      db->ExecSQL("insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?,?,1)", {imID, resID});
    // Without this row the resource is known but has no download recorded for a resume to find.
    if (downloadingRow)
      db->ExecSQL("insert into tbl_downloading (resID, resName, fileName, savePath, url) values (?,?,?,?,?)",
                  {resID, resName, resName, savePath(), url});
    bw::MutexLock lock(ctx.listsMutex);
    ctx.knownResources.push_back(r);
    if (queued) {
      ctx.downloadList.push_back(r);
      // Sizes are in MiB; widening to 64 bits before multiplying keeps large sizes from
      // overflowing int, e.g. 4 becomes 4194304 bytes.
      ctx.downloadBytes += std::int64_t{resSize} * 1048576;
    }
    return r;
  }

  // Only a downloading row and a queue entry: no localResource row, no pack link, and
  // downloadBytes stays as it was.
  bw::ResInfoPtr addInstaller(const std::string& url, const std::string& name) {
    auto r = std::make_shared<bw::TResInfo>();
    r->resID = std::string(bw::kInstallerResID);
    r->resType = bw::kResJavaInstaller;
    r->isDown = 1;
    r->resName = name;
    r->viewName = name;
    r->savePath = savePath();
    r->url = url;
    db->ExecSQL("insert into tbl_downloading (resID, resName, fileName, savePath, url) values (?,?,?,?,?)",
                {r->resID, name, name, savePath(), url});
    bw::MutexLock lock(ctx.listsMutex);
    ctx.downloadList.push_back(r);
    return r;
  }

  int rowCount(const std::string& sql, const bw::SqlParams& params = {}) {
    bw::RowSet rows;
    // OpenTable's return value is used as the number of rows.
    return db->OpenTable(rows, sql, params);
  }
  std::int64_t value(const std::string& sql, const bw::SqlParams& params, const std::string& column) {
    bw::RowSet rows;
    // -1 when no row matches, so a missing row differs from a value of 0.
    if (db->OpenTable(rows, sql, params) == 0) return -1;
    return rows[0].integer(column);
  }
  std::size_t queueSize() {
    bw::MutexLock lock(ctx.listsMutex);
    return ctx.downloadList.size();
  }
  std::string errorLog() {
    std::error_code ec;
    // A log never written reads as empty rather than as an error.
    if (!std::filesystem::exists(ctx.dataDir / "error_log.txt", ec)) return {};
    return readText(ctx.dataDir / "error_log.txt");
  }

  // Runs the UI thread's deliveries until `done` holds or `limit` passes.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      // The deadline is checked only between waits, so a run can pass it by up to one 50 ms wait.
      if (std::chrono::steady_clock::now() > end) return false;
      ui.processPending(std::chrono::milliseconds(50));
    }
    return true;
  }

  // Runs the UI thread's deliveries until `passes` (counting every delivery run here) has
  // grown by `more`; each delivery is one pass of the status poller.
  bool pumpUntilPasses(int& passes, int more, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const int target = passes + more;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (passes < target) {
      if (std::chrono::steady_clock::now() > end) return false;
      // processPending's return is taken as the number of deliveries it ran during this wait.
      passes += ui.processPending(std::chrono::milliseconds(50));
    }
    return true;
  }

  // Members are destroyed in reverse order, so the temporary folder outlives the database, engine
  // and queue that use files in it.
  TempDir tmp;
  bw::AppContext ctx;
  bw::ScriptedPrompt prompt;
  std::unique_ptr<bw::TDM> db;
  bw::EngineBinding engine;
  bw::EventLoopDispatcher ui;
  RecordingView view;
  RecordingHost host;
  // Reset in TearDown before the dispatcher it delivers through is destroyed.
  std::unique_ptr<bw::DownloadQueue> queue;
};

}  // namespace bwtest
