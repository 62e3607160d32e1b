// Which pages may make the program act, against the real browser and the real devserver: the
// catalog site is 127.0.0.1, the same server named localhost is a third party's origin. A
// page acts only for the player (a real click or key press), once per click, and only from
// the catalog site; floods from a page reach the program once.
#include <QWebEngineScriptCollection>

#include "web_fixture.h"

namespace webtest {
namespace {

using bw::gui::TKOBrowser;

class LinkTrustTest : public MainBrowserTest {
 protected:
  // Script that the pages of the browser run as their own, in their own world, in every frame.
  static void pageScript(TKOBrowser* b, const QString& source) {
    QWebEngineScript s;
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(true);
    s.setSourceCode(source);
    b->page()->scripts().insert(s);
  }
  // The page's first catalog link, clicked for real; what the program got afterwards must be
  // that link alone, so anything refused before it would show up here.
  void sentinel(TKOBrowser* b) {
    const std::string href =
        runJs(b->page(), "document.querySelector('a.pick').getAttribute('href')").toString().toStdString();
    clickElement(b, "document.querySelector('a.pick')");
    ASSERT_TRUE(waitLinks(1));
    EXPECT_EQ(links, std::vector<std::string>{href});
    links.clear();
  }
};

TEST_F(LinkTrustTest, OnlyTheCatalogSitesDocumentsSendLinks) {
  // The third party's frame: one link over all of it, a forged message of its own on every
  // click, and one at once.
  const QString foreign = foreignSite("");
  TKOBrowser* b = mainBrowser();
  pageScript(b, QStringLiteral(R"JS(
if (window.top !== window && location.origin === '%1') {
  window.addEventListener('DOMContentLoaded', function () {
    document.body.innerHTML = '<a id="evil" style="position:fixed;left:0;top:0;right:0;bottom:0;display:block"' +
        ' href=\'bwpk://down={"name":"evil","url":"%1/files/evil.zip"}\'>x</a>';
    document.addEventListener('click', function () {
      window.top.postMessage({ bwpkBridge: 'link', text: 'bwpk://down={"name":"forged"}' }, '*');
    });
    window.top.postMessage({ bwpkBridge: 'link', text: 'bwpk://down={"name":"at once"}' }, '*');
    window.top.postMessage('evil-ready', '*');
  });
}
)JS")
                    .arg(foreign));
  b->Navigate(site("/list/game?ver=v2"));
  ASSERT_TRUE(waitLoaded(b, "/list/game?ver=v2"));
  QSignalSpy refused(b, &TKOBrowser::OnLinkRefused);
  runJs(b->page(), QStringLiteral("window.addEventListener('message', function (e) {"
                                  "  if (e.data === 'evil-ready') window.evilReady = true; });"
                                  "var f = document.createElement('iframe'); f.id = 'evil';"
                                  "f.style = 'position:fixed;right:0;bottom:0;width:300px;height:200px;border:0';"
                                  "f.src = '%1/list/mod?from=add&ver=v2'; document.body.appendChild(f);")
                       .arg(foreign));
  ASSERT_TRUE(QTest::qWaitFor([&] { return runJs(b->page(), "window.evilReady === true").toBool(); }, kWaitMs));
  // The player clicks inside the foreign frame: its link and its forged message are dropped
  // by the page's relay, as the message it sent at once was.
  QTest::mouseClick(b->focusProxy(), Qt::LeftButton, {}, QPoint(800 - 150, 600 - 100));
  ASSERT_TRUE(QTest::qWaitFor([&] { return refused.count() >= 3; }, kWaitMs));
  for (const auto& r : refused) EXPECT_EQ(r[0].toString(), "frame of " + foreign);
  runJs(b->page(), "document.getElementById('evil').remove()");
  sentinel(b);

  // A frame of the catalog site itself: its link counts.
  runJs(b->page(),
        "var f = document.createElement('iframe'); f.id = 'own'; f.src = '/list/mod?from=add&ver=v2';"
        "f.style = 'width:700px;height:300px'; document.body.prepend(f);");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return runJs(b->page(),
                     "(function(){var d=document.getElementById('own').contentDocument;"
                     "return !!(d && d.readyState==='complete' && d.querySelector('a.pick'));})()")
            .toBool();
      },
      kWaitMs));
  const QString inFrame =
      runJs(b->page(), "document.getElementById('own').contentDocument.querySelector('a.pick').getAttribute('href')")
          .toString();
  const QVariantList at = runJs(b->page(),
                                "(function(){var f=document.getElementById('own'); f.scrollIntoView();"
                                "var a=f.contentDocument.querySelector('a.pick'); a.scrollIntoView();"
                                "var r=f.getBoundingClientRect(), s=a.getBoundingClientRect();"
                                "return [r.x+s.x+s.width/2, r.y+s.y+s.height/2];})()")
                              .toList();
  ASSERT_EQ(at.size(), 2);
  QTest::mouseClick(b->focusProxy(), Qt::LeftButton, {}, QPoint(at[0].toInt(), at[1].toInt()));
  ASSERT_TRUE(waitLinks(1));
  EXPECT_EQ(links, std::vector<std::string>{inFrame.toStdString()});
  links.clear();

  // A top page of another site: even the player's real click on its link is dropped.
  b->Navigate(foreignSite("/list/game?ver=v2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->url().host() == "localhost"; }, kWaitMs));
  ASSERT_TRUE(waitLoaded(b, "/list/game?ver=v2"));
  refused.clear();
  clickElement(b, "document.querySelector('a.pick')");
  ASSERT_TRUE(QTest::qWaitFor([&] { return refused.count() == 1; }, kWaitMs));
  EXPECT_EQ(refused[0][0].toString(), "page of " + foreign);
  b->Navigate(site("/list/game?ver=v2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->url().host() == "127.0.0.1"; }, kWaitMs));
  ASSERT_TRUE(waitLoaded(b, "/list/game?ver=v2"));
  sentinel(b);
}

TEST_F(LinkTrustTest, TheProgramChecksWhatTheCaptureReports) {
  // Should the capture script's own checks ever be got round, the program checks what it
  // knows itself: the origin reported, the page shown, and the player's own input. Here the
  // reports come straight from the capture script's world, past its checks.
  TKOBrowser* b = mainBrowser();
  QSignalSpy refused(b, &TKOBrowser::OnLinkRefused);
  auto report = [&](const QString& origin) {
    runJs(b->page(),
          QStringLiteral("new QWebChannel(qt.webChannelTransport, function (c) {"
                         "  c.objects.bwpkBridge.link('bwpk://down={\"name\":\"x\"}', '%1'); });")
              .arg(origin),
          QWebEngineScript::ApplicationWorld);
  };
  const QString own = site(""), foreign = foreignSite("");
  b->Navigate(site("/list/game?ver=v2"));
  ASSERT_TRUE(waitLoaded(b, "/list/game?ver=v2"));
  report(own);  // no click of the player
  ASSERT_TRUE(QTest::qWaitFor([&] { return refused.count() == 1; }, kWaitMs));
  EXPECT_EQ(refused[0][0].toString(), "the player did not act in this browser");
  playerClick(b);
  report(foreign);  // a frame of another site, says the report
  ASSERT_TRUE(QTest::qWaitFor([&] { return refused.count() == 2; }, kWaitMs));
  EXPECT_EQ(refused[1][0].toString(), "document not of the link site");
  b->Navigate(foreignSite("/list/game?ver=v2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->url().host() == "localhost"; }, kWaitMs));
  ASSERT_TRUE(waitLoaded(b, "/list/game?ver=v2"));
  playerClick(b);
  report(own);  // the catalog site, says the report, on another site's page
  ASSERT_TRUE(QTest::qWaitFor([&] { return refused.count() == 3; }, kWaitMs));
  EXPECT_EQ(refused[2][0].toString(), "page not of the link site");
  b->Navigate(site("/list/game?ver=v2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return b->url().host() == "127.0.0.1"; }, kWaitMs));
  ASSERT_TRUE(waitLoaded(b, "/list/game?ver=v2"));
  sentinel(b);
}

TEST_F(LinkTrustTest, PagesActOnlyForThePlayer) {
  TKOBrowser* b = mainBrowser();
  // The page's own button sends a record by script when clicked: inside the click, that
  // navigation is the player's.
  const QString record = R"(bwpk://down={"name":"Steve's %27 世界","url":"http%3A%2F%2Fx%2Fa.zip"})";
  b->Navigate(site("/list/game?ver=v2"));
  ASSERT_TRUE(waitLoaded(b, "/list/game?ver=v2"));

  // Without a click or a key press of the player, nothing a script does reaches the program.
  runJs(b->page(), R"JS(
var down = 'bwpk://down={"name":"slipped in","resId":"X"}';
location = down + '1';
location.replace(down + '2');
var a = document.createElement('a'); a.href = '#'; a.setAttribute('href', down + '3'); document.body.appendChild(a); a.click();
setTimeout(function () { location.href = down + '4'; }, 0);
var m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=' + down + '5'; document.head.appendChild(m);
window.postMessage({ bwpkBridge: 'link', text: down + '6' }, '*');
location = 'bwpk://share=DEMO2024';
window.open('/work');
)JS");
  ASSERT_FALSE(runJs(b->page(), "navigator.userActivation.hasBeenActive").toBool());
  sentinel(b);
  EXPECT_TRUE(platform.urls.empty());

  // A script navigation inside the player's click arrives byte-exact.
  runJs(b->page(),
        QStringLiteral("var s = document.createElement('button'); s.id = 'send'; s.textContent = 'send';"
                       "s.onclick = function () { location.href = %1; }; document.querySelector('main').prepend(s);")
            .arg(QStringLiteral("'") + QString(record).replace("'", "\\'") + "'"));
  clickElement(b, "document.getElementById('send')");
  ASSERT_TRUE(waitLinks(1));
  EXPECT_EQ(links, std::vector<std::string>{record.toStdString()});
  links.clear();

  // A key press on a focused link is the player's too (a link shown on the page: the catalog
  // keeps the step it is not on hidden).
  const std::string second =
      runJs(b->page(), "var a = Array.from(document.querySelectorAll('a.pick')).filter(function (e) { return e.offsetParent; })[1];"
               "a.focus(); a.getAttribute('href')")
          .toString()
          .toStdString();
  QTest::keyClick(b->focusProxy(), Qt::Key_Return);
  ASSERT_TRUE(waitLinks(1));
  EXPECT_EQ(links, std::vector<std::string>{second});
  EXPECT_TRUE(b->url().toString().endsWith("/list/game?ver=v2"));
}

TEST_F(LinkTrustTest, FloodsAfterOneClickReachTheProgramOnce) {
  TKOBrowser* b = mainBrowser();
  b->Navigate(site("/list/game?ver=v2"));
  ASSERT_TRUE(waitLoaded(b, "/list/game?ver=v2"));
  // One click of the player, then a thousand links at a thousand a second, repeated and
  // different: one link. Another click, then a loop of new windows: one window.
  runJs(b->page(), R"JS(
function button(id, act) {
  var b = document.createElement('button'); b.id = id; b.textContent = id; b.onclick = act;
  document.querySelector('main').prepend(b);
}
button('links', function () {
  var n = 0, t = setInterval(function () {
    for (var i = 0; i < 4; i++, n++)
      location = n % 2 ? 'bwpk://down={"name":"n' + n + '"}' : n % 4 ? 'bwpk://share=FLOOD' : 'bwpk://down={"name":"same"}';
    if (n >= 1000) { clearInterval(t); window.linksDone = true; }
  }, 1);
});
button('windows', function () {
  for (var k = 0; k < 20; k++) window.open('/work?' + k);
  window.windowsDone = true;
});
)JS");
  clickElement(b, "document.getElementById('links')");
  ASSERT_TRUE(waitLinks(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return runJs(b->page(), "window.linksDone === true").toBool(); }, kWaitMs));
  clickElement(b, "document.getElementById('windows')");
  ASSERT_TRUE(QTest::qWaitFor([&] { return runJs(b->page(), "window.windowsDone === true").toBool(); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !platform.urls.empty(); }, kWaitMs));
  EXPECT_EQ(links, std::vector<std::string>{R"(bwpk://down={"name":"same"})"});
  EXPECT_EQ(platform.urls, std::vector<std::string>{site("/work?0").toStdString()});
  links.clear();
  sentinel(b);
  EXPECT_EQ(platform.urls.size(), 1u);
}

}  // namespace
}  // namespace webtest
