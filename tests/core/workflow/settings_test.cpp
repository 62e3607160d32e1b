// The settings, rename and about dialogs.
#include <thread>

#include "core/workflow/settings_presenter.h"
#include "workflow_fixture.h"

namespace wftest {
namespace {

using bw::PromptKind;

class SettingsTest : public WorkflowTest {
 protected:
  SettingsTest() : settings(ctx, prompt, platform, store.get()) {
    platform.locations = {{dir / "disk", "disk 剩余容量: 1.00 GB", 1.0},
                          {dir / "other", "other 剩余容量: 0.50 GB", 0.5}};
  }
  bw::SettingsPresenter settings;
};

TEST_F(SettingsTest, ListSelectsTheConfiguredLocationAndOkStoresTheChoice) {
  ctx.configIni->writeString("MAIN", "DOWNDRIVE", (dir / "disk").string() + "/");
  settings.FormCreate();
  EXPECT_EQ(settings.items().size(), 2u);
  EXPECT_EQ(settings.selectedIndex(), 0) << "the same folder, written with a final slash";

  settings.select(-1);
  EXPECT_FALSE(settings.btn_OKClick());
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"你选择的路径不存在,请重新选择"});

  settings.select(1);  // offered, but gone by the time the user confirms
  prompt.clear();
  EXPECT_FALSE(settings.btn_OKClick());
  EXPECT_EQ(prompt.texts().size(), 1u);

  std::filesystem::create_directories(dir / "other");
  EXPECT_TRUE(settings.btn_OKClick());
  EXPECT_EQ(ctx.configIni->readString("MAIN", "DOWNDRIVE"), (dir / "other").string());
  bw::IniFile reread(ctx.configPath());
  EXPECT_EQ(reread.readString("MAIN", "DOWNDRIVE"), (dir / "other").string()) << "on disk at once";
}

TEST_F(SettingsTest, AFirstStartHasTheOnlyLocationChosenTakesAnyFolderAndNothingToWipe) {
  ctx.configIni->writeString("MAIN", "DOWNDRIVE", "");
  settings.FormCreate();
  EXPECT_EQ(settings.selectedIndex(), -1) << "two places: the player chooses";
  platform.locations.resize(1);
  settings.FormCreate();
  EXPECT_EQ(settings.selectedIndex(), 0);

  std::filesystem::create_directories(dir / "disk");
  std::filesystem::create_directories(dir / "mine");
  EXPECT_EQ(settings.addLocation({dir / "disk/", "disk", 1.0}), 0) << "the same folder is not listed twice";
  EXPECT_EQ(settings.addLocation({dir / "mine", "mine", 2.0}), 1);
  EXPECT_EQ(settings.items().size(), 2u);
  EXPECT_EQ(settings.selectedIndex(), 1);
  EXPECT_EQ(settings.addLocation({dir / "nowhere", "nowhere", 0}), -1);
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"你选择的路径不存在,请重新选择"});
  EXPECT_EQ(settings.selectedIndex(), 1) << "a refused folder leaves the choice as it was";
  EXPECT_TRUE(settings.btn_OKClick());
  EXPECT_EQ(ctx.configIni->readString("MAIN", "DOWNDRIVE"), (dir / "mine").string());

  ctx.packsRoot = dir / "mine" / "Blockwright";
  EXPECT_FALSE(settings.canWipe());
  std::filesystem::create_directories(ctx.packsRoot);
  EXPECT_TRUE(settings.canWipe());
}

TEST_F(SettingsTest, InitialiseWipesDatabaseAndPacksButKeepsConfigAndLog) {
  addPack(rid("P1"), "A", rid("G1"), 1, {});
  placeFile(packFolder("A") / "run.sh");
  bw::appendErrorLog(ctx.dataDir, "something happened");
  prompt.answer(false);
  EXPECT_FALSE(settings.btn_initClick());
  EXPECT_TRUE(std::filesystem::exists(ctx.databasePath()));

  EXPECT_TRUE(settings.btn_initClick());
  EXPECT_EQ(prompt.shown().back().text, "初始化成功,请重新打开Blockwright!");
  EXPECT_EQ(prompt.shown().back().kind, PromptKind::Information);
  EXPECT_FALSE(std::filesystem::exists(ctx.databasePath()));
  EXPECT_FALSE(std::filesystem::exists(ctx.packsRoot));
  EXPECT_TRUE(std::filesystem::exists(dir / "disk")) << "only the program's own folder goes";
  EXPECT_TRUE(std::filesystem::exists(ctx.configPath()));
  EXPECT_TRUE(std::filesystem::exists(ctx.dataDir / "error_log.txt"));
  EXPECT_TRUE(settings.initEnabled());
}

TEST_F(SettingsTest, InitialiseNeverWipesAFolderNotNamedBlockwright) {
  // A packs root that is not "<location>/Blockwright" (a damaged or hand-edited setting) is
  // the user's own folder: the database goes, the folder stays.
  for (const char* name : {"Games", "Blockwright/..", "blockwright"}) {
    std::filesystem::path root = dir / "disk" / name;
    placeFile(root / "precious.txt");
    ctx.packsRoot = root;
    EXPECT_TRUE(settings.btn_initClick()) << name;
    EXPECT_TRUE(std::filesystem::exists(root / "precious.txt")) << name;
  }
}

TEST_F(SettingsTest, TheWipeRemovesThePacksOnAWorkerAndEndsOnceOnTheUiThread) {
  addPack(rid("P1"), "A", rid("G1"), 1, {});
  for (int i = 0; i < 3000; ++i) placeFile(packFolder("A") / std::to_string(i % 10) / std::to_string(i));
  bw::EventLoopDispatcher ui;
  bw::PackDeletions deletions(ui);
  bw::SettingsPresenter wipe(ctx, prompt, platform, store.get(), &deletions);
  const auto uiThread = std::this_thread::get_id();
  int ends = 0;
  ASSERT_TRUE(wipe.btn_initClick([&] {
    EXPECT_EQ(std::this_thread::get_id(), uiThread);
    EXPECT_EQ(prompt.shown().back().text, "初始化成功,请重新打开Blockwright!") << "said before the program ends";
    ++ends;
  }));
  // Returned before the packs are gone: the window goes on painting meanwhile.
  EXPECT_FALSE(std::filesystem::exists(ctx.databasePath()));
  EXPECT_TRUE(wipe.wiping());
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(prompt.texts().size(), 1u) << "only the question so far";
  prompt.clear();
  EXPECT_FALSE(wipe.btn_initClick()) << "a second press while it runs asks nothing";
  EXPECT_TRUE(prompt.texts().empty());

  while (!deletions.idle()) ui.processPending(std::chrono::milliseconds(50));
  ui.processPending(std::chrono::milliseconds(50));
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(wipe.wiping());
  EXPECT_FALSE(std::filesystem::exists(ctx.packsRoot));
  EXPECT_TRUE(std::filesystem::exists(ctx.configPath()));
}

TEST_F(SettingsTest, AWipeThatOutlivesItsDialogReportsNothing) {
  placeFile(packFolder("A") / "run.sh");
  bw::EventLoopDispatcher ui;
  bw::PackDeletions deletions(ui);
  int ends = 0;
  {
    bw::SettingsPresenter wipe(ctx, prompt, platform, store.get(), &deletions);
    ASSERT_TRUE(wipe.btn_initClick([&] { ++ends; }));
  }
  while (!deletions.idle()) ui.processPending(std::chrono::milliseconds(50));
  EXPECT_EQ(ends, 0);
  EXPECT_FALSE(std::filesystem::exists(ctx.packsRoot)) << "the removal itself goes on";
}

class RenameTest : public WorkflowTest {
 protected:
  void SetUp() override {
    addPack(rid("P1"), "Old", rid("G1"), 1, {});
    addPack(rid("P2"), "Taken", rid("G1"), 1, {});
    placeFile(packFolder("Old") / "run.sh");
  }
  bool rename(const std::string& to) {
    bw::RenamePresenter r(ctx, prompt, &platform, *store, rid("P1"), "Old");
    return r.btn_okClick(to);
  }
  std::string nameInDb() { return query1("select imName from tbl_IntegrationList where imID = ?", {rid("P1")}); }
};

TEST_F(RenameTest, Refusals) {
  struct Case {
    const char* to;
    const char* message;
  } cases[] = {
      {"", "整合包名称不能为空"},
      {"   ", "整合包名称不能为空"},
      {"\xE3\x80\x80 \t", "整合包名称不能为空"},
      {"Bad \xFF\xFE name", "整合包名称含有无效字符,换一个试试吧"},
      {"Cut \xE6\x95", "整合包名称含有无效字符,换一个试试吧"},
      {"Old", "整合包名字已存在,换一个试试吧"},
      {"Taken", "整合包名字已存在,换一个试试吧"},
  };
  for (const auto& c : cases) {
    prompt.clear();
    EXPECT_FALSE(rename(c.to));
    EXPECT_EQ(prompt.texts(), std::vector<std::string>{c.message}) << c.to;
  }
  // The game of the pack runs in its folder.
  platform.busy.insert(packFolder("Old"));
  prompt.clear();
  EXPECT_FALSE(rename("New"));
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"整合包名称修改失败,请关闭游戏再试一次"});
  EXPECT_TRUE(std::filesystem::exists(packFolder("Old") / "run.sh"));
  EXPECT_EQ(nameInDb(), "Old");
}

TEST_F(RenameTest, ARowThatCannotBeWrittenPutsTheFolderBack) {
  // The database refuses the change (as a full disk or a locked file would).
  ASSERT_TRUE(db->ExecSQL(
      "create trigger no_rename before update of imName on tbl_IntegrationList begin select raise(abort, 'no'); end"));
  EXPECT_FALSE(rename("New"));
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"整合包名称修改失败,请重试"});
  EXPECT_TRUE(std::filesystem::exists(packFolder("Old") / "run.sh"));
  EXPECT_FALSE(std::filesystem::exists(packFolder("New")));
  EXPECT_EQ(nameInDb(), "Old");
}

TEST_F(RenameTest, RenamesFolderThenRow) {
  EXPECT_TRUE(rename("Steve's World"));
  EXPECT_EQ(prompt.shown().back().text, "整合包名称修改成功");
  EXPECT_EQ(prompt.shown().back().kind, PromptKind::Information);
  EXPECT_TRUE(std::filesystem::exists(packFolder("Steve's World") / "run.sh"));
  EXPECT_FALSE(std::filesystem::exists(packFolder("Old")));
  EXPECT_EQ(nameInDb(), "Steve's World");
}

TEST_F(RenameTest, LongAndUnsafeNamesBecomeOneSafeFolder) {
  std::string longName;
  for (int i = 0; i < 70; ++i) longName += "名";
  EXPECT_TRUE(rename(longName));
  std::string stored = nameInDb();
  std::string sixtyFour;
  for (int i = 0; i < 64; ++i) sixtyFour += "名";
  EXPECT_EQ(stored, sixtyFour);  // 64 characters, not 64 bytes
  EXPECT_TRUE(std::filesystem::exists(packFolder(stored)));

  bw::RenamePresenter again(ctx, prompt, &platform, *store, rid("P1"), stored);
  EXPECT_TRUE(again.btn_okClick("../../a/b"));
  std::string safe = nameInDb();
  EXPECT_TRUE(bw::isSafeFileName(safe)) << safe;
  EXPECT_TRUE(std::filesystem::exists(packFolder(safe) / "run.sh"));
}

TEST(About, VersionLine) { EXPECT_EQ(bw::aboutVersionText("1.0.0.66"), "版本号：1.0.0.66"); }

}  // namespace
}  // namespace wftest
