// The main window's logic through the real application core: the database, the download
// engine and queue, and the extraction runs, against the devserver on 127.0.0.1. Only the
// window itself and the operating system are stood in for.

#include <atomic>
#include <future>
#include <thread>

#include "core/common/ini_file.h"
#include "core/common/ui_dispatcher.h"
#include "core/workflow/app_core.h"
#include "support/devserver_process.h"
#include "workflow_fixture.h"

namespace wftest {
namespace {

namespace fs = std::filesystem;

class RealCoreTest : public ::testing::Test {
 protected:
  RealCoreTest() : server(tmp / "server") {
    ctx.exeDir = BW_BIN_DIR;  // the engine library is loaded from beside the program
    ctx.dataDir = tmp / "data";
    fs::create_directories(ctx.dataDir);
    ctx.servers.catalogUrl = ctx.servers.interfaceUrl = ctx.servers.loginUrl = server.siteUrl();
    ctx.servers.javaUrl = server.javaUrl();
    ctx.servers.reportUrl = server.reportUrl();
    ctx.configIni = std::make_unique<bw::IniFile>(ctx.configPath());
    fs::create_directories(tmp / "disk");
    EXPECT_TRUE(bw::applyDownloadLocation(ctx, (tmp / "disk").string()));
  }

  // Runs the UI thread's own loop (deliveries from the worker, the poller and the extraction
  // run) until pack `id` is configured, for two minutes at most.
  bool pumpUntilConfigured(bw::MainPresenter& main, const std::string& id) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    auto done = [&] {
      auto* row = main.packs().FindPackRow(id);
      return row && row->imStatus == 1 && !main.packs().isCreating();
    };
    while (!done() && std::chrono::steady_clock::now() < limit) ui.processPending(std::chrono::milliseconds(100));
    return done();
  }

  // The first catalog link of `type` on a catalog page, as a click hands it over.
  std::string link(const std::string& page, int type) { return bwtest::firstDownLink(server.siteUrl() + page, type); }

  bwtest::TempDir tmp;
  bwtest::DevServer server;
  bw::AppContext ctx;
  bw::ScriptedPrompt prompt;
  RecordingView view;
  RecordingPlatform platform;
  bw::EventLoopDispatcher ui;
};

TEST_F(RealCoreTest, APackIsDownloadedUnpackedAndRecordedThroughTheRealQueue) {
  std::string game = link("/list/game?ver=v2", 1), mod = link("/list/mod?from=add&ver=v2", 2);
  ASSERT_FALSE(game.empty());
  ASSERT_FALSE(mod.empty());
  bw::AppCore core(ctx, prompt, view, ui, platform);
  ASSERT_TRUE(core.db().isConnected());
  ASSERT_TRUE(core.loadDownloadEngine());
  auto& main = core.main();
  main.selection().LoadKnownResources();
  main.packs().LoadPackList();

  main.navigation().btn_MineClick(bw::NavButton::btn_zhenhe);
  main.selection().HandleLink(game);
  main.selection().HandleLink(mod);
  const std::string id = ctx.currentPackId;
  main.selection().KOButton4Click();
  ASSERT_TRUE(main.packs().FindPackRow(id)) << "the pack is recorded at once";
  ASSERT_TRUE(pumpUntilConfigured(main, id)) << (prompt.texts().empty() ? "" : prompt.texts().back());

  auto* row = main.packs().FindPackRow(id);
  fs::path folder = main.packs().packFolderOf(row->imName);
  EXPECT_TRUE(fs::is_directory(folder / ".minecraft" / "mods"));
  EXPECT_FALSE(fs::is_empty(folder / ".minecraft" / "mods"));
  bw::RowSet rows;
  EXPECT_EQ(core.db().OpenTable(rows, "select * from tbl_downloading"), 0);
  EXPECT_EQ(core.db().OpenTable(rows, "select * from tbl_IntegrationList where imID = ? and imStatus = 1", {id}), 1);
  EXPECT_EQ(core.db().OpenTable(rows, "select * from tbl_localResource where isDown = 1"), 0) << "all downloaded";
  EXPECT_TRUE(prompt.texts().empty() || prompt.shown().back().kind != bw::PromptKind::Error);
}

// The window's core writes a new pack and makes its engine tasks on a worker: the click on
// "create" returns while another thread holds the database, the pack then goes all the way to
// configured, and a program closed right after a click still has the pack recorded.
TEST_F(RealCoreTest, TheCreateClickWaitsForNeitherTheDatabaseNorTheEngine) {
  std::string game = link("/list/game?ver=v2", 1), mod = link("/list/mod?from=add&ver=v2", 2);
  ASSERT_FALSE(game.empty());
  ASSERT_FALSE(mod.empty());
  auto core = std::make_unique<bw::AppCore>(ctx, prompt, view, ui, platform);
  core->moveSlowStepsOffUiThread();
  ASSERT_TRUE(core->loadDownloadEngine());
  auto& main = core->main();
  main.selection().LoadKnownResources();
  main.packs().LoadPackList();

  // Another thread holds the database until told, or for 20 s at most.
  struct Holder {
    std::promise<void> holding, release;
    std::atomic<bool> released{false};
    std::thread thread;
  };
  auto hold = [&](Holder& h) {
    h.thread = std::thread([&h, &db = core->db()] {
      bw::TDM::Batch batch(db);
      h.holding.set_value();
      h.release.get_future().wait_for(std::chrono::seconds(20));
      h.released = true;
    });
    h.holding.get_future().wait();
  };
  auto pick = [&] {
    main.navigation().btn_MineClick(bw::NavButton::btn_zhenhe);
    main.selection().HandleLink(game);
    main.selection().HandleLink(mod);
    return ctx.currentPackId;
  };

  const std::string id = pick();
  Holder busy;
  hold(busy);
  main.selection().KOButton4Click();
  EXPECT_FALSE(busy.released) << "the click waited for the database";
  main.selection().KOButton4Click();  // clicked again before the pack is written
  ASSERT_FALSE(prompt.texts().empty());
  EXPECT_EQ(prompt.texts().back(), "正在创建整合包,请稍后再试");
  busy.release.set_value();
  busy.thread.join();
  ASSERT_TRUE(pumpUntilConfigured(main, id)) << (prompt.texts().empty() ? "" : prompt.texts().back());
  EXPECT_FALSE(fs::is_empty(main.packs().packFolderOf(main.packs().FindPackRow(id)->imName) / ".minecraft" / "mods"));

  // Closed while the second pack's records still wait for the database: they are written
  // before the program's core is gone.
  const std::string second = pick();
  Holder closing;
  hold(closing);
  main.selection().KOButton4Click();
  closing.release.set_value();
  core.reset();
  closing.thread.join();
  bw::TDM db(ctx.databasePath(), prompt);
  db.ConnectDatabase();
  bw::RowSet rows;
  EXPECT_EQ(db.OpenTable(rows, "select * from tbl_IntegrationList where imID = ?", {second}), 1);
}

// What the file of a catalog link is called on the server.
std::string serverFileOf(const std::string& link) {
  const std::string url = nlohmann::json::parse(link.substr(12)).value("url", "");
  std::string name = url.substr(url.find_last_of('/') + 1), out;
  if (auto encoded = url.rfind("%2F"); encoded != std::string::npos) name = url.substr(encoded + 3);
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size()) {
      out += static_cast<char>(std::stoi(name.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

class RealCoreFailureTest : public RealCoreTest {
 protected:
  void SetUp() override {
    game = link("/list/game?ver=v2", 1);
    mod = link("/list/mod?from=add&ver=v2", 2);
    ASSERT_FALSE(game.empty());
    ASSERT_FALSE(mod.empty());
    core = std::make_unique<bw::AppCore>(ctx, prompt, view, ui, platform);
    ASSERT_TRUE(core->loadDownloadEngine());
    core->main().selection().LoadKnownResources();
    core->main().packs().LoadPackList();
  }
  void TearDown() override { core.reset(); }
  bool pump(const std::function<bool()>& until, int seconds = 90) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!until() && std::chrono::steady_clock::now() < limit) ui.processPending(std::chrono::milliseconds(100));
    return until();
  }
  std::function<bool()> configured(const std::string& id) {
    return [this, id] {
      auto* row = core->main().packs().FindPackRow(id);
      return row && row->imStatus == 1 && !core->main().packs().isCreating();
    };
  }
  bool warnedBusy() const {
    for (const auto& t : prompt.texts())
      if (t == "正在创建整合包,请稍后再试") return true;
    return false;
  }
  int rowOf(const std::string& id) {
    const auto& rows = core->main().packs().packRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].imID == id) return static_cast<int>(i);
    return -1;
  }

  std::string game, mod;
  std::unique_ptr<bw::AppCore> core;
};

// One file the server does not have: the pack says so in the player's words, the program is
// free for another pack at once, and the row's retry finishes the pack once the file is back.
TEST_F(RealCoreFailureTest, AMissingFileLeavesTheProgramFreeAndTheRowRetriesIt) {
  auto& main = core->main();
  server.setFault(serverFileOf(mod), {{"status", 404}});
  main.navigation().btn_MineClick(bw::NavButton::btn_zhenhe);
  main.selection().HandleLink(game);
  main.selection().HandleLink(mod);
  const std::string first = ctx.currentPackId;
  main.selection().KOButton4Click();
  ASSERT_TRUE(pump([&] { return main.packs().FindPackRow(first) && main.packs().FindPackRow(first)->failed; }));
  const bw::TMCCListData* row = main.packs().FindPackRow(first);
  EXPECT_EQ(row->stateText, "下载失败");
  EXPECT_NE(row->progressText.find("服务器上没有这个文件"), std::string::npos) << row->progressText;
  EXPECT_EQ(row->progressText.find("HTTP"), std::string::npos) << row->progressText;
  EXPECT_FALSE(main.packs().isCreating());

  // Another pack, at once: its links are taken and it is made.
  main.navigation().btn_MineClick(bw::NavButton::btn_zhenhe);
  main.selection().HandleLink(game);
  const std::string second = ctx.currentPackId;
  EXPECT_NE(second, first);
  main.selection().KOButton4Click();
  EXPECT_FALSE(warnedBusy());
  ASSERT_TRUE(pump(configured(second))) << (prompt.texts().empty() ? "" : prompt.texts().back());
  EXPECT_TRUE(main.packs().FindPackRow(first)->failed) << "the failed pack still says so";

  // The file is back: the row's retry fetches it and finishes the pack, without a restart.
  server.clearFaults();
  main.packs().MCCollectionList1ButtonClick(rowOf(first), bw::kRowRetry);
  ASSERT_TRUE(pump(configured(first))) << (prompt.texts().empty() ? "" : prompt.texts().back());
  EXPECT_FALSE(warnedBusy());
  const fs::path mods = main.packs().packFolderOf(main.packs().FindPackRow(first)->imName) / ".minecraft" / "mods";
  EXPECT_TRUE(fs::is_directory(mods) && !fs::is_empty(mods));
}

// A resource picked before "整合" belongs to the pack created with it.
TEST_F(RealCoreFailureTest, APickMadeBeforeStartingThePackBelongsToIt) {
  auto& main = core->main();
  main.navigation().btn_MineClick(bw::NavButton::KOButton14);  // the works page
  main.selection().HandleLink(mod);
  main.navigation().btn_MineClick(bw::NavButton::btn_zhenhe);
  main.selection().HandleLink(game);
  const std::string id = ctx.currentPackId;
  main.selection().KOButton4Click();
  ASSERT_TRUE(pump(configured(id), 60)) << "the pack never finished: " << main.packs().FindPackRow(id)->stateText;
  const fs::path mods = main.packs().packFolderOf(main.packs().FindPackRow(id)->imName) / ".minecraft" / "mods";
  EXPECT_TRUE(fs::is_directory(mods) && !fs::is_empty(mods));
}

// A pack made from a share link starts its game, and the same link given again starts that
// pack instead of importing it a second time.
TEST_F(RealCoreTest, AnImportedPackStartsItsGameAndItsLinkStartsItAgain) {
  struct ListView : RecordingView {
    int importLists = 0;
    void showImportList(const std::string&, const std::string&, const std::vector<bw::TMCCollShowData>&) override {
      ++importLists;
    }
  } listView;
  bw::AppCore core(ctx, prompt, listView, ui, platform);
  ASSERT_TRUE(core.loadDownloadEngine());
  auto& main = core.main();
  main.selection().LoadKnownResources();
  main.packs().LoadPackList();

  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  auto pump = [&](const std::function<bool()>& until) {
    while (!until() && std::chrono::steady_clock::now() < limit) ui.processPending(std::chrono::milliseconds(100));
    return until();
  };
  auto problem = [&] { return prompt.texts().empty() ? std::string() : prompt.texts().back(); };
  auto configured = [&](const std::string& id) {
    return [&main, id] {
      auto* row = main.packs().FindPackRow(id);
      return row && row->imStatus == 1 && !main.packs().isCreating();
    };
  };
  // The game of DEMO2024 is first known from a record that names no launcher: the shared
  // pack's record, which does, is the one that must count.
  {
    auto record = nlohmann::json::parse(link("/list/game?ver=v2", 1).substr(12));
    ASSERT_EQ(record.value("resId", ""), "F40D01CD91DB5CAB6B1CD7991BEC9EF4");
    record.erase("runexe");
    main.navigation().btn_MineClick(bw::NavButton::btn_zhenhe);
    main.selection().HandleLink("bwpk://down=" + record.dump());
    const std::string id = ctx.currentPackId;
    main.selection().KOButton4Click();
    ASSERT_TRUE(pump(configured(id))) << problem();
  }
  struct Case {
    const char* code;
    fs::path launcher;
  } cases[] = {{"SRVLIST1", "launcher/start.sh"}, {"NOMAP001", "启动游戏.sh"}, {"DEMO2024", "play-1.7.10.sh"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string link = std::string("bwpk://share=") + c.code;
    const int lists = listView.importLists;
    main.selection().HandleLink(link);
    ASSERT_TRUE(pump([&] { return listView.importLists > lists || !prompt.texts().empty(); }));
    ASSERT_GT(listView.importLists, lists) << problem();
    const std::string id = ctx.currentPackId;
    core.confirmImport();
    ASSERT_TRUE(pump(configured(id))) << problem();
    EXPECT_EQ(main.packs().FindPackRow(id)->invode, c.code);

    const fs::path folder = main.packs().packFolderOf(main.packs().FindPackRow(id)->imName);
    int row = 0;
    while (main.packs().packRows()[static_cast<std::size_t>(row)].imID != id) ++row;
    const std::size_t opened = platform.opened.size();
    main.packs().MCCollectionList1ButtonClick(row, bw::kRowRun);
    ASSERT_EQ(platform.opened.size(), opened + 1) << problem();
    EXPECT_EQ(platform.opened.back().file, folder / c.launcher);

    const std::size_t packs = main.packs().packRows().size();
    main.selection().HandleLink(link);
    ASSERT_EQ(platform.opened.size(), opened + 2) << problem();
    EXPECT_EQ(platform.opened.back().file, folder / c.launcher);
    EXPECT_EQ(main.packs().packRows().size(), packs) << "nothing was imported again";
  }
}

}  // namespace
}  // namespace wftest
