// Start-up, links, navigation and login.
#include <thread>

#include "core/common/ui_dispatcher.h"
#include "core/workflow/settings_presenter.h"
#include "platform/single_instance.h"
#include "workflow_fixture.h"

namespace wftest {
namespace {

using bw::NavButton;
using bw::PromptKind;

// Fixture for the main window: each test sets up only what it needs, and sharedPack adds a pack
// under share code ABC.
class MainWindowTest : public WorkflowTest {
 protected:
  // A configured pack carrying share code ABC whose game is placed.
  void sharedPack(bool placed) {
    // The game's run file is bin/run.sh inside the pack folder, and a share link launches it with
    // bin as the working folder.
    addResource(rid("G1"), 1, "1.7.10", "game.zip", true, "bin/run.sh");
    addPack(rid("P1"), "1.7.10-整合包", rid("G1"), 1, {{rid("G1"), 1}}, "ABC");
    // Without this file the share link reports the missing path and falls back to importing.
    if (placed) placeFile(packFolder("1.7.10-整合包") / "bin/run.sh");
    load();
  }
};

TEST_F(MainWindowTest, ShareLinkStartsTheLocalPackOrImports) {
  sharedPack(true);
  main->selection().HandleLink("bwpk://share=ABC/");  // the trailing "/" is dropped
  EXPECT_EQ(ctx.shareCode, "ABC");
  // A known code launches the local pack and imports nothing; an unknown code is handed to the
  // import port without any prompt.
  ASSERT_EQ(platform.opened.size(), 1u);
  EXPECT_EQ(platform.opened[0].file, packFolder("1.7.10-整合包") / "bin/run.sh");
  EXPECT_EQ(platform.opened[0].folder, packFolder("1.7.10-整合包") / "bin");
  EXPECT_TRUE(ports.imports.empty());

  main->selection().HandleLink("bwpk://share=XYZ");
  EXPECT_EQ(ports.imports, std::vector<std::string>{"XYZ"});
  EXPECT_TRUE(prompt.shown().empty());
}

TEST_F(MainWindowTest, ShareLinkOfAPackWithoutItsGameShowsThePathAndImports) {
  sharedPack(false);
  main->selection().HandleLink("bwpk://share=ABC");
  ASSERT_EQ(prompt.shown().size(), 1u);
  // The error prompt names the full path of the expected run file.
  EXPECT_EQ(prompt.shown()[0].text, "游戏执行文件不存在 " + (packFolder("1.7.10-整合包") / "bin/run.sh").string());
  EXPECT_EQ(prompt.shown()[0].kind, PromptKind::Error);
  EXPECT_EQ(ports.imports, std::vector<std::string>{"ABC"});
}

TEST_F(MainWindowTest, LinksThatDoNothingOrOnlyWarn) {
  sharedPack(true);
  // Each case pairs a link with the state it meets (a pack being created, or a resources folder
  // that does not exist) and the single message expected, or none.
  struct Case {
    const char* link;
    bool creating;
    bool removeResources;
    const char* message;
  } cases[] = {
      {"bwpk://share=ABC", true, false, "正在创建整合包,请稍后再试"},
      {"bwpk://jump=x", true, false, "正在创建整合包,请稍后再试"},
      {"bwpk://share=ABC", false, true, "找不到下载路径，请检查！"},
      {"BWPK://SHARE=ABC", false, false, nullptr},  // the receiver compares with exact case
      {"bwpk://down=not json", false, false, nullptr},
  };
  // The creating flag and the resources folder are restored after each link, so the cases do not
  // leak into one another.
  for (const auto& c : cases) {
    prompt.clear();
    main->packs().setCreating(c.creating);
    auto saved = ctx.resourcesDir;
    if (c.removeResources) ctx.resourcesDir = dir / "gone";
    main->selection().HandleLink(c.link);
    ctx.resourcesDir = saved;
    main->packs().setCreating(false);
    if (c.message) {
      EXPECT_EQ(prompt.texts(), std::vector<std::string>{c.message}) << c.link;
    } else {
      EXPECT_TRUE(prompt.texts().empty()) << c.link;
    }
    // While a creation is under way, a refused link still leaves btn_Mine as the pressed
    // navigation button.
    if (c.creating) {
      EXPECT_EQ(main->pressedNav(), NavButton::btn_Mine);
    }
  }
  // None of the links may launch anything, import anything, or add to the selection or the
  // imported items.
  EXPECT_TRUE(platform.opened.empty());
  EXPECT_TRUE(ports.imports.empty());
  bw::MutexLock lock(ctx.listsMutex);
  EXPECT_TRUE(ctx.selectedResources.empty());
  EXPECT_TRUE(ctx.importedItems.empty()) << "a catalog link is not an import";
}

TEST_F(MainWindowTest, OnlyADownLinkAddsToTheSelection) {
  load();
  // The same catalog record behind any other twelve characters is not a download link.
  std::string record = downLink(rid("M1"), 2, "OptiFine", "optifine.jar", "3").substr(12);
  for (const char* prefix : {"bwpk://xxxx=", "http://evil/", "bwpk://DOWN="})
    main->selection().HandleLink(prefix + record);
  {
    bw::MutexLock lock(ctx.listsMutex);
    EXPECT_TRUE(ctx.selectedResources.empty());
  }
  // With the exact prefix, the same record adds one resource.
  main->selection().HandleLink("bwpk://down=" + record);
  bw::MutexLock lock(ctx.listsMutex);
  EXPECT_EQ(ctx.selectedResources.size(), 1u);
}

TEST_F(MainWindowTest, JumpLinkShowsThePackList) {
  main->navigation().btn_MineClick(NavButton::KOButton14);
  // Whatever follows jump=, the pack list (page 0) is shown with btn_Mine as the last page button.
  main->selection().HandleLink("bwpk://jump=anything");
  EXPECT_EQ(main->page(), 0);
  EXPECT_EQ(main->lastPageButton(), NavButton::btn_Mine);
}

TEST_F(MainWindowTest, SecondStartHandsItsShareLinkToTheRunningWindow) {
  sharedPack(true);
  // No event loop is pumped between the sends and the checks, so the handoffs must take effect
  // through this dispatcher directly.
  bw::InlineDispatcher ui;
  // Both instances are acquired under the same folder and name, so the second one's sends reach
  // the first one's listener.
  auto first = bw::SingleInstance::acquire(dir.path(), "i");
  ASSERT_TRUE(first->listen(ui, [&](const bw::THandoffRecord& r) { main->selection().onHandoff(bw::handoffText(r)); }));
  auto second = bw::SingleInstance::acquire(dir.path(), "i");
  ASSERT_TRUE(second->send(bw::makeHandoffRecord("bwpk://share=ABC")));
  ASSERT_TRUE(second->send(bw::makeHandoffRecord("")));  // no argument: brought to the front only
  ASSERT_TRUE(second->send(bw::makeHandoffRecord("bwpk://jump=x")));
  // A link longer than the record holds arrives cut to 1025 characters.
  ASSERT_TRUE(second->send(bw::makeHandoffRecord("bwpk://share=" + std::string(2000, 'L'))));
  // Every record activates the window, the empty one included, but only the share link for ABC
  // launches the pack.
  EXPECT_EQ(view.activated, 4);
  EXPECT_EQ(platform.opened.size(), 1u);
  EXPECT_EQ(ports.imports, std::vector<std::string>{std::string(1025 - 13, 'L')});
  EXPECT_TRUE(prompt.shown().empty());
}

TEST_F(MainWindowTest, FirstStartHandlesItsLinkOnceAndThenDoesNotResume) {
  // Two timer ticks after creation import the start link's code only once and skip resuming
  // downloads.
  ASSERT_TRUE(main->navigation().FormCreate("bwpk://share=NOPE"));
  main->navigation().Timer1Timer();
  main->navigation().Timer1Timer();
  EXPECT_EQ(ports.imports, std::vector<std::string>{"NOPE"});
  EXPECT_EQ(ports.resumed, 0);

  // A second presenter over the same context and ports, created without a link, resumes downloads
  // on its first tick.
  bw::WorkflowServices svc;
  svc.store = store.get();
  svc.downloads = &ports;
  auto other = std::make_unique<bw::MainPresenter>(ctx, prompt, view, svc);
  ASSERT_TRUE(other->navigation().FormCreate(""));
  other->navigation().Timer1Timer();
  EXPECT_EQ(ports.resumed, 1);
}

TEST_F(MainWindowTest, CreationSequence) {
  // With no Java found, the Java panel must be visible after creation.
  ports.java = false;
  // Creation with a location already configured opens no settings dialog, registers the link
  // scheme once and reports start-up once.
  ASSERT_TRUE(main->navigation().FormCreate());
  EXPECT_EQ(view.settingsShown, 0);
  EXPECT_EQ(platform.schemeCalls, 1);
  EXPECT_EQ(ports.reportsStartup, std::vector<std::string>{"1.0.0.66"});
  EXPECT_TRUE(main->visible("pl_Java"));
  EXPECT_TRUE(main->visible("pl_createNew"));
  EXPECT_FALSE(main->visible("pl_up_begin"));
  EXPECT_TRUE(main->visible("img_Login"));
  EXPECT_FALSE(main->visible("btn_Delete")) << "no packs yet";
  EXPECT_EQ(main->catalogPath(), "/list/game?ver=v2");
  EXPECT_EQ(main->page(), 3);
  EXPECT_EQ(main->cloudPath(), "/work");
  EXPECT_EQ(main->pressedNav(), NavButton::KOButton14);
}

TEST_F(MainWindowTest, FirstRunWithoutLocationAsksAndCancellingEnds) {
  // With the MAIN section and the download location cleared, creation must open the settings
  // dialog; when nothing is chosen there, it closes the window and fails before registering the
  // scheme.
  ctx.configIni->eraseSection("MAIN");
  bw::applyDownloadLocation(ctx, {});
  EXPECT_FALSE(main->navigation().FormCreate());
  EXPECT_EQ(view.settingsShown, 1);
  EXPECT_EQ(view.closed, 1);
  EXPECT_TRUE(prompt.shown().empty()) << "no further dialogs";
  EXPECT_EQ(platform.schemeCalls, 0);

  // Choosing a location in the dialog goes on with its folders.
  view.onSettings = [&] { ctx.configIni->writeString("MAIN", "DOWNDRIVE", (dir / "disk2").string()); };
  std::filesystem::create_directories(dir / "disk2");
  EXPECT_TRUE(main->navigation().FormCreate());
  EXPECT_EQ(ctx.packsRoot, dir / "disk2/Blockwright");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "disk2/Blockwright/Resources"));
}

TEST_F(MainWindowTest, WipingAllDataInTheSettingsEndsTheProgram) {
  // The real dialog logic wipes the database and the packs; the window must not go on over
  // the closed database, neither during its creation nor later.
  addResource(rid("G1"), 1, "1.7.10", "game.zip", true);
  // The settings dialog is played by the real presenter, and its btn_initClick result is kept as
  // the wiped flag the window checks.
  view.onSettings = [&] {
    bw::SettingsPresenter settings(ctx, prompt, platform, store.get());
    settings.FormCreate();
    view.settingsWiped = settings.btn_initClick();
  };
  ASSERT_TRUE(main->navigation().FormCreate());
  // Opening the settings after creation and wiping there closes the window, removes the database
  // and leaves an empty resources folder.
  main->navigation().KOButton3Click();
  EXPECT_TRUE(view.settingsWiped);
  EXPECT_EQ(view.closed, 1);
  EXPECT_FALSE(std::filesystem::exists(ctx.databasePath()));
  EXPECT_TRUE(std::filesystem::is_directory(ctx.resourcesDir)) << "made anew, empty, before the program ends";
  EXPECT_FALSE(std::filesystem::exists(ctx.resourcesDir / "game.zip"));

  // The counters are reset and the pack root removed, so the second creation meets the wipe inside
  // its own settings dialog; it must then close without registering the scheme.
  view.closed = 0;
  std::filesystem::remove_all(ctx.packsRoot);
  platform.schemeCalls = 0;
  EXPECT_FALSE(main->navigation().FormCreate()) << "asked for a location at start and wiped there";
  EXPECT_EQ(view.closed, 1);
  EXPECT_EQ(platform.schemeCalls, 0);
}

TEST_F(MainWindowTest, LoginStringRules) {
  // The fake page source serves the head image at this URL, so a case that logs in gets PNG as its
  // head image.
  ports.pages["http://h/head.png"] = "PNG";
  struct Case {
    const char* login;
    bool logged;
  } cases[] = {
      {"u1|Steve|http://h/head.png|3", true},    {"u1||Steve||http://h/head.png|3|", true},  // runs of "|" count as one
      {"u1|QzUsEr|http://h/head.png|3", false},  {"u1|Steve|http://h/head.png", false},
      {"u1|Steve|http://h/head.png|3|x", false}, {"", false},
  };
  for (const auto& c : cases) {
    // Each case starts logged out with empty user info, so an earlier success cannot carry over.
    ctx.userInfo = {};
    main->navigation().btn_loginoutClick();
    main->navigation().ApplyLogin(c.login);
    EXPECT_EQ(ctx.userInfo.logged, c.logged) << c.login;
    EXPECT_EQ(main->visible("img_Head"), c.logged) << c.login;
    if (c.logged) {
      EXPECT_EQ(main->text("lb_nickName"), "Steve");
      EXPECT_EQ(main->text("lb_imCount"), "3");
      EXPECT_EQ(view.head, std::vector<std::uint8_t>({'P', 'N', 'G'}));
      EXPECT_EQ(main->cloudPath(), "/cloud/u1");
    }
  }
  // A head image that cannot be fetched keeps the previous one; a count that is no number is 0.
  main->navigation().ApplyLogin("u1|Steve|http://h/head.png|3");
  main->navigation().btn_loginoutClick();
  ctx.userInfo.logged = false;
  main->navigation().ApplyLogin("u2|Alex|http://h/missing.png|many");
  EXPECT_EQ(ctx.userInfo.headImage, std::vector<std::uint8_t>({'P', 'N', 'G'}));
  EXPECT_EQ(ctx.userInfo.imCount, 0);

  // Logging out removes a saved AutoLogin section along with the logged-in state.
  ctx.configIni->writeString("AutoLogin", "LoginStr", "u2|Alex|x|1");
  main->navigation().btn_loginoutClick();
  EXPECT_FALSE(ctx.configIni->sectionExists("AutoLogin"));
  EXPECT_FALSE(ctx.userInfo.logged);
  EXPECT_TRUE(main->visible("img_Login"));
}

TEST_F(MainWindowTest, CloudSaveLoggedOutAnsweredNoRightAfterStartKeepsThePage) {
  ASSERT_TRUE(main->navigation().FormCreate());
  // Answering no to the login question right after creation keeps the start page, the cloud path
  // and the pressed button.
  prompt.answer(false);
  main->navigation().btn_MineClick(NavButton::btn_CloudSave);
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"你还没有登录,是否登录?"});
  EXPECT_EQ(main->page(), 3);
  EXPECT_EQ(main->cloudPath(), "/work");
  EXPECT_EQ(main->pressedNav(), NavButton::KOButton14);

  // Pressing btn_Mine first makes page 0 the last page button's page, which is where the no answer
  // returns.
  main->navigation().btn_MineClick(NavButton::btn_Mine);
  prompt.answer(false);
  main->navigation().btn_MineClick(NavButton::btn_CloudSave);
  EXPECT_EQ(main->page(), 0) << "no goes back to the last page button";

  // Once logged in, the cloud save page opens directly on the user's cloud path.
  main->navigation().ApplyLogin("u1|Steve|x|1");
  main->navigation().btn_MineClick(NavButton::btn_CloudSave);
  EXPECT_EQ(main->page(), 3);
  EXPECT_EQ(main->rightLineHeight(), 622);
  EXPECT_EQ(main->cloudPath(), "/cloud/u1");
}

TEST_F(MainWindowTest, AssemblePageKeepsThePackIdWhileCreating) {
  // Opening the assemble page makes a fresh 32-character pack id.
  main->navigation().btn_MineClick(NavButton::btn_zhenhe);
  std::string first = ctx.currentPackId;
  EXPECT_EQ(first.size(), 32u);
  // While a creation is under way, reopening keeps the id and leaves the form's labels at their
  // empty-selection text.
  main->packs().setCreating(true);
  main->navigation().btn_MineClick(NavButton::btn_zhenhe);
  EXPECT_EQ(ctx.currentPackId, first);
  EXPECT_EQ(main->text("lb_gameName_select"), "选择1个游戏              >");
  EXPECT_EQ(main->text("Label9"), "- MB");
  // After the creation ends, reopening makes a new id with no game chosen.
  main->packs().setCreating(false);
  main->navigation().btn_MineClick(NavButton::btn_zhenhe);
  EXPECT_NE(ctx.currentPackId, first);
  EXPECT_EQ(main->page(), 1);
  EXPECT_FALSE(main->selection().gameChosen());
}

}  // namespace
}  // namespace wftest
