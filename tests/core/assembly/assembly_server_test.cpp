// Java provisioning through the real download queue, and sharing then importing a pack, all
// against the real devserver on 127.0.0.1, the real engine library and a real database file.
#include <gtest/gtest.h>

#include "core/assembly/java_runtime.h"
#include "core/assembly/share_import.h"
#include "core/download/queue_fixture.h"
#include "support/devserver_process.h"

namespace bwtest {
namespace {

namespace fs = std::filesystem;

class RecordingJavaView : public bw::JavaView {
 public:
  std::vector<std::string> captions, opened;
  std::vector<bool> panel;
  void setJavaCaption(const std::string& t) override { captions.push_back(t); }
  void setJavaPanelVisible(bool v) override { panel.push_back(v); }
  void setJavaButtonEnabled(bool) override {}
  void openWithShell(const fs::path& p) override { opened.push_back(p.string()); }
};

class AssemblyServerTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    ctx.servers.javaUrl = server.javaUrl();
    ctx.servers.interfaceUrl = server.siteUrl();
    ctx.servers.catalogUrl = server.siteUrl();
    ctx.packsRoot = ctx.resourcesDir.parent_path();
  }
  // The poller may be waiting for a delivery: keep taking them until the queue has gone.
  void stopQueue() {
    std::atomic<bool> gone{false};
    std::thread stopper([&] {
      queue.reset();
      gone = true;
    });
    while (!gone) ui.processPending(std::chrono::milliseconds(10));
    stopper.join();
  }
  DevServer server{tmp.path() / "server"};
  ScopedEnv noHome{"JAVA_HOME", ""};
  ScopedEnv path{"PATH", (tmp.path() / "nobin").string()};
};

TEST_F(AssemblyServerTest, JavaIsDownloadedThenInstalledAndASecondPressSkipsTheDownload) {
  RecordingJavaView javaView;
  bw::JavaProvisioning java(
      ctx, *db, ui, javaView, [this] { queue->StartDownloads(); }, true);
  // The queue hands the finished archive to this provisioning (the fixture's poller has not
  // run yet, so its queue can go at once).
  queue.reset();
  queue = std::make_unique<bw::DownloadQueue>(ctx, *db, engine, ui, bw::DownloadQueue::Ports{view, host, host, java});
  ASSERT_FALSE(bw::javaInstalled(ctx));

  java.btn_javaClick();
  ASSERT_TRUE(pumpUntil([&] { return javaView.captions.size() >= 2 && !javaView.panel.empty(); }));
  EXPECT_EQ(javaView.captions.front(), "正在下载JAVA安装程序...");
  EXPECT_EQ(javaView.captions.back(), "游戏环境安装成功!");
  EXPECT_EQ(javaView.panel, std::vector<bool>{false});
  EXPECT_TRUE(bw::javaInstalled(ctx));
  EXPECT_EQ(rowCount("select * from tbl_downloading"), 0);

  const auto javaRequests = [&] {
    int n = 0;
    for (const auto& e : server.log())
      if (e.value("server", "") == "java" && e.value("path", "") == "/jre-7u60-linux-x64.tar.gz") ++n;
    return n;
  };
  const int downloads = javaRequests();
  EXPECT_GE(downloads, 1);
  javaView.captions.clear();
  java.btn_javaClick();
  ASSERT_TRUE(pumpUntil([&] { return javaView.captions.size() >= 2; }));
  EXPECT_EQ(javaView.captions, (std::vector<std::string>{"正在安装JAVA环境...", "游戏环境安装成功!"}));
  EXPECT_EQ(javaRequests(), downloads);
  java.waitAll();
  stopQueue();  // before `java`, which the queue refers to, goes
}

class ImportRecorder : public bw::ImportReceiver {
 public:
  std::vector<std::pair<bool, std::string>> results;
  void onImportResult(bool ok, const std::string& text) override { results.emplace_back(ok, text); }
};

class UploadRecorder : public bw::UploadView {
 public:
  std::vector<bw::UploadPanel> panels;
  std::vector<std::string> cloud;
  void showUploadPanel(bw::UploadPanel p) override { panels.push_back(p); }
  void clearPackListFocus() override {}
  void navigateCloud(const std::string& url) override { cloud.push_back(url); }
  void img_LoginClick() override {}
};

TEST_F(AssemblyServerTest, UploadedPackImportsByItsNewCode) {
  // A seeded shared pack gives real catalog resources to build our own pack from.
  auto importCode = [&](const std::string& code) {
    ImportRecorder rec;
    bw::TImportGameThd worker(ctx, ui, rec, code);
    EXPECT_TRUE(pumpUntil([&] { return !rec.results.empty(); }));
    worker.wait();
    return rec.results.empty() ? std::make_pair(false, std::string()) : rec.results[0];
  };
  auto selected = [&] {
    std::vector<std::string> ids;
    bw::MutexLock lock(ctx.listsMutex);
    for (const auto& r : ctx.selectedResources) ids.push_back(r->resID + "/" + std::to_string(r->resType));
    return ids;
  };
  ASSERT_TRUE(importCode("DEMO2024").first);
  const auto demo = selected();
  ASSERT_FALSE(demo.empty());

  bw::TMCCListData row;
  row.imID = ctx.currentPackId;
  row.imName = "我的 整合包 & more";
  {
    bw::MutexLock lock(ctx.listsMutex);
    for (const auto& r : ctx.selectedResources) {
      if (r->resType == bw::kResGame)
        row.gameID = r->resID;
      else
        row.resources.push_back({r->resID, r->resType, 1});
      ctx.knownResources.push_back(r);
    }
  }
  ctx.userInfo.logged = true;
  ctx.userInfo.userID = "u-assembly";
  UploadRecorder up;
  bw::ScriptedPrompt prompt;
  // "OK" in capitals is not the server's success: the user is asked, and a retry goes back
  // to the confirm panel.
  server.setFault("act=upload", {{"reply", "OK"}, {"count", 1}});
  prompt.answer(true);
  bw::UploadPack(ctx, up, prompt, &row);
  EXPECT_EQ(up.panels, std::vector<bw::UploadPanel>{bw::UploadPanel::pl_up_begin});
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"上传失败,重试请按确定"});
  EXPECT_TRUE(up.cloud.empty());
  up.panels.clear();
  prompt.clear();
  server.clearLog();
  bw::UploadPack(ctx, up, prompt, &row);
  ASSERT_EQ(up.panels, std::vector<bw::UploadPanel>{bw::UploadPanel::pl_up_Complete})
      << ::testing::PrintToString(prompt.texts());
  ASSERT_EQ(up.cloud.size(), 1u);
  EXPECT_EQ(up.cloud[0].rfind(server.siteUrl() + "/cloud/u-assembly?t=", 0), 0u);
  std::string code;
  for (const auto& e : server.log())
    if (e.value("act", "") == "upload") {
      code = e.value("uploadCode", "");
      EXPECT_EQ(e["fieldOrder"], (nlohmann::json::array({"act", "openId", "gameId", "modIds", "mapIds", "gyIds",
                                                         "masterId", "viewName", "size", "createrId"})));
    }
  ASSERT_FALSE(code.empty());

  cancelImportList(ctx);
  auto [ok, text] = importCode(code);
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(text, "u-assembly|我的 整合包 & more");
  auto imported = selected();
  std::sort(imported.begin(), imported.end());
  auto expected = demo;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(imported, expected);
  EXPECT_EQ(ctx.importCreatorId, "u-assembly");
}

TEST_F(AssemblyServerTest, ImportFailuresFromTheServer) {
  for (auto [code, expected] : {std::pair<std::string, std::string>{"ERR00500", "服务器繁忙,请稍后再试"},
                                {"NO-SUCH-CODE", "没有找到提取码为 NO-SUCH-CODE 的整合包,请检查提取码是否正确"},
                                {"NOTJSON1", "服务器的回复无法读取,请稍后重试"},
                                {"EMPTY001", "这个整合包是空的,没有可以导入的资源"}}) {
    ImportRecorder rec;
    bw::TImportGameThd worker(ctx, ui, rec, code);
    ASSERT_TRUE(pumpUntil([&] { return !rec.results.empty(); }));
    worker.wait();
    EXPECT_EQ(rec.results[0], std::make_pair(false, expected)) << code;
  }
  // A server that cannot be reached is not taken for an unknown code.
  ctx.servers.interfaceUrl = "http://127.0.0.1:1";
  ImportRecorder rec;
  bw::TImportGameThd worker(ctx, ui, rec, "DEMO2024");
  ASSERT_TRUE(pumpUntil([&] { return !rec.results.empty(); }));
  worker.wait();
  EXPECT_EQ(rec.results[0].second, "无法连接服务器,请检查网络后重试");
}

TEST_F(AssemblyServerTest, UploadJobEndsOnceAndIsCancelledWhenTheProgramCloses) {
  ctx.userInfo.logged = true;
  ctx.userInfo.userID = "u-job";
  bw::TMCCListData row;
  row.imID = "pack-job";
  row.imName = "job";
  row.gameID = "1";
  UploadRecorder up;
  bw::ScriptedPrompt prompt;
  int finished = 0;
  {
    bw::UploadJob job(ctx, ui, up, prompt);
    ASSERT_TRUE(job.start(&row, [&] { ++finished; }));
    EXPECT_FALSE(job.start(&row, [&] { ++finished; })) << "one upload at a time";
    // The login changes on the UI thread meanwhile; the running upload keeps the user it
    // started with.
    ctx.userInfo.userID = "someone-else";
    ASSERT_TRUE(pumpUntil([&] { return !job.running(); }));
    EXPECT_EQ(job.state(), bw::UploadJob::State::Finished);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(up.panels, std::vector<bw::UploadPanel>{bw::UploadPanel::pl_up_Complete});
    ASSERT_EQ(up.cloud.size(), 1u);
    EXPECT_EQ(up.cloud[0].rfind(server.siteUrl() + "/cloud/u-job?t=", 0), 0u);

    // A server that holds its answer far longer than the test may run: closing the program
    // (the dispatcher closed, the job destroyed) gives the request up instead of waiting.
    server.setFault("act=upload", {{"delayMs", 600000}});
    ctx.servers.totalTimeoutSec = 3600;
    ASSERT_TRUE(job.start(&row, [&] { ++finished; }));
    ui.processPending(std::chrono::milliseconds(300));
    EXPECT_TRUE(job.running());
    ui.close();
  }
  EXPECT_EQ(finished, 1) << "a cancelled upload reports nothing";
  EXPECT_EQ(up.panels.size(), 1u);
  server.clearFaults();
}

}  // namespace
}  // namespace bwtest
