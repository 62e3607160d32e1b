#pragma once
// A desktop program run inside a test: its own data, configuration and runtime folders, the
// real devserver, scripted answers to the message boxes, and a platform that records what
// the program opens outward (web pages, folders) while games start for real.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/user_prompt.h"
#include "gui/controls/ko_button.h"
#include "gui/windows/desktop_app.h"
#include "platform/linux_platform.h"
#include "platform/single_instance.h"
#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace bwtest {

class RecordingPlatform : public bw::LinuxPlatform {
 public:
  using bw::LinuxPlatform::LinuxPlatform;
  bool openFile(const std::filesystem::path& file, const std::filesystem::path& folder, std::string& error) override {
    {
      std::lock_guard lock(mutex_);
      files_.push_back(file.string());
    }
    return bw::LinuxPlatform::openFile(file, folder, error);
  }
  bool openUrl(const std::string& url) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    return true;
  }
  bool registerLinkScheme() override { return false; }
  std::vector<bw::DownloadLocation> downloadLocations() override {
    auto all = only_ ? std::vector<bw::DownloadLocation>{} : bw::LinuxPlatform::downloadLocations();
    if (!extra_.empty())
      all.insert(all.begin(), bw::DownloadLocation{extra_, extra_.string() + " 剩余容量: 1.00 GB", 1});
    return all;
  }
  // `folder` first in the list of locations; with `only`, the one location of this system.
  void offer(const std::filesystem::path& folder, bool only = false) {
    extra_ = folder;
    only_ = only;
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<std::string> files() const {
    std::lock_guard lock(mutex_);
    return files_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> urls_, files_;
  std::filesystem::path extra_;
  bool only_ = false;
};

// Runs `act` on the next modal window as soon as it is up (checked from the event loop, not
// by sleeping).
inline void whenModal(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start();
}

inline void click(QWidget* w) {
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString();
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Types `text` into `w` one character at a time, as a keyboard (or an input method) would;
// QTest's own key clicks take ASCII only.
inline void typeText(QWidget* w, const QString& text) {
  for (qsizetype i = 0; i < text.size();) {
    qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text.mid(i, n));
    QApplication::sendEvent(w, &press);
    i += n;
  }
}

inline bw::gui::TKOButton* button(QWidget* root, const char* name) {
  return root->findChild<bw::gui::TKOButton*>(name);
}

// A window manager of the test's own on the test's display, gone with the test.
class WindowManager {
 public:
  WindowManager() {
    wm_.setProgram("openbox");
    wm_.setArguments({"--sm-disable"});
    wm_.start();
  }
  ~WindowManager() {
    wm_.terminate();
    if (!wm_.waitForFinished(5000)) wm_.kill();
    wm_.waitForFinished();
  }
  // True once the manager has taken the display (it announces itself on the root window).
  bool running() {
    if (!wm_.waitForStarted()) return false;
    return QTest::qWaitFor(
        [] {
          QProcess xprop;
          xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
          return xprop.waitForFinished() && xprop.readAllStandardOutput().contains("window id");
        },
        30000);
  }

 private:
  QProcess wm_;
};

class DesktopFixture : public ::testing::Test {
 protected:
  DesktopFixture()
      : server(dir / "server"),
        data("XDG_DATA_HOME", (dir / "data").string()),
        config("XDG_CONFIG_HOME", (dir / "config").string()),
        deploy("BLOCKWRIGHT_DEPLOY", (dir / "deploy.ini").string()),
        platform(std::filesystem::path(BW_BIN_DIR) / "blockwright") {
    server.writeDeployIni(dir / "deploy.ini");
    std::filesystem::create_directories(dir / "disk");
    // Nothing newer on offer: the update check must not start an updater in a test.
    server.setSoftUpdateReply("[]");
  }
  ~DesktopFixture() override { app.reset(); }

  void setLocation(const std::filesystem::path& folder) {
    writeText(dir / "data" / "blockwright" / "config.ini", "[MAIN]\nDOWNDRIVE=" + folder.string() + "\n");
  }

  // Builds the run with a download location (unless `withLocation` is false) and starts it.
  bool open(bool withLocation = true, const std::string& link = {}) {
    if (withLocation) setLocation(dir / "disk");
    bw::gui::DesktopOptions options;
    options.prompt = &prompt;
    options.platform = &platform;
    options.parts = parts;
    options.web = web;
    options.quit = [this] { ++quits; };
    app = std::make_unique<bw::gui::DesktopApp>(nullptr, options);
    if (!app->start(link)) return false;
    // The browsers are made once the window has first been painted.
    return !web || waitFor([&] { return window().findChild<QWidget*>("cloudBrowser") != nullptr; });
  }

  bw::gui::Tfrm_Main& window() { return app->window(); }
  QWidget* control(const char* name) { return window().control(name); }

  // Waits, running the event loop, until `done` holds (false after `seconds`).
  static bool waitFor(const std::function<bool()>& done, int seconds = 60) {
    return QTest::qWaitFor(done, seconds * 1000);
  }

  bool shown(const std::string& text) const {
    for (const auto& t : prompt.texts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir dir;
  DevServer server;
  ScopedEnv data, config, deploy;
  bw::ScriptedPrompt prompt;
  RecordingPlatform platform;
  bw::gui::MainWindowParts parts;
  bool web = false;  // the pages' browsers (slow to start; the road's test needs them)
  std::unique_ptr<bw::gui::DesktopApp> app;
  int quits = 0;  // times the program asked to end
};

}  // namespace bwtest
