#pragma once
// What the window tests of the web pages share: the real devserver, a recording stand-in
// for the desktop's opener, and waiting on a browser without sleeping.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <memory>
#include <string>
#include <vector>

#include "core/workflow/platform_port.h"
#include "gui/web/tko_browser.h"
#include "gui/web/web_rules.h"
#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace webtest {

struct RecordingPlatform : bw::PlatformPort {
  std::vector<std::string> urls;
  bool openFile(const std::filesystem::path&, const std::filesystem::path&, std::string&) override { return false; }
  bool startProgram(const std::filesystem::path&, const std::vector<std::string>&,
                    const std::filesystem::path&) override {
    return false;
  }
  bool openUrl(const std::string& url) override {
    urls.push_back(url);
    return true;
  }
  bool registerLinkScheme() override { return false; }
  std::vector<bw::DownloadLocation> downloadLocations() override { return {}; }
  bool folderInUse(const std::filesystem::path&) override { return false; }
};

// Long enough for a browser engine that starts on a busy machine; a wait ends as soon as
// what it waits for has happened.
constexpr int kWaitMs = 60000;

// Runs `code` in the page's own world and waits for its value.
inline QVariant runJs(QWebEnginePage* page, const QString& code, quint32 world = QWebEngineScript::MainWorld) {
  QVariant result;
  bool done = false;
  page->runJavaScript(code, world, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs)) << code.toStdString();
  return result;
}

// Waits until `page` has a finished document whose URL ends with `tail`.
inline bool waitLoaded(bw::gui::TKOBrowser* browser, const QString& tail) {
  return QTest::qWaitFor(
      [&] {
        if (!browser->url().toString().endsWith(tail)) return false;
        bool done = false, complete = false;
        browser->page()->runJavaScript(QStringLiteral("document.readyState"), QWebEngineScript::MainWorld,
                                       [&](const QVariant& v) {
                                         complete = v.toString() == QLatin1String("complete");
                                         done = true;
                                       });
        return QTest::qWaitFor([&] { return done; }, kWaitMs) && complete;
      },
      kWaitMs);
}

// A real click of the player on the page's top-left corner (a spot without a link or a
// control), and the wait until the page holds the activation that the click gives. Pages act
// for the player only shortly after such a click, once per click.
inline void playerClick(bw::gui::TKOBrowser* b) {
  ASSERT_TRUE(runJs(b->page(),
                    "(function(){var e=document.elementFromPoint(2,2);"
                    "return !!e && !e.closest('a,button,input,textarea,select,iframe');})()")
                  .toBool());
  QTest::mouseClick(b->focusProxy(), Qt::LeftButton, {}, QPoint(2, 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return runJs(b->page(), "navigator.userActivation.isActive").toBool(); }, kWaitMs));
}

// A real mouse click on the middle of the element that the script expression `find` names,
// scrolled into view first (the browser finds the clicked element on the frame it last drew).
inline void clickElement(bw::gui::TKOBrowser* b, const QString& find) {
  runJs(b->page(), QStringLiteral("(function(){%1.scrollIntoView({block:'center'}); window.bwFrames = 0;"
                                  "requestAnimationFrame(() => { window.bwFrames++;"
                                  " requestAnimationFrame(() => window.bwFrames++); });})()")
                       .arg(find));
  ASSERT_TRUE(QTest::qWaitFor([&] { return runJs(b->page(), "window.bwFrames").toInt() >= 2; }, kWaitMs));
  const QVariantList box =
      runJs(b->page(),
            QStringLiteral("(function(){var r=%1.getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()")
                .arg(find))
          .toList();
  ASSERT_EQ(box.size(), 2) << find.toStdString();
  QTest::mouseClick(b->focusProxy(), Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
}

class WebTest : public ::testing::Test {
 protected:
  WebTest() : server(dir.path()) {}
  QString site(const QString& path) const { return QString::fromStdString(server.siteUrl()) + path; }
  // The same server under another name: another origin, as a third party's page would be.
  QString foreignSite(const QString& path) const { return site(path).replace("127.0.0.1", "localhost"); }

  bwtest::TempDir dir;
  bwtest::DevServer server;
  RecordingPlatform platform;
};

// With a main-window browser for the catalog site (the devserver), recording what reaches
// HandleLink.
class MainBrowserTest : public WebTest {
 protected:
  // A main-window browser recording what reaches HandleLink.
  bw::gui::TKOBrowser* mainBrowser() {
    auto* b = bw::gui::createMainBrowser(QStringLiteral("catalogBrowser"), nullptr, platform, server.siteUrl(),
                                         [this](const std::string& link) { links.push_back(link); });
    b->resize(800, 600);
    b->show();
    owned.reset(b);
    return b;
  }
  bool waitLinks(std::size_t n) {
    return QTest::qWaitFor([&] { return links.size() >= n; }, kWaitMs);
  }

  std::vector<std::string> links;
  std::unique_ptr<bw::gui::TKOBrowser> owned;
};

}  // namespace webtest
