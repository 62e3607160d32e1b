// The resource editor of one configured pack.
#include <algorithm>

#include "workflow_fixture.h"

namespace wftest {
namespace {

// Builds one pack, Pack, holding one game, two mods, one map and one shader whose archive is
// missing, with every file placed in its folder, plus a second pack Srv used only to check
// refusal; each test starts with Pack open in the editor.
class EditorTest : public WorkflowTest {
 protected:
  // Order matters: resources and packs go into the database and their files are placed before
  // load() reads them, and only then can the Pack row be found and opened for editing.
  void SetUp() override {
    addResource(rid("G1"), 1, "1.7.10", "g.zip", true, "run.sh");
    addResource(rid("M1"), 2, "OptiFine", "optifine.jar", true);
    addResource(rid("M2"), 2, "JEI", "jei.jar", true);
    addResource(rid("W1"), 7, "空岛", "sky.zip", true);
    addResource(rid("S1"), 6, "Shader", "sh.zip", false);  // its archive is gone
    addPack(rid("P1"), "Pack", rid("G1"), 1,
            {{rid("G1"), 1}, {rid("M1"), 1}, {rid("M2"), 1}, {rid("W1"), 1}, {rid("S1"), 1}});
    // Srv differs from Pack only in its empty share code and the trailing 1, so the refusal test
    // relies on that argument to make the editor decline it.
    addPack(rid("P2"), "Srv", rid("G1"), 1, {{rid("G1"), 1}}, "", 1);
    // The game's run.sh and every member's file are placed, so the tests can see which files
    // applying the editor removes and which it leaves.
    for (const char* f : {"run.sh", ".minecraft/mods/optifine.jar", ".minecraft/mods/jei.jar",
                          ".minecraft/saves/空岛/level.dat", ".minecraft/shaderpacks/sh.zip"})
      placeFile(packFolder("Pack") / f);
    load();
    main->packs().MCCollectionList1ButtonClick(rowIndexOf("Pack"), bw::kRowEdit);
  }
  // Finds a resource's row among the editor rows, group header rows included, by a linear scan; it
  // returns -1 once the row is gone, which is how a deletion is checked.
  int itemOf(const std::string& resID) const {
    const auto& rows = main->editor().editRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].resID == resID) return static_cast<int>(i);
    return -1;
  }
  std::string status(const std::string& resID) {
    return query1("select resStatus from tbl_IntegrationInfo where imID = ? and resID = ?", {rid("P1"), resID});
  }
};

// The same editor with folders removed on workers, as in the program.
class EditorOnWorkersTest : public EditorTest {
 protected:
  // Folder removal goes to the worker-backed deletions before the base set-up opens the editor.
  // The 2000 extra files under the world make its removal slow enough that the test sees the name
  // vanish before the worker is done.
  void SetUp() override {
    removeFoldersWith(deletions);
    for (int i = 0; i < 2000; ++i) placeFile(packFolder("Pack") / ".minecraft/saves/空岛/region" / std::to_string(i));
    EditorTest::SetUp();
  }
  bw::EventLoopDispatcher ui;
  // Declared after ui, so ui already exists when the deletions are built from it and is destroyed
  // after them.
  bw::PackDeletions deletions{ui};
};

TEST_F(EditorOnWorkersTest, ASwitchedOffWorldLeavesThePackAtOnceAndGoesOnAWorker) {
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("W1")), bw::kEditCheck);
  main->editor().KOButton7Click();
  // Gone from the game's saves before the unpacking starts, whatever the worker has done.
  EXPECT_FALSE(std::filesystem::exists(packFolder("Pack") / ".minecraft/saves/空岛"));
  // One unpacking is requested at once, not held back until the worker ends.
  ASSERT_EQ(ports.extractions.size(), 1u);
  while (!deletions.idle()) ui.processPending(std::chrono::milliseconds(50));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(ctx.packsRoot)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Pack", "Resources"}));
  EXPECT_TRUE(std::filesystem::exists(packFolder("Pack") / ".minecraft/mods/optifine.jar"));
}

TEST_F(EditorTest, OpensWithGroupsAndMembers) {
  EXPECT_EQ(main->page(), 2);
  EXPECT_EQ(ctx.currentPackId, rid("P1"));
  EXPECT_EQ(main->text("lb_GameName"), "Pack");
  EXPECT_TRUE(main->visible("pl_config_start"));
  // Group header rows (rowKind 1) are written as [name:childCount] and members by name alone, so
  // the whole layout can be compared as one list.
  std::vector<std::string> shape;
  for (const auto& r : main->editor().editRows())
    shape.push_back(r.rowKind == 1 ? "[" + r.viewName + ":" + std::to_string(r.childCount) + "]" : r.viewName);
  // Shader is still listed even though its archive is gone.
  EXPECT_EQ(shape, (std::vector<std::string>{"[游戏:1]", "1.7.10", "[MOD:2]", "JEI", "OptiFine", "[地图:1]", "空岛",
                                             "[光影:1]", "Shader"}))
      << "the member added last stands first in its group";
}

TEST_F(EditorTest, ServerPackAndBusyWindowRefuse) {
  // Leaves the editor first, so the refusals below start from the pack list (page 0).
  main->editor().KOButton6Click();
  prompt.clear();
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Srv"), bw::kRowEdit);
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"服务器不允许修改配置"});
  EXPECT_EQ(main->page(), 0);
  // While a pack is being created, opening any pack for editing is refused with a different
  // message.
  main->packs().setCreating(true);
  prompt.clear();
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Pack"), bw::kRowEdit);
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"正在创建整合包,请稍后再试"});
}

TEST_F(EditorTest, ApplyingSwitchesOffRemovesAndReconfiguresWithoutTheGame) {
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("M1")), bw::kEditCheck);  // mod off
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("W1")), bw::kEditCheck);  // map off
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("S1")), bw::kEditCheck);  // archive gone: no effect
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("G1")), bw::kEditCheck);  // game rows have no effect
  // The confirmation text is checked, and the row leaves the list at once while its id waits in
  // removedResIds until the changes are applied.
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("M2")), bw::kEditDelete);
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"确定删除[JEI]吗?"});
  EXPECT_EQ(main->editor().removedResIds(), std::vector<std::string>{rid("M2")});
  EXPECT_EQ(itemOf(rid("M2")), -1);

  // Applying removes the files of switched-off and deleted members straight away, writes their
  // statuses and drops deleted members from the database. It marks the pack unconfigured (imStatus
  // 0) and requests one unpacking without the game. No download starts, since nothing new was
  // added.
  main->editor().KOButton7Click();
  EXPECT_TRUE(main->editor().isReconfiguring());
  EXPECT_FALSE(main->enabled("btn_AddRes"));
  EXPECT_TRUE(main->visible("pl_config_ing"));
  EXPECT_EQ(main->image("img_config"), "gif_config");
  EXPECT_FALSE(std::filesystem::exists(packFolder("Pack") / ".minecraft/mods/optifine.jar"));
  EXPECT_FALSE(std::filesystem::exists(packFolder("Pack") / ".minecraft/saves/空岛"));
  EXPECT_FALSE(std::filesystem::exists(packFolder("Pack") / ".minecraft/mods/jei.jar"));
  EXPECT_TRUE(std::filesystem::exists(packFolder("Pack") / ".minecraft/shaderpacks/sh.zip"));
  EXPECT_TRUE(std::filesystem::exists(packFolder("Pack") / "run.sh"));
  EXPECT_TRUE(std::filesystem::exists(ctx.resourcesDir / "jei.jar")) << "the archive stays";
  EXPECT_EQ(status(rid("M1")), "0");
  EXPECT_EQ(status(rid("W1")), "0");
  EXPECT_EQ(status(rid("S1")), "1") << "no archive: the recorded state stays";
  EXPECT_EQ(status(rid("G1")), "1");
  EXPECT_EQ(status(rid("M2")), "<none>");
  EXPECT_TRUE(main->editor().removedResIds().empty());
  EXPECT_EQ(query1("select imStatus from tbl_IntegrationList where imID = ?", {rid("P1")}), "0");
  ASSERT_EQ(ports.extractions.size(), 1u);
  EXPECT_FALSE(ports.extractions[0].unzipGame);
  EXPECT_EQ(ports.started, 0);

  // Opening again while it runs only shows the page; clicks are ignored.
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Pack"), bw::kRowEdit);
  // The click on M1 is ignored, so its row stays switched off as it was applied.
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("M1")), bw::kEditCheck);
  EXPECT_FALSE(main->editor().editRows()[static_cast<std::size_t>(itemOf(rid("M1")))].enabled);

  // Ending the configuration brings back the add button and shows the completed panel.
  main->editor().configurationFinished();
  EXPECT_TRUE(main->visible("pl_config_complete"));
  EXPECT_FALSE(main->editor().isReconfiguring());
  EXPECT_TRUE(main->enabled("btn_AddRes"));
}

TEST_F(EditorTest, DeletingThePackBeingConfiguredFreesTheEditor) {
  // The down link puts NewMod in the selection and btn_AddResClick adds it to the pack, so
  // applying must first wait for its download.
  main->selection().HandleLink(downLink(rid("M9"), 2, "NewMod", "new.jar", "4"));
  main->editor().btn_AddResClick();
  main->editor().KOButton7Click();  // waits for its download
  ASSERT_TRUE(main->editor().isReconfiguring());
  // Deleting the pack in the middle of a configuration cancels its downloads by pack id and
  // releases the editor, which must then accept another pack.
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Pack"), bw::kRowDelete);
  EXPECT_EQ(ports.cancelled, std::vector<std::string>{rid("P1")});
  EXPECT_FALSE(main->editor().isReconfiguring());
  EXPECT_TRUE(main->enabled("MCEditCollection1"));
  addPack(rid("P3"), "Other", rid("G1"), 1, {{rid("G1"), 1}});
  load();
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Other"), bw::kRowEdit);
  EXPECT_EQ(main->text("lb_GameName"), "Other") << "another pack opens in the editor";
}

// A configuration that waits for a download keeps the pack as it was, playable, until every
// file is here; when the download is given up on, the editor is usable again and says why.
TEST_F(EditorTest, AConfigurationWaitingForADownloadKeepsThePackUntilItCanComplete) {
  // An added member that is not yet downloaded makes applying start one download instead of an
  // unpacking.
  main->selection().HandleLink(downLink(rid("M9"), 2, "NewMod", "new.jar", "4"));
  main->editor().btn_AddResClick();
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("M1")), bw::kEditCheck);  // mod off
  main->editor().KOButton7Click();
  // Until the download is done nothing is applied: the mod file, its status and the pack's
  // imStatus 1 all stay, and the pack can still be run.
  ASSERT_EQ(ports.started, 1);
  EXPECT_TRUE(std::filesystem::exists(packFolder("Pack") / ".minecraft/mods/optifine.jar"));
  EXPECT_EQ(status(rid("M1")), "1");
  EXPECT_EQ(query1("select imStatus from tbl_IntegrationList where imID = ?", {rid("P1")}), "1");
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Pack"), bw::kRowRun);
  EXPECT_EQ(platform.opened.size(), 1u) << "still playable";

  // Giving up on the download delivers a reason that the state label must contain, and returns the
  // editor to its start panel with the mod file still present.
  main->editor().downloadsStopped(rid("P1"), "NewMod:服务器上没有这个文件");
  EXPECT_FALSE(main->editor().isReconfiguring());
  EXPECT_TRUE(main->enabled("MCEditCollection1"));
  EXPECT_TRUE(main->enabled("btn_AddRes"));
  EXPECT_TRUE(main->visible("pl_config_start"));
  EXPECT_FALSE(main->visible("pl_config_ing"));
  EXPECT_NE(main->text("lb_config_state").find("NewMod:服务器上没有这个文件"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(packFolder("Pack") / ".minecraft/mods/optifine.jar"));

  // A retry that gets every file: the choices are applied as the unpacking starts.
  bw::TMCCListData* row = main->packs().FindPackRow(rid("P1"));
  ASSERT_TRUE(row);
  // Stands for a retry that reaches the unpacking: the pending choices are applied at that point,
  // to the database, the files and the pack row's imStatus, state text and member statuses.
  main->editor().extractionStarting(*row);
  EXPECT_FALSE(std::filesystem::exists(packFolder("Pack") / ".minecraft/mods/optifine.jar"));
  EXPECT_EQ(status(rid("M1")), "0");
  EXPECT_EQ(row->imStatus, 0);
  EXPECT_EQ(row->stateText, "解压中");
  for (const auto& m : row->resources)
    if (m.resID == rid("M1")) {
      EXPECT_EQ(m.resStatus, 0) << "the run places what was chosen";
    }
}

TEST_F(EditorTest, DiscardChangesNothingInTheDatabase) {
  // A switch-off and a deletion are both made, then discarded with KOButton6Click; neither may
  // reach the database or the files.
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("M1")), bw::kEditCheck);
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("M2")), bw::kEditDelete);
  main->editor().KOButton6Click();
  EXPECT_EQ(main->page(), 0);
  EXPECT_TRUE(main->editor().removedResIds().empty());
  EXPECT_EQ(status(rid("M1")), "1");
  EXPECT_EQ(status(rid("M2")), "1");
  EXPECT_TRUE(std::filesystem::exists(packFolder("Pack") / ".minecraft/mods/optifine.jar"));
}

TEST_F(EditorTest, NamesFromTheDatabaseNeverLeadOutOfThePack) {
  // Names containing ../ are written straight into the database. The editor builds paths from them
  // when it removes the map by its view name and the mod by its file name.
  ASSERT_TRUE(db->ExecSQL("update tbl_localResource set viewName = '../../../victim' where resID = ?", {rid("W1")}));
  ASSERT_TRUE(db->ExecSQL("update tbl_localResource set resName = '../../../victim2' where resID = ?", {rid("M1")}));
  placeFile(dir / "victim/keep");
  // The file lands at dir / victim2 because the resources folder sits three levels below dir, and
  // the final check relies on that.
  placeFile(ctx.resourcesDir / "../../../victim2");
  load();
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Pack"), bw::kRowEdit);
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("W1")), bw::kEditCheck);
  main->editor().MCEditCollection1ButtonClick(itemOf(rid("M1")), bw::kEditDelete);
  // Applying must remove nothing outside the pack folder, so both files placed earlier survive.
  main->editor().KOButton7Click();
  EXPECT_TRUE(std::filesystem::exists(dir / "victim/keep"));
  EXPECT_TRUE(std::filesystem::exists(dir / "victim2"));
}

TEST_F(EditorTest, AddingResourcesRecordsThemAndShowsThemSwitchedOn) {
  main->selection().HandleLink(downLink(rid("M9"), 2, "NewMod", "new.jar", "4"));
  // The new member is recorded switched on and placed first under the MOD header, whose count
  // grows from 2 to 3, so the row just before it is that header.
  main->editor().btn_AddResClick();
  EXPECT_EQ(status(rid("M9")), "1");
  int at = itemOf(rid("M9"));
  ASSERT_GT(at, 0);
  EXPECT_TRUE(main->editor().editRows()[static_cast<std::size_t>(at)].enabled);
  EXPECT_EQ(main->editor().editRows()[static_cast<std::size_t>(at - 1)].typeName, "MOD");
  EXPECT_EQ(main->editor().editRows()[static_cast<std::size_t>(at - 1)].childCount, 3);
  // With a member still to download, applying starts its download and requests no unpacking yet.
  main->editor().KOButton7Click();
  EXPECT_EQ(ports.started, 1) << "the new mod is downloaded first";
  EXPECT_TRUE(ports.extractions.empty());
}

TEST_F(EditorTest, TestRunStartsTheGameAndRecordsTheTime) {
  // A test run launches the pack's run file and stamps dbgTime in the pack's row.
  main->editor().KOButton10Click();
  ASSERT_EQ(platform.opened.size(), 1u);
  EXPECT_EQ(platform.opened[0].file, packFolder("Pack") / "run.sh");
  EXPECT_NE(query1("select dbgTime from tbl_IntegrationList where imID = ?", {rid("P1")}), "");
}

}  // namespace
}  // namespace wftest
