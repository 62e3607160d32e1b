// The selection on the catalog page, pack creation and the pack rows' buttons.
#include <algorithm>
#include <regex>
#include <tuple>

#include "support/fixed_clock.h"
#include "workflow_fixture.h"

namespace wftest {
namespace {

using bw::NavButton;
using bw::PromptKind;

class PackListTest : public WorkflowTest {
 protected:
  void SetUp() override { main->navigation().btn_MineClick(NavButton::btn_zhenhe); }
  std::size_t selected() {
    bw::MutexLock lock(ctx.listsMutex);
    return ctx.selectedResources.size();
  }
  std::size_t queued() {
    bw::MutexLock lock(ctx.listsMutex);
    return ctx.downloadList.size();
  }
};

TEST_F(PackListTest, PicksFillTheSelectionAndTheBar) {
  addResource(rid("M1"), 2, "OptiFine", "optifine.jar", true);
  load();
  main->selection().HandleLink(downLink(rid("G1"), 1, "Steve's World", "steve.zip", "20", "run.sh"));
  main->selection().HandleLink(downLink(rid("M1"), 2, "OptiFine", "optifine.jar", "3"));
  main->selection().HandleLink(downLink(rid("S1"), 6, "光影包", "sh.zip", "2"));
  main->selection().HandleLink(downLink(rid("W1"), 7, "空岛", "sky.zip", "1"));
  EXPECT_TRUE(prompt.shown().empty());
  EXPECT_TRUE(main->selection().gameChosen());
  EXPECT_EQ(main->text("lb_gameName_select"), "Steve's World >");
  EXPECT_EQ(main->image("Image6"), "img_two_o");
  EXPECT_EQ(main->text("Label4"), "1");
  EXPECT_EQ(main->text("Label5"), "1");
  EXPECT_EQ(main->text("Label7"), "1");
  EXPECT_EQ(main->text("Label8"), "3M") << "the mod's archive is already there";
  EXPECT_EQ(main->text("Label9"), bw::sizeText(23ll * 1048576));
  EXPECT_EQ(selected(), 4u);
  EXPECT_EQ(queued(), 3u);
  bw::MutexLock lock(ctx.listsMutex);
  EXPECT_EQ(ctx.selectedResources[0]->viewName, "Steve's World") << "no doubled quote in memory";
  EXPECT_EQ(ctx.selectedResources[0]->resName, "steve.zip");
  EXPECT_EQ(ctx.selectedResources[0]->imID, ctx.currentPackId);
  EXPECT_EQ(ctx.selectedResources[1]->imID, ctx.currentPackId) << "the known entry joins this pack";
  EXPECT_TRUE(ctx.importedItems.empty());
}

TEST_F(PackListTest, RefusedPicksChangeNothing) {
  main->selection().HandleLink(downLink(rid("G1"), 1, "1.7.10", "g.zip", "20", "run.sh"));
  // A file nobody is known to have fetched: a new download of that name needs another one.
  bwtest::writeText(ctx.resourcesDir / "taken.jar", "someone's");
  struct Case {
    std::string link;
    std::string message;
  } cases[] = {
      {downLink(rid("G1"), 1, "1.7.10", "g.zip", "20", "run.sh"), "重复添加资源:1.7.10"},
      {downLink(rid("G2"), 1, "1.8", "g2.zip", "20", "run.sh"), "你已经选择了游戏,不能重复选择"},
      // Sizes are whole MB that fit the record: no fractions, no negatives, no overflow.
      {downLink(rid("M2"), 2, "Mod", "m.jar", "12.5"), "资源信息有误"},
      {downLink(rid("M2"), 2, "Mod", "m.jar", "-3"), "资源信息有误"},
      {downLink(rid("M2"), 2, "Mod", "m.jar", "99999999999"), "资源信息有误"},
      // Records a page must not be trusted with:
      {downLink(rid("G3"), 2, "Bad", "..", "1"), "资源信息不安全"},
      {downLink(rid("G4"), 2, "Bad", "x.zip", "1", "../../../bin/sh"), "资源信息不安全"},
      {downLink(rid("G5"), 2, "Bad", "x.zip", "1", "/bin/sh"), "资源信息不安全"},
      {downLink("a/b", 2, "Slash", "taken.jar", "1"), "资源信息不安全,已拒绝添加(资源编号无效)"},
      {downLink("..", 2, "Dots", "d.jar", "1"), "资源信息不安全,已拒绝添加(资源编号无效)"},
      {downLink(std::string(65, 'A'), 2, "Long id", "l.jar", "1"), "资源信息不安全,已拒绝添加(资源编号无效)"},
      {downLink(rid("L1"), 2, "Long", std::string(10000, 'n') + ".jar", "1"), "资源信息不安全,已拒绝添加(文件名过长)"},
      // Only types with a place in the pack: 0 is the program's own Java entry.
      {downLink(rid("J1"), 0, "Java", "j.zip", "1"), "资源信息有误,无法添加:Java"},
      {downLink(rid("T1"), 99, "Odd", "o.zip", "1"), "资源信息有误,无法添加:Odd"},
  };
  for (const auto& c : cases) {
    prompt.clear();
    std::string before = main->text("Label9");
    main->selection().HandleLink(c.link);
    if (c.message.empty()) {
      EXPECT_TRUE(prompt.texts().empty()) << c.link;
    } else {
      ASSERT_EQ(prompt.shown().size(), 1u) << c.link;
      EXPECT_EQ(prompt.shown()[0].text.rfind(c.message, 0), 0u) << prompt.shown()[0].text;
      EXPECT_EQ(prompt.shown()[0].kind, PromptKind::Warning);
    }
    EXPECT_EQ(main->text("Label9"), before);
    EXPECT_EQ(selected(), 1u);
  }
  EXPECT_EQ(main->text("lb_gameName_select"), "1.7.10 >") << "the first game stays";

  // A link with an ftp address is refused as well.
  prompt.clear();
  std::string ftp = downLink(rid("M3"), 2, "Mod", "m.jar", "1");
  ftp.replace(ftp.find("http%3A"), 7, "ftp%3A");
  main->selection().HandleLink(ftp);
  EXPECT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(selected(), 1u);
}

TEST_F(PackListTest, CreateRefusals) {
  main->selection().KOButton4Click();
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"没有选择任何资源!!!"});
  main->selection().HandleLink(downLink(rid("M1"), 2, "Mod", "m.jar", "1"));
  prompt.clear();
  main->selection().KOButton4Click();
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"没有选择游戏!!!"});
  main->packs().setCreating(true);
  prompt.clear();
  main->selection().KOButton4Click();
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"正在创建整合包,请稍后再试"});
  EXPECT_EQ(query1("select count(*) from tbl_IntegrationList"), "0");
}

TEST_F(PackListTest, CreateWithDownloadsStartsTheQueue) {
  ctx.userInfo.userID = "u7";
  main->selection().HandleLink(downLink(rid("G1"), 1, "Steve's World", "g.zip", "20", "run.sh"));
  main->selection().KOButton4Click();
  EXPECT_EQ(ports.started, 1);
  EXPECT_TRUE(ports.extractions.empty());
  EXPECT_EQ(ports.reportsCreated, std::vector<std::string>{ctx.currentPackId});
  ASSERT_EQ(main->packs().packRows().size(), 1u);
  EXPECT_EQ(main->packs().packRows()[0].imName, "Steve's World-整合包");
  EXPECT_EQ(main->packs().packRows()[0].creater, "u7");
  EXPECT_EQ(main->packs().packRows()[0].imStatus, 0);
  EXPECT_EQ(main->page(), 0);
  EXPECT_TRUE(main->visible("btn_Delete"));
}

TEST_F(PackListTest, CreateWithEverythingPresentExtractsAtOnce) {
  addResource(rid("G1"), 1, "1.7.10", "g.zip", true, "run.sh");
  addResource(rid("M1"), 2, "Mod", "m.jar", true);
  // An older pack still waiting for its downloads stands first in the list.
  addPack(rid("OLD"), "Waiting", rid("G1"), 0, {{rid("G1"), 1}});
  load();
  main->selection().HandleLink(downLink(rid("G1"), 1, "1.7.10", "g.zip", "20", "run.sh"));
  main->selection().HandleLink(downLink(rid("M1"), 2, "Mod", "m.jar", "1"));
  main->selection().KOButton4Click();
  EXPECT_EQ(ports.started, 0);
  ASSERT_EQ(ports.extractions.size(), 1u);
  EXPECT_EQ(ports.extractions[0].imID, ctx.currentPackId) << "the new pack, not the first unconfigured one";
  EXPECT_TRUE(ports.extractions[0].unzipGame);
  const bw::TMCCListData* made = main->packs().FindPackRow(ctx.currentPackId);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->stateText, "解压中");
  EXPECT_EQ(made->progressText, "0%");
  EXPECT_EQ(main->packs().FindPackRow(rid("OLD"))->stateText, "- / -");
}

TEST_F(PackListTest, OneRowReadAgainMatchesAFullReloadAndLeavesTheOthersAlone) {
  addResource(rid("G1"), 1, "1.7.10", "g.zip", true, "run.sh");
  addPack(rid("OLD"), "Waiting", rid("G1"), 0, {{rid("G1"), 1}});
  load();
  main->packs().setPackRowProgress(rid("OLD"), "下载中", "3 / 5", 60);
  main->selection().HandleLink(downLink(rid("G2"), 1, "1.8", "g2.zip", "20", "run.sh"));
  main->selection().HandleLink(downLink(rid("M1"), 2, "Mod", "m.jar", "1"));
  main->selection().KOButton4Click();
  const std::string made = ctx.currentPackId;
  ASSERT_EQ(main->packs().packRows().size(), 2u);
  EXPECT_EQ(main->packs().packRows()[0].progressText, "3 / 5") << "another pack's progress is not reset";
  const bw::TMCCListData row = main->packs().packRows()[1];
  EXPECT_EQ(row.imID, made) << "a new pack comes last";

  main->packs().LoadPackList();
  ASSERT_EQ(main->packs().packRows().size(), 2u);
  const bw::TMCCListData& full = main->packs().packRows()[1];
  EXPECT_EQ(std::tie(row.imID, row.imName, row.gameID, row.creater, row.inTime, row.imStatus, row.stateText),
            std::tie(full.imID, full.imName, full.gameID, full.creater, full.inTime, full.imStatus, full.stateText));
  ASSERT_EQ(row.resources.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(std::tie(row.resources[i].resID, row.resources[i].resType, row.resources[i].resStatus),
              std::tie(full.resources[i].resID, full.resources[i].resType, full.resources[i].resStatus));

  // A changed pack is replaced where it stands; one gone from the database leaves the list.
  ASSERT_TRUE(db->ExecSQL("update tbl_IntegrationList set imStatus = 1 where imID = ?", {made}));
  main->packs().reloadPackRow(made);
  ASSERT_EQ(main->packs().packRows().size(), 2u);
  EXPECT_EQ(main->packs().packRows()[1].imStatus, 1);
  ASSERT_TRUE(db->ExecSQL("delete from tbl_IntegrationList where imID = ?", {rid("OLD")}));
  main->packs().reloadPackRow(rid("OLD"));
  ASSERT_EQ(main->packs().packRows().size(), 1u);
  EXPECT_EQ(main->packs().packRows()[0].imID, made);
  main->packs().reloadPackRow(rid("NONE"));
  EXPECT_EQ(main->packs().packRows().size(), 1u);
}

TEST_F(PackListTest, ListLoadsAsStoredAndAnEmptyTableLeavesItAlone) {
  main->packs().LoadPackList();
  EXPECT_TRUE(main->packs().packRows().empty());
  EXPECT_EQ(view.packListShown, 0);
  addResource(rid("G1"), 1, "1.7.10", "g.zip", true, "run.sh");
  addPack(rid("P1"), "A", rid("G1"), 1, {{rid("G1"), 1}, {rid("GONE"), 0}});
  load();
  ASSERT_EQ(main->packs().packRows().size(), 1u);
  const auto& row = main->packs().packRows()[0];
  EXPECT_EQ(row.inTime, "2026-12-01");
  EXPECT_EQ(row.dbgTime, "") << "never run";
  EXPECT_EQ(row.stateText, "- / -");
  ASSERT_EQ(row.resources.size(), 2u);
  EXPECT_EQ(row.resources[0].resType, 1);
  EXPECT_EQ(row.resources[1].resType, 0) << "a member no longer known reads as type 0";
  EXPECT_EQ(row.resources[1].resStatus, 0);

  ASSERT_TRUE(db->ExecSQL("update tbl_IntegrationList set dbgTime = '1899-12-30 00:00:00'"));
  main->packs().LoadPackList();
  EXPECT_EQ(main->packs().packRows()[0].dbgTime, "") << "the zero date is 'never run' too";

  ASSERT_TRUE(db->ExecSQL("delete from tbl_IntegrationList"));
  main->packs().LoadPackList();
  EXPECT_EQ(main->packs().packRows().size(), 1u) << "an empty table leaves the list as it was";
}

TEST_F(PackListTest, DeleteConfiguredRemovesItsFolderUnconfiguredStopsItsDownloads) {
  addResource(rid("G1"), 1, "1.7.10", "g.zip", true, "run.sh");
  addPack(rid("P1"), "Done", rid("G1"), 1, {{rid("G1"), 1}});
  addPack(rid("P2"), "Busy", rid("G1"), 0, {{rid("G1"), 1}});
  placeFile(packFolder("Done") / "run.sh");
  placeFile(packFolder("Busy") / "part");
  load();

  prompt.answer(false);
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Done"), bw::kRowDelete);
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"确定要删除[Done]吗?"});
  EXPECT_TRUE(std::filesystem::exists(packFolder("Done")));

  main->packs().setCreating(true);
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Done"), bw::kRowDelete);
  EXPECT_FALSE(main->packs().isCreating());
  EXPECT_FALSE(std::filesystem::exists(packFolder("Done")));
  EXPECT_TRUE(ports.cancelled.empty());
  EXPECT_EQ(rowIndexOf("Done"), -1);

  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Busy"), bw::kRowDelete);
  EXPECT_EQ(ports.cancelled, std::vector<std::string>{rid("P2")});
  EXPECT_TRUE(std::filesystem::exists(packFolder("Busy"))) << "an unconfigured pack's folder stays";
  EXPECT_EQ(query1("select count(*) from tbl_IntegrationList"), "0");
  EXPECT_EQ(query1("select count(*) from tbl_IntegrationInfo"), "0");
  EXPECT_TRUE(std::filesystem::exists(ctx.resourcesDir / "g.zip")) << "archives stay for other packs";
  EXPECT_FALSE(main->visible("btn_Delete"));
}

TEST_F(PackListTest, AFolderRemovedOnAWorkerShowsOnThePackPageUntilTheLastOneEnds) {
  bw::EventLoopDispatcher ui;
  bw::PackDeletions deletions(ui);
  removeFoldersWith(deletions);
  addResource(rid("G1"), 1, "1.7.10", "g.zip", true, "run.sh");
  addPack(rid("P1"), "Big", rid("G1"), 1, {{rid("G1"), 1}});
  addPack(rid("P2"), "Small", rid("G1"), 1, {{rid("G1"), 1}});
  for (int i = 0; i < 3000; ++i) placeFile(packFolder("Big") / std::to_string(i % 10) / std::to_string(i));
  placeFile(packFolder("Small") / "run.sh");
  load();

  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Big"), bw::kRowDelete);
  EXPECT_EQ(rowIndexOf("Big"), -1);
  EXPECT_FALSE(std::filesystem::exists(packFolder("Big"))) << "the name is free before the files are gone";
  EXPECT_TRUE(main->visible("lb_delete_state"));
  EXPECT_EQ(main->text("lb_delete_state"), "正在删除[Big]...");
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Small"), bw::kRowDelete);
  EXPECT_EQ(main->text("lb_delete_state"), "正在删除[Small]...");

  std::vector<std::string> said;
  while (!deletions.idle()) {
    ui.processPending(std::chrono::milliseconds(50));
    said.push_back(main->text("lb_delete_state"));
    if (!deletions.idle()) {
      EXPECT_TRUE(main->visible("lb_delete_state")) << "hidden while one still goes";
    }
  }
  EXPECT_TRUE(std::any_of(said.begin(), said.end(), [](const std::string& t) {
    return std::regex_match(t, std::regex(R"(正在删除\[Big\]\.\.\. [0-9]+)"));
  })) << "how far it got";
  EXPECT_FALSE(main->visible("lb_delete_state"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ctx.packsRoot), {}), 1) << "only the resources";
}

TEST_F(PackListTest, DeleteNeverLeavesThePacksRoot) {
  addResource(rid("G1"), 1, "1.7.10", "g.zip", true, "run.sh");
  addPack(rid("P1"), "..", rid("G1"), 1, {});
  load();
  main->packs().MCCollectionList1ButtonClick(0, bw::kRowDelete);
  EXPECT_TRUE(std::filesystem::exists(ctx.resourcesDir / "g.zip"));
  EXPECT_TRUE(std::filesystem::exists(ctx.packsRoot));
}

TEST_F(PackListTest, AGameThatFailsToStartSaysSoAndIsNotCountedAsRun) {
  addResource(rid("G1"), 1, "1.7.10", "g.zip", true, "bin/run.sh");
  addPack(rid("P1"), "A", rid("G1"), 1, {{rid("G1"), 1}});
  load();
  placeFile(packFolder("A") / "bin/run.sh");
  platform.openFails = "Permission denied";
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("A"), bw::kRowRun);
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].text,
            "游戏启动失败 " + (packFolder("A") / "bin/run.sh").string() + ": Permission denied");
  EXPECT_EQ(prompt.shown()[0].kind, bw::PromptKind::Error);
  EXPECT_EQ(query1("select dbgTime from tbl_IntegrationList where imID = ?", {rid("P1")}), "");
  EXPECT_EQ(main->packs().packRows()[static_cast<std::size_t>(rowIndexOf("A"))].dbgTime, "");
}

TEST_F(PackListTest, RunStartsTheGameInItsFolderOrShowsThePath) {
  addResource(rid("G1"), 1, "1.7.10", "g.zip", true, "bin/run.sh");
  addPack(rid("P1"), "A", rid("G1"), 1, {{rid("G1"), 1}});
  addResource(rid("G2"), 1, "Evil", "e.zip", true, "../../escape.sh");
  addPack(rid("P2"), "B", rid("G2"), 1, {{rid("G2"), 1}});
  load();
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("A"), bw::kRowRun);
  EXPECT_EQ(prompt.texts(),
            std::vector<std::string>{"游戏执行文件不存在 " + (packFolder("A") / "bin/run.sh").string()});
  EXPECT_EQ(query1("select dbgTime from tbl_IntegrationList where imID = ?", {rid("P1")}), "");

  placeFile(packFolder("A") / "bin/run.sh");
  prompt.clear();
  bwtest::FixedClock clock;
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("A"), bw::kRowRun);
  EXPECT_TRUE(prompt.texts().empty());
  ASSERT_EQ(platform.opened.size(), 1u);
  EXPECT_EQ(platform.opened[0].folder, packFolder("A") / "bin");
  EXPECT_NE(query1("select dbgTime from tbl_IntegrationList where imID = ?", {rid("P1")}), "");
  EXPECT_EQ(main->packs().packRows()[static_cast<std::size_t>(rowIndexOf("A"))].dbgTime, "2024-03-05");

  main->packs().MCCollectionList1ButtonClick(rowIndexOf("B"), bw::kRowRun);
  EXPECT_EQ(platform.opened.size(), 1u) << "a game path leading out of the pack is never started";
}

TEST_F(PackListTest, UploadRenameAndModes) {
  addResource(rid("G1"), 1, "1.7.10", "g.zip", true, "run.sh");
  addPack(rid("P1"), "A", rid("G1"), 1, {});
  addPack(rid("P2"), "Srv", rid("G1"), 1, {}, "", 1);
  addPack(rid("P3"), "New", rid("G1"), 0, {});
  addPack(rid("P4"), "B", rid("G1"), 1, {});
  load();
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("Srv"), bw::kRowUpload);
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"服务器不允上传分享"});
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("A"), bw::kRowUpload);
  EXPECT_EQ(main->text("lb_up_caption"), "即将上传:A");
  EXPECT_TRUE(main->visible("pl_up_begin"));
  EXPECT_FALSE(main->visible("pl_createNew"));
  EXPECT_EQ(main->packs().selectedPackRow(), rowIndexOf("A"));

  main->packs().MCCollectionList1ButtonClick(rowIndexOf("A"), bw::kRowRename);
  EXPECT_EQ(view.renameDialogs, (std::vector<std::pair<std::string, std::string>>{{rid("P1"), "A"}}));
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("New"), bw::kRowRun);
  EXPECT_TRUE(platform.opened.empty()) << "an unconfigured pack offers only delete";

  main->packs().btn_DeleteClick();
  EXPECT_TRUE(main->packs().deleteMode());
  main->packs().btn_editClick();
  EXPECT_FALSE(main->packs().deleteMode());
  EXPECT_TRUE(main->packs().renameMode());
  EXPECT_EQ(main->packs().PackNameOf(rid("P1")), "A");
  EXPECT_EQ(main->packs().PackNameOf(rid("NONE")), "");

  // The row picked for upload stays that pack when a row above it goes, and when the list
  // is loaded again; it is let go with its pack.
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("B"), bw::kRowUpload);
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("A"), bw::kRowDelete);
  ASSERT_EQ(rowIndexOf("A"), -1);
  EXPECT_EQ(main->packs().selectedPackRow(), rowIndexOf("B"));
  main->packs().LoadPackList();
  EXPECT_EQ(main->packs().selectedPackRow(), rowIndexOf("B"));
  main->packs().MCCollectionList1ButtonClick(rowIndexOf("B"), bw::kRowDelete);
  EXPECT_EQ(main->packs().selectedPackRow(), -1);
}

}  // namespace
}  // namespace wftest
