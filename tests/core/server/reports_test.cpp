// Usage reports against the real devserver: the interface reports, the run report through
// the real report library, and the one-at-a-time rule.
#include "core/server/reports.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "server_fixture.h"

using namespace bw;
namespace fs = std::filesystem;

namespace {

class ReportsTest : public bwtest::ServerTest {
 protected:
  ReportsTest() {
    setReportObserver(ctx, [this](const ReportOutcome& o) {
      std::lock_guard lock(mutex);
      outcomes.push_back(o);
    });
  }
  ~ReportsTest() override { waitForReports(ctx, std::chrono::seconds(30)); }

  std::vector<ReportOutcome> seen() {
    std::lock_guard lock(mutex);
    return outcomes;
  }

  // The program folder with the real libraries of the build.
  void installLibraries(bool withKoFunction) {
    const fs::path bin = BW_BIN_DIR;
    if (withKoFunction) fs::copy_file(bin / "KoFunction.so", exe / "KoFunction.so");
    fs::copy_file(bin / "VaDuvedu.so", exe / "VaDuvedu.so");
    ctx.exeDir = exe.path();
  }

  bwtest::TempDir exe;
  std::mutex mutex;
  std::vector<ReportOutcome> outcomes;
};

}  // namespace

TEST_F(ReportsTest, DownloadsStartedAtOnceAreReportedOneAfterAnother) {
  // Each act=down takes 300 ms to answer; without the report lock the three would overlap.
  // The lock is the process's, not the context's: a report asked for elsewhere waits too.
  AppContext elsewhere;
  elsewhere.servers = ctx.servers;
  setReportObserver(elsewhere, [this](const ReportOutcome& o) {
    std::lock_guard lock(mutex);
    outcomes.push_back(o);
  });
  server.setFault("act=down", {{"delayMs", 300}, {"count", 3}});
  EXPECT_TRUE(reportDownloadStarted(ctx, "RES-A"));
  EXPECT_TRUE(reportDownloadStarted(elsewhere, "RES-B"));
  EXPECT_TRUE(reportDownloadStarted(ctx, "RES-C"));
  ASSERT_TRUE(waitForReports(ctx, std::chrono::seconds(20)));
  ASSERT_TRUE(waitForReports(elsewhere, std::chrono::seconds(20)));

  auto done = seen();
  ASSERT_EQ(done.size(), 3u);
  std::sort(done.begin(), done.end(), [](const auto& a, const auto& b) { return a.began < b.began; });
  for (std::size_t i = 1; i < done.size(); ++i) EXPECT_GE(done[i].began, done[i - 1].ended) << i;
  for (const auto& o : done) {
    EXPECT_TRUE(o.sent);
    EXPECT_EQ(o.traceLine, "上报返回:ok");
  }
  std::vector<std::string> ids;
  for (const auto& e : waitForRequests("down", 3)) ids.push_back(e["fields"]["resId"]);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"RES-A", "RES-B", "RES-C"}));
}

TEST_F(ReportsTest, ManyReportsAskedAtOnceWaitForOneSenderAndGoInTheirOrder) {
  // A pack of hundreds of downloads asks for a report each in one click: they must not each
  // get a thread of their own (made on the caller's thread, then all waiting on one lock).
  auto threads = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  server.setFault("act=down", {{"delayMs", 200}, {"count", 1}});
  const std::size_t before = threads();
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(reportDownloadStarted(ctx, "RES-" + std::to_string(i)));
  // A margin for threads of the runtime's own (a sanitizer starts one with the first thread).
  EXPECT_LT(threads(), before + 10) << "a thread per report";
  ASSERT_TRUE(waitForReports(ctx, std::chrono::seconds(60)));
  const auto done = seen();
  ASSERT_EQ(done.size(), 100u);
  for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i].data, "RES-" + std::to_string(i));
}

TEST_F(ReportsTest, PackReportCarriesTheSelectionFiguresOfItsMoment) {
  {
    MutexLock lock(ctx.listsMutex);
    ctx.downloadBytes = 3 * 1048576LL + 5;  // 3 MB to download (remainder dropped)
    ctx.localMB = 2;
    ctx.modCount = 2;
    ctx.mapCount = 1;
    ctx.shaderCount = 4;
  }
  server.setFault("act=down", {{"delayMs", 300}, {"count", 1}});
  EXPECT_TRUE(reportDownloadStarted(ctx, "RES-A"));  // holds the report lock for a while
  EXPECT_TRUE(reportPackCreated(ctx, "PACK-1"));
  // The selection moves on while the pack report waits for its turn.
  {
    MutexLock lock(ctx.listsMutex);
    ctx.downloadBytes = ctx.localMB = 0;
    ctx.modCount = ctx.mapCount = ctx.shaderCount = 0;
  }
  ASSERT_TRUE(waitForReports(ctx, std::chrono::seconds(20)));

  auto got = waitForRequests("masterInfo", 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["body"], "act=masterInfo&masterId=PACK%2D1&allSize=5&saveSize=3&modCount=2&mapCount=1&gyCount=4&");
}

TEST_F(ReportsTest, FailedInterfaceReportsOnlyReachTheTrace) {
  ctx.servers.interfaceUrl = "http://127.0.0.1:1";
  EXPECT_TRUE(reportDownloadStarted(ctx, "RES-A"));
  EXPECT_TRUE(reportPackCreated(ctx, "PACK-1"));
  ASSERT_TRUE(waitForReports(ctx, std::chrono::seconds(20)));
  auto done = seen();
  ASSERT_EQ(done.size(), 2u);
  for (const auto& o : done) {
    EXPECT_FALSE(o.sent);
    EXPECT_EQ(o.traceLine, "上报信息出错,异常!");
  }
}

TEST_F(ReportsTest, RunReportGoesThroughTheReportLibraryToTheReportServer) {
  installLibraries(true);
  ctx.tempUserName = "玩家-7";
  ctx.isNewUser = 1;
  std::string message;
  ASSERT_TRUE(loadServiceLibraries(ctx, message)) << message;
  ASSERT_TRUE(initReportLibrary(ctx));
  EXPECT_TRUE(reportStartup(ctx, "1.0.0.1"));
  ASSERT_TRUE(waitForReports(ctx, std::chrono::seconds(20)));

  auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["kind"], "run");
  const auto& r = sent[0]["report"];
  EXPECT_EQ(r["service"], "KO_USERIFSV");
  EXPECT_EQ(r["product"], 105);
  EXPECT_EQ(r["user"], "玩家-7");
  EXPECT_EQ(r["isNewUser"], 1);
  EXPECT_EQ(r["channel"], 800);
  EXPECT_EQ(r["reserved"], 0);
  EXPECT_EQ(r["version"], "1.0.0.1");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_TRUE(seen()[0].sent);

  // A refused run report is only traced.
  server.setFault("report", {{"status", 503}, {"count", 1}});
  EXPECT_TRUE(reportStartup(ctx, "1.0.0.1"));
  ASSERT_TRUE(waitForReports(ctx, std::chrono::seconds(20)));
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_FALSE(seen()[1].sent);
  EXPECT_EQ(seen()[1].traceLine, "玩家-7, isNewUser:1, AreaID:800软件运行上报失败!");
  releaseShared(ctx);
}

TEST_F(ReportsTest, WithoutKoFunctionTheReportLibraryIsNotLoadedAndNoRunReportIsSent) {
  installLibraries(false);
  std::string message;
  EXPECT_FALSE(loadServiceLibraries(ctx, message));
  EXPECT_EQ(message, "KoFunction.Dll文件载入错误,请重新安装我的世界Blockwright!原因2");
  EXPECT_EQ(dlopen((exe / "VaDuvedu.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "VaDuvedu.so was loaded";
  EXPECT_FALSE(initReportLibrary(ctx));
  EXPECT_FALSE(reportStartup(ctx, "1.0.0.1"));
  // The rest of the program goes on: interface reports still work.
  EXPECT_TRUE(reportDownloadStarted(ctx, "RES-A"));
  ASSERT_TRUE(waitForReports(ctx, std::chrono::seconds(20)));
  EXPECT_EQ(waitForRequests("down", 1).size(), 1u);
  EXPECT_TRUE(reports().empty());
}

TEST_F(ReportsTest, AReportOutlivesTheContextThatAskedForIt) {
  server.setFault("act=down", {{"delayMs", 300}, {"count", 1}});
  std::shared_ptr<ReportCenter> keep;
  {
    AppContext shortLived;
    shortLived.servers = ctx.servers;
    EXPECT_TRUE(reportDownloadStarted(shortLived, "RES-GONE"));
    keep = shortLived.reports;
  }  // the context is gone while its report still runs
  AppContext watcher;
  watcher.reports = keep;
  EXPECT_TRUE(waitForReports(watcher, std::chrono::seconds(20)));
  auto got = waitForRequests("down", 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["fields"]["resId"], "RES-GONE");
}
