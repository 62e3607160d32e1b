// The add-resource, detail and wishing-tree windows and the login window against the real
// devserver: what reaches the program from their pages, their loading panels, what their
// buttons keep or store.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QWebEngineScriptCollection>

#include "core/common/ini_file.h"
#include "core/common/user_prompt.h"
#include "core/store/tdm.h"
#include "core/workflow/main_presenter.h"
#include "core/workflow/tdm_pack_store.h"
#include "gui/controls/ko_button.h"
#include "gui/web/login_window.h"
#include "gui/web/web_windows.h"
#include "web_fixture.h"

namespace webtest {
namespace {

using bw::gui::TKOBrowser;

class WindowTest : public WebTest {
 protected:
  WindowTest() {
    ctx.dataDir = dir / "data";
    std::filesystem::create_directories(ctx.dataDir);
    ctx.configIni = std::make_unique<bw::IniFile>(ctx.configPath());
    std::filesystem::create_directories(dir / "disk");
    bw::applyDownloadLocation(ctx, dir / "disk");
    ctx.servers.catalogUrl = ctx.servers.loginUrl = server.siteUrl();
    ctx.currentPackId = "PACK0001";
    db = std::make_unique<bw::TDM>(ctx.databasePath(), prompt);
    db->ConnectDatabase();
    store = std::make_unique<bw::TdmPackStore>(ctx, *db);
  }
  std::size_t selected() {
    bw::MutexLock lock(ctx.listsMutex);
    return ctx.selectedResources.size();
  }
  std::size_t toDownload() {
    bw::MutexLock lock(ctx.listsMutex);
    return ctx.downloadList.size();
  }
  static QString label(QWidget* w, const char* name) { return w->findChild<QLabel*>(name)->text(); }
  // Saves a picture of the window when BW_SCREENSHOT_DIR names a folder (for the docs).
  static void screenshot(QWidget* w, const char* name) {
    const QString folder = qEnvironmentVariable("BW_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    EXPECT_TRUE(w->grab().save(QDir(folder).filePath(QString::fromLatin1(name) + ".png")));
  }
  // Clicks the first link of the page whose href starts so, in the page's own world, inside
  // the activation of a real click of the player elsewhere on the page.
  static void clickLink(TKOBrowser* b, const QString& selector) {
    playerClick(b);
    runJs(b->page(), QStringLiteral("document.querySelector(\"%1\").click()").arg(selector));
  }

  bw::AppContext ctx;
  bw::ScriptedPrompt prompt;
  std::unique_ptr<bw::TDM> db;
  std::unique_ptr<bw::TdmPackStore> store;
};

TEST_F(WindowTest, AddResourceWindowAddsFromItsPage) {
  {
    // Opening resets the counters even when the selection holds something already.
    bw::MutexLock lock(ctx.listsMutex);
    ctx.modCount = 4;
    ctx.localMB = 9;
  }
  bw::gui::Tfrm_AddRes w(ctx, prompt, store.get(), platform);
  w.show();
  EXPECT_EQ(w.size(), QSize(900, 650));
  EXPECT_EQ(w.windowTitle(), "增加资源");
  EXPECT_EQ(w.browser()->parentWidget()->geometry(), QRect(30, 30, 840, 556));
  EXPECT_TRUE(w.browser()->HideContextMenu());
  EXPECT_TRUE(w.browser()->ShowScrollBars());
  EXPECT_EQ(ctx.modCount + ctx.localMB, 0);
  for (const char* l : {"Label4", "Label5", "Label7"}) EXPECT_EQ(label(&w, l), "_");
  EXPECT_TRUE(w.loadingPanel()->isVisible());
  EXPECT_EQ(w.loadingCaption()->text(), "加载中...");
  ASSERT_TRUE(waitLoaded(w.browser(), "/list/mod?from=add&ver=v2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.loadingPanel()->isVisible(); }, kWaitMs));

  // A mod, its map tab's first map, then the same mod again: the warning and no change.
  clickLink(w.browser(), "#mod a.pick");
  ASSERT_TRUE(QTest::qWaitFor([&] { return label(&w, "Label4") == "1"; }, kWaitMs));
  EXPECT_EQ(w.findChild<QLabel*>("Image7")->property("resource").toString(), "img_mod_o");
  clickLink(w.browser(), "#map a.pick");
  ASSERT_TRUE(QTest::qWaitFor([&] { return label(&w, "Label7") == "1"; }, kWaitMs));
  screenshot(&w, "web-add-resource");
  clickLink(w.browser(), "#mod a.pick");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !prompt.texts().empty(); }, kWaitMs));
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"重复添加资源:Copper Pipes"});
  EXPECT_EQ(label(&w, "Label4"), "1");
  EXPECT_EQ(selected(), 2u);

  // The same link with its prefix in capitals is stopped, and adds nothing; a new window
  // goes to the default browser. Both are seen in order before the next mod arrives.
  // (Each after a click of the player: a page acts once for each click.)
  playerClick(w.browser());
  runJs(w.browser()->page(),
        "var a=document.querySelectorAll('#mod a.pick')[1];"
        "a.setAttribute('href', 'BWPK://DOWN=' + a.getAttribute('href').substring(12)); a.click();");
  playerClick(w.browser());
  runJs(w.browser()->page(), "window.open('/work');");
  playerClick(w.browser());
  runJs(w.browser()->page(), "document.querySelectorAll('#mod a.pick')[2].click();");
  ASSERT_TRUE(QTest::qWaitFor([&] { return label(&w, "Label4") == "2"; }, kWaitMs));
  EXPECT_EQ(selected(), 3u);
  EXPECT_EQ(platform.urls, std::vector<std::string>{server.siteUrl() + "/work"});
  EXPECT_TRUE(w.browser()->url().toString().endsWith("/list/mod?from=add&ver=v2"));

  // The confirm button keeps what was chosen.
  QTest::mouseClick(w.findChild<bw::gui::TKOButton*>("KOButton4"), Qt::LeftButton);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(selected(), 3u);
  EXPECT_EQ(toDownload(), 3u);
}

TEST_F(WindowTest, AddResourceCloseButtonEmptiesTheLists) {
  bw::gui::Tfrm_AddRes w(ctx, prompt, store.get(), platform);
  w.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.loadingPanel()->isVisible(); }, kWaitMs));
  clickLink(w.browser(), "#gy a.pick");
  ASSERT_TRUE(QTest::qWaitFor([&] { return label(&w, "Label5") == "1"; }, kWaitMs));
  EXPECT_EQ(w.findChild<QLabel*>("Image8")->property("resource").toString(), "img_gy_o");
  QTest::mouseClick(w.findChild<bw::gui::TKOButton*>("btn_close"), Qt::LeftButton);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(selected(), 0u);
  EXPECT_EQ(toDownload(), 0u);
}

TEST_F(WindowTest, LoadingPanelShowsErrorsOfThePageAndItsFrames) {
  // The detail page of a resource: the panel goes at the first document, a new window opens
  // in the default browser.
  bw::gui::Tfrm_Adv adv(ctx, platform, "F40D01CD91DB5CAB6B1CD7991BEC9EF4");
  adv.show();
  EXPECT_EQ(adv.size(), QSize(842, 560));
  EXPECT_EQ(adv.windowTitle(), "新闻");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !adv.loadingPanel()->isVisible(); }, kWaitMs));
  screenshot(&adv, "web-detail");
  clickLink(adv.browser(), "a[target=_blank]");
  ASSERT_TRUE(QTest::qWaitFor([&] { return platform.urls.size() == 1; }, kWaitMs));

  // A frame that fails shows the error although the page itself loaded.
  adv.browser()->Navigate(site("/test/broken-frame"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return adv.loadingPanel()->isVisible(); }, kWaitMs));
  EXPECT_EQ(adv.loadingCaption()->text(), "哇哦~出错啦!");
  EXPECT_TRUE(adv.reloadLabel()->isVisible());
  EXPECT_TRUE(adv.loadFailed());
  screenshot(&adv, "web-detail-error");
  // "重新加载" loads the start page again; the panel says so until it has loaded.
  QTest::mouseClick(adv.reloadLabel(), Qt::LeftButton);
  EXPECT_EQ(adv.loadingCaption()->text(), "加载中...");
  EXPECT_TRUE(adv.loadingPanel()->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !adv.loadingPanel()->isVisible(); }, kWaitMs));
  EXPECT_TRUE(adv.browser()->url().toString().endsWith("/ziyuan/F40D01CD91DB5CAB6B1CD7991BEC9EF4"));

  // A page that cannot be reached at all, and an HTTP error page.
  for (const char* url : {"http://127.0.0.1:1/", "/test/status/500"}) {
    SCOPED_TRACE(url);
    bw::AppContext other;
    other.servers.catalogUrl = url[0] == '/' ? server.siteUrl() + "/test/status" : "http://127.0.0.1:1";
    bw::gui::Tfrm_Adv failing(other, platform, url[0] == '/' ? "500" : "x");
    failing.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing.loadFailed(); }, kWaitMs));
    EXPECT_EQ(failing.loadingCaption()->text(), "哇哦~出错啦!");
  }

  // A load stopped with Escape is no error: the panel stays as it was, and the key does not
  // close the window.
  bw::gui::Tfrm_Adv slow(ctx, platform, "F40D01CD91DB5CAB6B1CD7991BEC9EF4");
  slow.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !slow.loadingPanel()->isVisible(); }, kWaitMs));
  bool stopped = false;
  QObject::connect(slow.browser()->page(), &QWebEnginePage::loadFinished, &slow, [&](bool) { stopped = true; });
  slow.browser()->Navigate(site("/test/never-loads"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return runJs(slow.browser()->page(), "location.pathname").toString() == "/test/never-loads"; }, kWaitMs));
  QTest::keyClick(slow.browser()->focusProxy(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, kWaitMs));
  // A key the page leaves unhandled comes back to the window: Escape does not close it.
  QTest::keyClick(&slow, Qt::Key_Escape);
  EXPECT_TRUE(slow.isVisible());
  EXPECT_FALSE(slow.loadFailed());
  EXPECT_FALSE(slow.loadingPanel()->isVisible());
}

TEST_F(WindowTest, WishingTreeClosesOnlyOnItsExactLink) {
  ctx.userInfo.userID = "u-steve";
  bw::gui::Tfrm_WishingTree w(ctx);
  w.show();
  EXPECT_EQ(w.size(), QSize(702, 431));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("许愿树"));
  EXPECT_EQ(w.loadingPanel(), nullptr);
  ASSERT_TRUE(waitLoaded(w.browser(), "/wish/u-steve"));
  screenshot(&w, "web-wishing-tree");
  QSignalSpy navigations(w.browser(), &TKOBrowser::OnBeforeNavigate2);
  // Without the final slash, window.close() and a new window: the window stays, nothing opens.
  clickLink(w.browser(), "a[href='bwpk://close_wishing_tree']");
  ASSERT_TRUE(QTest::qWaitFor([&] { return navigations.count() == 1; }, kWaitMs));
  EXPECT_EQ(navigations[0][0].toString(), "bwpk://close_wishing_tree");
  runJs(w.browser()->page(), "window.close(); window.open('/work'); 1");
  EXPECT_TRUE(w.isVisible());
  clickLink(w.browser(), "a[href='bwpk://close_wishing_tree/']");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, kWaitMs));
  EXPECT_TRUE(platform.urls.empty());
}

// The main window as far as the log-in shows on it.
struct LoginMainView : bw::MainView {};

TEST_F(WindowTest, LoginPageCallLogsInAndCloses) {
  LoginMainView view;
  bw::MainPresenter main(ctx, prompt, view, {});
  struct Case {
    QString nick;
    bool logged;
  };
  for (const Case& c : {Case{"Alice", true}, Case{"A|B", false}}) {
    SCOPED_TRACE(c.nick.toStdString());
    main.navigation().btn_loginoutClick();
    bool closed = false;
    std::vector<std::string> applied;
    auto* w = new bw::gui::Tfrm_Login(
        ctx, platform,
        [&](const std::string& s) {
          applied.push_back(s);
          main.navigation().ApplyLogin(s);
        },
        [&] { closed = true; });
    w->show();
    EXPECT_EQ(w->size(), QSize(599, 444));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(w->browser()->ShowScrollBars());
    EXPECT_TRUE(w->browser()->HideContextMenu());
    EXPECT_FALSE(w->browser()->Silent());
    ASSERT_TRUE(waitLoaded(w->browser(), "/qqLogin.do?act=login&encodePath=deskclient"));
    if (c.logged) screenshot(w, "web-login");
    runJs(w->browser()->page(),
          QStringLiteral("document.getElementById('nick').value='%1'; document.getElementById('login').click();")
              .arg(c.nick));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, kWaitMs));
    const std::string stored = bw::IniFile(ctx.configPath()).readString("AutoLogin", "LoginStr");
    const std::string pic = server.siteUrl() + "/head/avatar.png";
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0], stored);
    EXPECT_TRUE(stored.find("|" + c.nick.toStdString() + "|" + pic + "|3") != std::string::npos) << stored;
    EXPECT_EQ(stored.rfind("qq", 0), 0u);
    EXPECT_EQ(ctx.userInfo.logged, c.logged);
    if (c.logged) {
      EXPECT_EQ(main.text("lb_nickName"), "Alice");
      EXPECT_EQ(main.text("lb_imCount"), "3");
    }
  }
}

TEST_F(WindowTest, LoginBridgeOnlyForTheLoginServerAndQueuedUntilReady) {
  // A page of another origin (the same server under another name) finds no OnQQLogined.
  bool closed = false;
  std::vector<std::string> applied;
  auto* w = new bw::gui::Tfrm_Login(
      ctx, platform, [&](const std::string& s) { applied.push_back(s); }, [&] { closed = true; });
  w->show();
  ASSERT_TRUE(waitLoaded(w->browser(), "/qqLogin.do?act=login&encodePath=deskclient"));
  EXPECT_EQ(runJs(w->browser()->page(), "typeof window.external.OnQQLogined").toString(), "function");
  QString foreign = site("/qqLogin.do?act=login&encodePath=deskclient").replace("127.0.0.1", "localhost");
  w->browser()->Navigate(foreign);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->browser()->url().host() == "localhost"; }, kWaitMs));
  ASSERT_TRUE(waitLoaded(w->browser(), "deskclient"));
  EXPECT_EQ(runJs(w->browser()->page(), "typeof (window.external && window.external.OnQQLogined)").toString(),
            "undefined");
  runJs(w->browser()->page(), "document.getElementById('login').click()");
  EXPECT_EQ(runJs(w->browser()->page(), "document.getElementById('status').textContent").toString(),
            "window.external.OnQQLogined 不可用");

  // A page that calls at once, before the connection to the program stands: the call waits.
  QWebEngineScript early;
  early.setInjectionPoint(QWebEngineScript::DocumentCreation);
  early.setWorldId(QWebEngineScript::MainWorld);
  early.setSourceCode("window.external.OnQQLogined('u1', 'Early', 'p', '7');");
  w->browser()->page()->scripts().insert(early);
  w->browser()->Navigate(site("/qqLogin.do?act=login&encodePath=deskclient"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, kWaitMs));
  EXPECT_EQ(applied, std::vector<std::string>{"u1|Early|p|7"});
  // New windows of the login page go to the default browser.
  EXPECT_TRUE(platform.urls.empty());
}

TEST_F(WindowTest, LoginFromAnotherOriginThroughItsOwnChannelIsRefused) {
  // A page of another origin finds no OnQQLogined, but the connection to the program is
  // there in every page of the window: it makes its own channel and calls the object itself.
  bool closed = false;
  std::vector<std::string> applied;
  QPointer<bw::gui::Tfrm_Login> w = new bw::gui::Tfrm_Login(
      ctx, platform, [&](const std::string& s) { applied.push_back(s); }, [&] { closed = true; });
  w->show();
  w->browser()->Navigate(site("/qqLogin.do?act=login&encodePath=deskclient").replace("127.0.0.1", "localhost"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->browser()->url().host() == "localhost"; }, kWaitMs));
  ASSERT_TRUE(waitLoaded(w->browser(), "deskclient"));
  runJs(w->browser()->page(),
        "new QWebChannel(qt.webChannelTransport, function (channel) {"
        "  channel.objects.external.OnQQLogined('u666', 'Mallory', 'p', '9', function () { window.called = true; });"
        "});");
  // The call has been answered; what it would have started comes right after.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return !w || runJs(w->browser()->page(), "window.called === true").toBool(); }, kWaitMs));
  QTest::qWait(0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(applied.empty());
  EXPECT_FALSE(closed);
  EXPECT_FALSE(bw::IniFile(ctx.configPath()).valueExists("AutoLogin", "LoginStr"));
  if (w) w->close();
}

TEST_F(WindowTest, LoginCloseButtonStoresNothing) {
  bool closed = false;
  auto* w = new bw::gui::Tfrm_Login(
      ctx, platform, [](const std::string&) {}, [&] { closed = true; });
  w->show();
  ASSERT_TRUE(waitLoaded(w->browser(), "/qqLogin.do?act=login&encodePath=deskclient"));
  clickLink(w->browser(), "a[target=_blank]");
  ASSERT_TRUE(QTest::qWaitFor([&] { return platform.urls.size() == 1; }, kWaitMs));
  EXPECT_EQ(platform.urls[0], server.siteUrl() + "/homepage/server.html");
  QTest::mouseClick(w->closeButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, kWaitMs));
  EXPECT_FALSE(bw::IniFile(ctx.configPath()).valueExists("AutoLogin", "LoginStr"));
}

}  // namespace
}  // namespace webtest
