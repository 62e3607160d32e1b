// The browser host and the main window's link interception against the real devserver.
#include <QApplication>
#include <QMenu>
#include <QQuickWindow>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScriptCollection>

#include "web_fixture.h"

namespace webtest {
namespace {

using bw::gui::TKOBrowser;

class BrowserTest : public MainBrowserTest {
 protected:
  // Clicks an anchor with this href in the page's own world (the page's script clicks it),
  // inside the activation of a real click of the player elsewhere on the page.
  void scriptClick(TKOBrowser* b, const QString& href) {
    playerClick(b);
    runJs(b->page(),
          QStringLiteral("(function(h){var a=document.createElement('a');a.href='#';a.setAttribute('href',h);"
                         "a.textContent='x';document.body.appendChild(a);a.click();a.remove();})(%1)")
              .arg(jsString(href)));
  }
  static QString jsString(const QString& s) {
    QString out = QStringLiteral("'");
    for (QChar c : s) {
      if (c == '\\' || c == '\'') out += '\\';
      out += c;
    }
    return out + '\'';
  }
};

TEST_F(BrowserTest, MainBrowserHandsOnActivatedLinksByteExact) {
  TKOBrowser* b = mainBrowser();
  b->Navigate(site("/list/game?ver=v2"));
  ASSERT_TRUE(waitLoaded(b, "/list/game?ver=v2"));
  EXPECT_EQ(b->objectName(), "catalogBrowser");

  // One real mouse click on the first card's link.
  const QString first = runJs(b->page(), "document.querySelector('a.pick').getAttribute('href')").toString();
  ASSERT_TRUE(first.startsWith("bwpk://down={"));
  const QVariantList box = runJs(b->page(),
                                 "(function(){var r=document.querySelector('a.pick').getBoundingClientRect();return "
                                 "[r.x+r.width/2,r.y+r.height/2];})()")
                               .toList();
  ASSERT_EQ(box.size(), 2);
  QWidget* input = b->focusProxy();
  ASSERT_NE(input, nullptr);
  QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
  ASSERT_TRUE(waitLinks(1));
  EXPECT_EQ(links[0], first.toStdString());
  // The page's own handler of the click still ran.
  EXPECT_TRUE(runJs(b->page(), "document.querySelector('.card').classList.contains('picked')").toBool());

  // Script clicks: every text arrives as the page wrote it, and the page stays.
  const std::vector<std::string> table = {
      R"(bwpk://down={"name":"Steve's World","url":"http%3A%2F%2F127.0.0.1%3A8080%2Ffiles%2Fa.zip","size":"1"})",
      R"(bwpk://down={"name":"%27quoted%27 \"x\"","resId":"A:B/C//D"})",
      R"(bwpk://down={"name":"我的世界 空岛","shortDres":"光影/地图"})",
      "BWPK://Down={\"a\":1}",
      "bwpk://share=DEMO2024/",
      "bwpk://jump=1",
  };
  links.clear();
  for (const auto& href : table) scriptClick(b, QString::fromStdString(href));
  ASSERT_TRUE(waitLinks(table.size()));
  EXPECT_EQ(links, table);

  // "javascript:void(0);" does nothing: the next link is the next thing that arrives.
  links.clear();
  scriptClick(b, "javascript:void(0);");
  scriptClick(b, "bwpk://share=AFTER");
  ASSERT_TRUE(waitLinks(1));
  EXPECT_EQ(links, std::vector<std::string>{"bwpk://share=AFTER"});
  EXPECT_TRUE(b->url().toString().endsWith("/list/game?ver=v2"));

  // A link inside a frame reaches the program through the top frame.
  links.clear();
  runJs(b->page(),
        "var f=document.createElement('iframe');f.id='inner';f.src='/list/mod?from=add&ver=v2';"
        "document.body.appendChild(f);");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return runJs(b->page(),
                     "(function(){var d=document.getElementById('inner').contentDocument;"
                     "return !!(d && d.readyState==='complete' && d.querySelector('a.pick'));})()")
            .toBool();
      },
      kWaitMs));
  const QString inFrame =
      runJs(b->page(), "document.getElementById('inner').contentDocument.querySelector('a.pick').getAttribute('href')")
          .toString();
  playerClick(b);
  runJs(b->page(), "document.getElementById('inner').contentDocument.querySelector('a.pick').click()");
  ASSERT_TRUE(waitLinks(1));
  EXPECT_EQ(links[0], inFrame.toStdString());

  // Scripted navigations are caught as well; nothing ever leaves for the desktop.
  links.clear();
  playerClick(b);
  runJs(b->page(), R"(location = 'bwpk://down={"name":"Steve\'s %27 世界","url":"http%3A%2F%2Fx%2Fa.zip"}')");
  ASSERT_TRUE(waitLinks(1));
  EXPECT_EQ(links[0], R"(bwpk://down={"name":"Steve's %27 世界","url":"http%3A%2F%2Fx%2Fa.zip"})");
  EXPECT_TRUE(b->url().toString().endsWith("/list/game?ver=v2"));
  EXPECT_TRUE(platform.urls.empty());
}

TEST(WebDrawingTest, OpenGlDoneByTheProcessorIsKnownByItsRenderer) {
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Google SwiftShader", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      // A graphics card whose driver names the compiler it was built with.
      {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bw::gui::isSoftwareRenderer(QString::fromLatin1(c.renderer)), c.software) << c.renderer;
}

TEST_F(BrowserTest, PagesAreDrawnInSoftwareWhereOpenGlIsDoneByTheProcessor) {
  // Chosen when the engine starts, before any view: here the browser exists already.
  TKOBrowser* b = mainBrowser();
  b->Navigate(site("/work"));
  ASSERT_TRUE(waitLoaded(b, "/work"));
  const QString renderer = bw::gui::openGlRenderer();
  const bool software = renderer.isEmpty() || bw::gui::isSoftwareRenderer(renderer);
  EXPECT_EQ(QQuickWindow::sceneGraphBackend() == QLatin1String("software"), software) << renderer.toStdString();
  // Drawn all the same: the page's text reaches the window, not a plain background.
  const QImage shot = b->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  bool drawn = false;
  for (int y = 0; y < shot.height() && !drawn; y += 2)
    for (int x = 0; x < shot.width() && !drawn; x += 2) drawn = shot.pixel(x, y) != shot.pixel(0, 0);
  EXPECT_TRUE(drawn);
}

TEST_F(BrowserTest, NewWindowsOpenInTheDefaultBrowserOnlyForWebAddresses) {
  TKOBrowser* b = mainBrowser();
  b->Navigate(site("/ziyuan/F40D01CD91DB5CAB6B1CD7991BEC9EF4"));
  ASSERT_TRUE(waitLoaded(b, "/ziyuan/F40D01CD91DB5CAB6B1CD7991BEC9EF4"));
  playerClick(b);
  runJs(b->page(), "document.querySelector('a[target=_blank]').click()");
  ASSERT_TRUE(QTest::qWaitFor([&] { return platform.urls.size() == 1; }, kWaitMs));
  EXPECT_EQ(platform.urls[0], site("/ziyuan/F40D01CD91DB5CAB6B1CD7991BEC9EF4?view=full").toStdString());
  // Another address than http(s) is not handed on; the next web one still is (each opened
  // after a click of its own: a page opens one window for each click of the player).
  playerClick(b);
  runJs(b->page(), "window.open('file:///etc/passwd')");
  playerClick(b);
  runJs(b->page(), "window.open('/work')");
  ASSERT_TRUE(QTest::qWaitFor([&] { return platform.urls.size() == 2; }, kWaitMs));
  EXPECT_EQ(platform.urls[1], site("/work").toStdString());
  EXPECT_TRUE(b->url().toString().endsWith("/ziyuan/F40D01CD91DB5CAB6B1CD7991BEC9EF4"));
}

TEST_F(BrowserTest, HostSettingsDialogsAndKeys) {
  // Scroll bars and context menu: on in the main window's browsers, off where the owner says.
  TKOBrowser* b = mainBrowser();
  b->resize(300, 200);
  b->Navigate(site("/list/game?ver=v2"));
  ASSERT_TRUE(waitLoaded(b, "/list/game?ver=v2"));
  EXPECT_GT(runJs(b->page(), "window.innerWidth - document.documentElement.clientWidth").toInt(), 0);
  QTest::mouseClick(b->focusProxy(), Qt::RightButton, {}, QPoint(150, 100));
  QMenu* menu = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
        return menu != nullptr;
      },
      kWaitMs));
  menu->close();

  TKOBrowser plain;
  plain.setHideContextMenu(true);
  plain.resize(300, 200);
  plain.show();
  EXPECT_FALSE(plain.ShowScrollBars());
  plain.Navigate(site("/list/game?ver=v2"));
  ASSERT_TRUE(waitLoaded(&plain, "/list/game?ver=v2"));
  EXPECT_EQ(runJs(plain.page(), "window.innerWidth - document.documentElement.clientWidth").toInt(), 0);
  runJs(plain.page(), "window.__menus = 0; document.addEventListener('contextmenu', function(){ window.__menus++; });");
  QTest::mouseClick(plain.focusProxy(), Qt::RightButton, {}, QPoint(150, 100));
  ASSERT_TRUE(QTest::qWaitFor([&] { return runJs(plain.page(), "window.__menus").toInt() == 1; }, kWaitMs));
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMenu*>(w) && w->isVisible());

  // Without an external object the page finds no OnQQLogined; a script error and a refused
  // window.close() show nothing and leave the page as it was.
  EXPECT_EQ(runJs(plain.page(), "typeof (window.external && window.external.OnQQLogined)").toString(), "undefined");
  QSignalSpy closing(&plain, &TKOBrowser::OnWindowClosing);
  plain.Navigate(site("/test/script-error"));
  ASSERT_TRUE(waitLoaded(&plain, "/test/script-error"));
  EXPECT_EQ(runJs(plain.page(), "document.getElementById('text').textContent.length > 0").toBool(), true);
  runJs(plain.page(), "window.close(); 1");
  EXPECT_TRUE(plain.isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // Silent: alert, confirm and prompt return at once without a dialog.
  plain.setSilent(true);
  EXPECT_EQ(runJs(plain.page(), "alert('x'); confirm('y') + '|' + prompt('z')").toString(), "false|null");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // F5 on release loads the page again.
  runJs(plain.page(), "window.__mark = 1");
  QTest::keyRelease(plain.focusProxy(), Qt::Key_F5);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return runJs(plain.page(), "typeof window.__mark").toString() == "undefined"; }, kWaitMs));
  ASSERT_TRUE(waitLoaded(&plain, "/test/script-error"));

  // Escape on release stops a load that would never end, and that is no error.
  QSignalSpy errors(&plain, &TKOBrowser::OnNavigateError);
  bool stopped = false;
  QObject::connect(plain.page(), &QWebEnginePage::loadingChanged, &plain, [&](const QWebEngineLoadingInfo& info) {
    stopped = stopped || info.status() == QWebEngineLoadingInfo::LoadStoppedStatus;
  });
  plain.Navigate(site("/test/never-loads"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return runJs(plain.page(), "location.pathname").toString() == "/test/never-loads"; }, kWaitMs));
  QTest::keyRelease(plain.focusProxy(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return stopped; }, kWaitMs));
  EXPECT_EQ(errors.count(), 0);
}

}  // namespace
}  // namespace webtest
