// The web windows' rules without a browser: what each window does with a navigation, the
// loading panel, the add-resource window's additions and the login window's order.
#include <condition_variable>
#include <mutex>

#include "core/common/ini_file.h"
#include "core/common/ui_dispatcher.h"
#include "core/workflow/add_resource_presenter.h"
#include "core/workflow/background_fetch.h"
#include "core/workflow/login_flow.h"
#include "core/workflow/web_links.h"
#include "workflow_fixture.h"

namespace wftest {
namespace {

using bw::NavigationVerdict;
using bw::WebWindow;

TEST(WebLinks, EachWindowJudgesNavigations) {
  const auto P = NavigationVerdict::Proceed, C = NavigationVerdict::Cancel, H = NavigationVerdict::CancelAndHandle,
             X = NavigationVerdict::Close;
  struct Case {
    const char* url;
    NavigationVerdict main, addRes, detail, wish;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/list/game?ver=v2", P, P, P, P},
      {"javascript:void(0);", C, C, P, P},
      {"JavaScript:Void(0);", C, C, P, P},
      {"javascript:void(0)", P, P, P, P},  // without the semicolon it is not the do-nothing link
      {"bwpk://down={\"a\":1}", H, H, C, C},
      {"BWPK://Down={\"a\":1}", H, H, C, C},
      {"http://x/?go=bwpk://share=ABC", H, H, P, P},
      {"bwpk://close_wishing_tree/", H, H, C, X},
      {"bwpk://close_wishing_tree", H, H, C, C},
      {"BWPK://close_wishing_tree/", H, H, C, C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(bw::judgeNavigation(WebWindow::Main, c.url), c.main);
    EXPECT_EQ(bw::judgeNavigation(WebWindow::AddResource, c.url), c.addRes);
    EXPECT_EQ(bw::judgeNavigation(WebWindow::Detail, c.url), c.detail);
    EXPECT_EQ(bw::judgeNavigation(WebWindow::WishingTree, c.url), c.wish);
  }
  EXPECT_TRUE(bw::opensNewWindowsInBrowser(WebWindow::Main));
  EXPECT_TRUE(bw::opensNewWindowsInBrowser(WebWindow::Detail));
  EXPECT_FALSE(bw::opensNewWindowsInBrowser(WebWindow::WishingTree));
}

TEST(WebLinks, OnlyWebAddressesGoToTheDefaultBrowser) {
  EXPECT_EQ(bw::trimBlanks("  \thttp://a/b \r\n"), "http://a/b");
  for (const char* ok : {"http://a/b", "HTTPS://a.b/c?d=e"}) EXPECT_TRUE(bw::isWebAddress(ok)) << ok;
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "bwpk://share=X", "http://", "ftp://a/",
                          "http://a/\nb", "", "about:blank", "/relative"})
    EXPECT_FALSE(bw::isWebAddress(bad)) << bad;
}

TEST(WebLinks, LoadingPanelHidesAtTheFirstDocumentAndShowsErrorsUntilReload) {
  bw::LoadingPanel panel;
  EXPECT_TRUE(panel.visible());
  EXPECT_FALSE(panel.reloadVisible());
  EXPECT_EQ(panel.caption(), "加载中...");
  panel.documentComplete();
  EXPECT_FALSE(panel.visible());
  // A frame fails after the page was shown: the error covers it, later completions do not hide it.
  panel.navigateError();
  panel.documentComplete();
  EXPECT_TRUE(panel.visible());
  EXPECT_TRUE(panel.loadFailed());
  EXPECT_EQ(panel.caption(), "哇哦~出错啦!");
  EXPECT_TRUE(panel.reloadVisible());
  panel.reload();
  EXPECT_TRUE(panel.visible());
  EXPECT_TRUE(panel.reloadVisible());
  EXPECT_EQ(panel.caption(), "加载中...");
  panel.documentComplete();
  EXPECT_FALSE(panel.visible());
}

TEST(LoginFlow, OriginsMatchOnSchemeHostAndPort) {
  const char* server = "http://127.0.0.1:8080";
  EXPECT_TRUE(bw::sameOrigin("http://127.0.0.1:8080/qqLogin.do?act=login", server));
  EXPECT_TRUE(bw::sameOrigin("HTTP://127.0.0.1:8080", server));
  EXPECT_TRUE(bw::sameOrigin("http://example.com/x", "http://EXAMPLE.com:80"));
  for (const char* other : {"http://127.0.0.1:8081/qqLogin.do", "https://127.0.0.1:8080/", "http://127.0.0.2:8080/",
                            "http://127.0.0.1:8080@evil.test/", "about:blank", "", "http://127.0.0.1:80x/"})
    EXPECT_FALSE(bw::sameOrigin(other, server)) << other;
}

struct RecordingLoginWindow : bw::LoginWindowPort {
  std::vector<std::string>* steps;
  void hideWindow() override { steps->push_back("hide"); }
  void closeWindow() override { steps->push_back("close"); }
};

TEST_F(WorkflowTest, LoginCallStoresHidesAppliesAndCloses) {
  std::vector<std::string> steps;
  RecordingLoginWindow window;
  window.steps = &steps;
  ports.pages["http://h/a.png"] = "PNG";
  auto apply = [&](const std::string& s) {
    // The string is on disk before the main window takes over.
    bw::IniFile reread(ctx.configPath());
    steps.push_back("apply " + reread.readString("AutoLogin", "LoginStr"));
    main->navigation().ApplyLogin(s);
  };
  bw::OnQQLogined(ctx, window, apply, "u1", "Alice", "http://h/a.png", "3");
  EXPECT_EQ(steps, (std::vector<std::string>{"hide", "apply u1|Alice|http://h/a.png|3", "close"}));
  EXPECT_TRUE(ctx.userInfo.logged);
  EXPECT_EQ(main->text("lb_nickName"), "Alice");
  EXPECT_EQ(main->text("lb_imCount"), "3");

  // A "|" in the nickname: stored as five fields, not logged in, the window still closes;
  // an error in the main window's part does not keep it open either.
  main->navigation().btn_loginoutClick();
  steps.clear();
  bw::OnQQLogined(
      ctx, window, [&](const std::string& s) { main->navigation().ApplyLogin(s); }, "u2", "A|B", "http://h/a.png", "1");
  EXPECT_EQ(bw::IniFile(ctx.configPath()).readString("AutoLogin", "LoginStr"), "u2|A|B|http://h/a.png|1");
  EXPECT_FALSE(ctx.userInfo.logged);
  EXPECT_EQ(steps, (std::vector<std::string>{"hide", "close"}));
  steps.clear();
  bw::OnQQLogined(
      ctx, window, [](const std::string&) { throw std::runtime_error("boom"); }, "u3", "C", "p", "2");
  EXPECT_EQ(steps, (std::vector<std::string>{"hide", "close"}));
}

// An HTTP port that answers only when the test lets it.
struct HeldHttp : bw::HttpPort {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  bool get(const std::string&, std::string& body) override {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return released; });
    body = "GIF89a";
    return true;
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
};

TEST_F(WorkflowTest, HeadPictureArrivesLaterWithoutHoldingTheWindow) {
  HeldHttp http;
  bw::EventLoopDispatcher ui;
  bw::BackgroundFetcher fetcher(ui, &http);
  bw::WorkflowServices svc;
  svc.fetchInBackground = [&](const std::string& url, std::function<void(const std::string&)> done) {
    fetcher.fetch(url, std::move(done));
  };
  bw::MainPresenter presenter(ctx, prompt, view, svc);
  // The server has not answered, yet the log-in is shown at once.
  presenter.navigation().ApplyLogin("u1|Alice|http://slow/a.gif|3");
  EXPECT_TRUE(ctx.userInfo.logged);
  EXPECT_EQ(presenter.text("lb_nickName"), "Alice");
  EXPECT_TRUE(view.head.empty());
  http.release();
  while (ui.processPending(std::chrono::milliseconds(100)) == 0) {
  }
  EXPECT_EQ(view.head, std::vector<std::uint8_t>({'G', 'I', 'F', '8', '9', 'a'}));
}

class AddResourceTest : public WorkflowTest, public bw::AddResourceView {
 protected:
  AddResourceTest() : presenter(ctx, prompt, *this, store.get()) {}
  void closeWindow() override { ++closed; }
  std::size_t selected() {
    bw::MutexLock lock(ctx.listsMutex);
    return ctx.selectedResources.size();
  }
  std::size_t toDownload() {
    bw::MutexLock lock(ctx.listsMutex);
    return ctx.downloadList.size();
  }
  bw::AddResourcePresenter presenter;
  int closed = 0;
};

TEST_F(AddResourceTest, OpeningResetsTheCountersAndShowsUnderscores) {
  main->selection().HandleLink(downLink(rid("M0"), 2, "Mod", "m0.jar", "3"));
  {
    bw::MutexLock lock(ctx.listsMutex);
    ASSERT_EQ(ctx.modCount, 1);
    ctx.localMB = 4;
  }
  presenter.FormCreate();
  {
    bw::MutexLock lock(ctx.listsMutex);
    EXPECT_EQ(ctx.downloadBytes + ctx.localMB + ctx.modCount + ctx.mapCount + ctx.shaderCount, 0);
  }
  EXPECT_EQ(selected(), 1u);  // the selection itself stays
  for (const char* l : {"Label4", "Label5", "Label7"}) EXPECT_EQ(presenter.text(l), "_");
  EXPECT_EQ(presenter.image("Image7"), "img_mod");
}

TEST_F(AddResourceTest, LinksAddAndCountByType) {
  addResource(rid("W1"), 7, "空岛", "sky.zip", true);
  main->selection().LoadKnownResources();
  presenter.FormCreate();
  // A link with quotes, escapes and Chinese, written with a final slash.
  presenter.AddResourceFromLink(downLink(rid("M1"), 2, "Steve's %27 模组", "steve's.jar", "3") + "/");
  presenter.AddResourceFromLink(downLink(rid("S1"), 6, "光影", "sh.zip", "2"));
  presenter.AddResourceFromLink(downLink(rid("W1"), 7, "空岛", "sky.zip", "5"));  // on disk already
  presenter.AddResourceFromLink(downLink(rid("G1"), 1, "1.7.10", "g.zip", "20", "run.sh"));
  EXPECT_TRUE(prompt.texts().empty());
  EXPECT_EQ(selected(), 4u);
  EXPECT_EQ(toDownload(), 3u);
  {
    bw::MutexLock lock(ctx.listsMutex);
    EXPECT_EQ(ctx.localMB, 5);
    EXPECT_EQ(ctx.downloadBytes, (3 + 2 + 20) * 1048576LL);
  }
  EXPECT_EQ(presenter.text("Label4"), "1");
  EXPECT_EQ(presenter.text("Label5"), "1");
  EXPECT_EQ(presenter.text("Label7"), "1");
  EXPECT_EQ(presenter.image("Image7"), "img_mod_o");
  EXPECT_EQ(presenter.image("Image8"), "img_gy_o");
  EXPECT_EQ(presenter.image("Image10"), "img_map_o");
  bw::MutexLock lock(ctx.listsMutex);
  EXPECT_EQ(ctx.selectedResources[0]->viewName, "Steve's %27 模组");  // no quote doubling
  EXPECT_EQ(ctx.selectedResources[0]->resName, "steve's.jar");
  EXPECT_EQ(ctx.selectedResources[0]->imID, ctx.currentPackId);
  EXPECT_EQ(ctx.selectedResources[2]->imID, ctx.currentPackId);
}

TEST_F(AddResourceTest, RefusalsChangeNothing) {
  presenter.FormCreate();
  presenter.AddResourceFromLink(downLink(rid("M1"), 2, "Mod", "m.jar", "1"));
  prompt.clear();
  // Unlike the main window: a pack being created and a second game are no reason to refuse.
  main->packs().setCreating(true);
  presenter.AddResourceFromLink(downLink(rid("G1"), 1, "1.7.10", "g.zip", "1", "run.sh"));
  presenter.AddResourceFromLink(downLink(rid("G2"), 1, "1.8", "g2.zip", "1", "run.sh"));
  EXPECT_EQ(selected(), 3u);
  struct Case {
    std::string link;
    std::string message;  // empty: silently nothing
  };
  std::string caps = downLink(rid("M9"), 2, "Mod", "m9.jar", "1");
  caps.replace(0, 12, "BWPK://DOWN=");
  const Case cases[] = {
      {downLink(rid("M1"), 2, "Mod", "m.jar", "1"), "重复添加资源:Mod"},
      {caps, ""},
      {"bwpk://share=ABC", ""},
      {"bwpk://down={not json", ""},
      {downLink(rid("M2"), 2, "Half", "h.jar", "1.5"), "资源信息有误,无法添加:Half"},
      {downLink(rid("M3"), 2, "Up", "..", "1"), "资源信息不安全,已拒绝添加(文件名无效):Up"},
      {downLink("x/y", 2, "Slash", "m5.jar", "1"), "资源信息不安全,已拒绝添加(资源编号无效):Slash"},
      {downLink(rid("M6"), 2, "Long", std::string(300, 'n') + ".jar", "1"),
       "资源信息不安全,已拒绝添加(文件名过长):Long"},
      {downLink(rid("M7"), 0, "Java", "j.zip", "1"), "资源信息有误,无法添加:Java"},
      {downLink(rid("M8"), 99, "Odd", "o.zip", "1"), "资源信息有误,无法添加:Odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    prompt.clear();
    presenter.AddResourceFromLink(c.link);
    EXPECT_EQ(prompt.texts(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(selected(), 3u);
    EXPECT_EQ(presenter.text("Label4"), "1");
  }
  std::filesystem::remove_all(ctx.resourcesDir);
  prompt.clear();
  presenter.AddResourceFromLink(downLink(rid("M4"), 2, "Mod", "m4.jar", "1"));
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"找不到下载路径，请检查！"});
}

TEST_F(AddResourceTest, CloseEmptiesBothListsConfirmKeepsThem) {
  presenter.FormCreate();
  presenter.AddResourceFromLink(downLink(rid("M1"), 2, "Mod", "m.jar", "1"));
  presenter.KOButton4Click();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(selected(), 1u);
  EXPECT_EQ(toDownload(), 1u);
  presenter.btn_closeClick();
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(selected(), 0u);
  EXPECT_EQ(toDownload(), 0u);
}

}  // namespace
}  // namespace wftest
