#pragma once
// What the window tests of the web pages share: the real devserver, a recording stand-in
// for the desktop's opener, and waiting on a browser without sleeping.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <string>
#include <vector>

#include "core/workflow/platform_port.h"
#include "gui/web/tko_browser.h"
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

class WebTest : public ::testing::Test {
 protected:
  WebTest() : server(dir.path()) {}
  QString site(const QString& path) const { return QString::fromStdString(server.siteUrl()) + path; }

  bwtest::TempDir dir;
  bwtest::DevServer server;
  RecordingPlatform platform;
};

}  // namespace webtest
