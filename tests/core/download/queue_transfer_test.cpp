// The queue end to end: real engine, real database file, real devserver on 127.0.0.1.
#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "core/store/pack_rows.h"
#include "queue_fixture.h"
#include "support/devserver_process.h"

namespace bwtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPack = "P0000000000000000000000000000001";
const std::string kResA = "A0000000000000000000000000000001";
const std::string kResB = "B0000000000000000000000000000002";

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class QueueTransferTest : public QueueTest {
 protected:
  void serve(const std::string& name, const std::string& bytes) {
    std::ofstream(server.filesDir() / name, std::ios::binary) << bytes;
  }
  std::string url(const std::string& name) { return server.siteUrl() + "/files/" + name; }
  std::vector<nlohmann::json> requestsFor(const std::string& name) {
    std::vector<nlohmann::json> r;
    for (const auto& e : server.log())
      if (e.value("path", "") == "/files/" + name) r.push_back(e);
    return r;
  }

  DevServer server{tmp.path() / "server"};
};

TEST_F(QueueTransferTest, APacksFilesAreDownloadedRecordedAndExtractedOnce) {
  const std::string a = randomBytes(300000, 1), b = randomBytes(2 << 20, 2);
  serve("a.zip", a);
  serve("b.zip", b);
  auto& row = view.addRow(kPack);
  ctx.currentPackId = kPack;
  addResource(kPack, kResA, "a.zip", url("a.zip"), 1);
  addResource(kPack, kResB, "b.zip", url("b.zip"), 2);
  queue->StartDownloads();
  ASSERT_TRUE(pumpUntil([&] { return !host.extractions.empty(); }));
  // Two more passes of the poller over the emptied queue: a completion taken twice would
  // start its second extraction in one of them.
  int passes = 0;
  ASSERT_TRUE(pumpUntilPasses(passes, 2));
  EXPECT_EQ(host.extractions, std::vector<std::string>{kPack});
  EXPECT_EQ(readText(ctx.resourcesDir / "a.zip"), a);
  EXPECT_EQ(readText(ctx.resourcesDir / "b.zip"), b);
  EXPECT_EQ(rowCount("select * from tbl_localResource where isDown = 0"), 2);
  EXPECT_EQ(rowCount("select * from tbl_downloading"), 0);
  EXPECT_EQ(queueSize(), 0u);
  // The unpacking has the row from the completion on: no finished download figures are
  // written over it (the unpacking shows its own).
  EXPECT_NE(row.stateText, "2/2个");
  EXPECT_EQ(host.reported, (std::vector<std::string>{kResB, kResA}));
}

// Holds the database on another thread from take() until the object ends, or until a bound
// has passed: a UI thread waiting for the database then fails a test instead of hanging it.
class StoreHolder {
 public:
  ~StoreHolder() {
    if (!thread_.joinable()) return;
    release_.set_value();
    thread_.join();
  }
  bool taken() const { return thread_.joinable(); }
  bool held() const { return held_; }
  void take(bw::TDM& db) {
    std::promise<void> taken;
    auto ready = taken.get_future();
    thread_ = std::thread([this, &db, taken = std::move(taken), done = release_.get_future()]() mutable {
      bw::TDM::Batch batch(db);
      held_ = true;
      taken.set_value();
      done.wait_for(10s);
      held_ = false;
    });
    ready.wait();
  }

 private:
  std::promise<void> release_;
  std::atomic<bool> held_{false};
  std::thread thread_;
};

class CompletedPackTest : public QueueTransferTest {
 protected:
  StoreHolder holder;  // outlives the queue's last deliveries, which may still look up rows
};

// The unpacking of a pack its last download made ready places what is known, this download
// included. The poller reads that table after recording the completion; the UI thread only
// puts it in place. Here another thread takes the database as soon as the UI thread starts on
// the completed pack, and still holds it when the unpacking has started.
TEST_F(CompletedPackTest, ItsKnownResourcesAreReadOffTheUiThread) {
  serve("a.zip", randomBytes(300000, 3));
  view.addRow(kPack);
  ctx.currentPackId = kPack;
  addResource(kPack, kResA, "a.zip", url("a.zip"), 1);
  // A reload on the UI thread reads the store, as the program's own does.
  host.onLoad = [&] { (void)bw::readKnownResources(*db); };
  view.onFind = [&](const std::string&) {
    if (!holder.taken() && value("select isDown from tbl_localResource where resID = ?", {kResA}, "isDown") == 0)
      holder.take(*db);
  };
  queue->StartDownloads();
  ASSERT_TRUE(pumpUntil([&] { return !host.extractions.empty(); }));
  EXPECT_TRUE(holder.held()) << "the UI thread waited for the database";

  EXPECT_EQ(host.extractions, std::vector<std::string>{kPack});
  ASSERT_TRUE(host.known && *host.known);
  const bw::ResInfoList& known = **host.known;
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0]->resID, kResA);
  EXPECT_EQ(known[0]->isDown, 0) << "read before the completion was recorded";
}

TEST_F(QueueTransferTest, AMissingFileIsStoppedAtOnceAndSaysSo) {
  view.addRow(kPack);
  auto a = addResource(kPack, kResA, "nowhere.zip", url("nowhere.zip"));
  queue->StartDownloads();
  ASSERT_TRUE(pumpUntil([&] { return !queue->stoppedDownloads().empty(); }));
  EXPECT_NE(errorLog().find(" TSC_ERROR___taskID:" + std::to_string(a->taskHandle) +
                            ", viewName:vnowhere.zip, fail_code:404"),
            std::string::npos)
      << errorLog();
  EXPECT_NE(queue->stoppedDownloads()[0].reason.find("HTTP 404"), std::string::npos);
  EXPECT_EQ(value("select ErrCount from tbl_downloading where resID = ?", {kResA}, "ErrCount"), 1);
  EXPECT_EQ(requestsFor("nowhere.zip").size(), 1u) << "a missing file is not asked for again and again";
  EXPECT_TRUE(host.extractions.empty());
}

TEST_F(QueueTransferTest, AProgramRestartMidTransferResumesThroughResumeDownloads) {
  const std::string bytes = randomBytes(1 << 20, 3);
  serve("slow.zip", bytes);
  server.setFault("slow.zip", {{"rateLimit", 200000}});
  view.addRow(kPack);
  auto a = addResource(kPack, kResA, "slow.zip", url("slow.zip"));
  queue->StartDownloads();
  ASSERT_TRUE(pumpUntil([&] {
    bw::MutexLock lock(ctx.listsMutex);
    return bw::taskReceived(a->taskInfo) >= 100000;
  }));

  // The program ends: queue and engine go, the engine library is unloaded.
  TearDown();
  engine.UnloadEngine();
  const auto kept = static_cast<std::int64_t>(fs::file_size(ctx.resourcesDir / "slow.zip.bwpart"));
  server.setFault("slow.zip", nlohmann::json::object());
  server.clearLog();

  // The next start.
  {
    bw::MutexLock lock(ctx.listsMutex);
    ctx.downloadList.clear();
  }
  ASSERT_TRUE(engine.LoadEngine(std::string(BW_BIN_DIR) + "/xldl.so", false));
  ASSERT_TRUE(engine.api().XL_Init());
  makeQueue();
  queue->ResumeDownloads();
  ASSERT_TRUE(pumpUntil([&] { return !host.extractions.empty(); }));
  EXPECT_EQ(readText(ctx.resourcesDir / "slow.zip"), bytes);
  const auto reqs = requestsFor("slow.zip");
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].value("range", ""), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(rowCount("select * from tbl_downloading"), 0);
}

}  // namespace
}  // namespace bwtest
