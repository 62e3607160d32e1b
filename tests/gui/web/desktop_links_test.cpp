// The desktop program under a flood of links: its real main window, its real message box,
// the catalog page of the real devserver, and share links many times over.
#include <QLabel>
#include <QWebEngineScript>
#include <algorithm>
#include <memory>

#include "core/workflow/app_core.h"
#include "gui/controls/message_box.h"
#include "gui/web/tko_browser.h"
#include "gui/windows/desktop_fixture.h"
#include "web_fixture.h"

namespace {

using namespace bwtest;

// The program's own message box, once the program has started (the boxes of the start are
// answered as the other window tests answer them).
struct BoxesAfterStart : bw::UserPrompt {
  explicit BoxesAfterStart(bw::UserPrompt& start) : start(start) {}
  bool show(const std::string& text, bw::PromptKind kind) override {
    return started ? boxes.show(text, kind) : start.show(text, kind);
  }
  bool showCaptioned(const std::string& caption, const std::string& text, bw::PromptKind kind) override {
    return started ? boxes.showCaptioned(caption, text, kind) : start.showCaptioned(caption, text, kind);
  }
  bw::UserPrompt& start;
  bw::gui::MessageBoxPrompt boxes;
  bool started = false;
};

class DesktopLinks : public DesktopFixture {
 protected:
  bool openWithBoxes() {
    setLocation(dir / "disk");
    bw::gui::DesktopOptions options;
    options.prompt = &boxes;
    options.platform = &platform;
    options.web = true;
    options.quit = [this] { ++quits; };
    app = std::make_unique<bw::gui::DesktopApp>(nullptr, options);
    if (!app->start({})) return false;
    boxes.started = true;
    return waitFor([&] { return window().findChild<QWidget*>("catalogBrowser") != nullptr; });
  }
  static int boxesUp() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<bw::gui::Tfrm_MCMessageBox*>(w) && w->isVisible()) ++n;
    return n;
  }
  std::size_t picked() {
    bw::MutexLock lock(app->context().listsMutex);
    return app->context().selectedResources.size();
  }

  BoxesAfterStart boxes{prompt};
};

TEST_F(DesktopLinks, ADuplicateFloodShowsOneBox) {
  ASSERT_TRUE(openWithBoxes());
  click(button(&window(), "btn_zhenhe"));
  auto* catalog = window().findChild<bw::gui::TKOBrowser*>("catalogBrowser");
  ASSERT_TRUE(webtest::waitLoaded(catalog, "/list/game?ver=v2"));
  // The player picks a game, then a click starts a flood of that same link, a thousand a
  // second, on while the "重复添加资源" box is up.
  webtest::clickElement(catalog, "document.querySelector('a.pick')");
  ASSERT_TRUE(waitFor([&] { return picked() == 1; }));
  webtest::runJs(catalog->page(), R"JS(
var link = document.querySelector('a.pick').getAttribute('href');
var flood = document.createElement('button'); flood.id = 'flood'; flood.textContent = 'flood';
flood.onclick = function () {
  var n = 0, t = setInterval(function () {
    for (var i = 0; i < 4; i++, n++) location = link;
    if (n >= 400) { clearInterval(t); window.floodDone = true; }
  }, 1);
};
document.querySelector('main').prepend(flood);
)JS");
  // The box runs its own event loop under whatever the test waits for, so it is watched
  // and closed from a timer, once the flood is over.
  int most = 0, upAtEnd = 0;
  QString text;
  auto done = std::make_shared<bool>(false);
  bool closed = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    most = std::max(most, boxesUp());
    auto* box = bw::gui::Tfrm_MCMessageBox::current();
    if (!box || closed) return;
    text = box->lb_msg()->text();
    catalog->page()->runJavaScript("window.floodDone === true", QWebEngineScript::MainWorld,
                                   [done](const QVariant& v) { *done = v.toBool(); });
    if (*done) {
      upAtEnd = boxesUp();
      closed = true;
      box->reject();
    }
  });
  watch.start(5);
  webtest::clickElement(catalog, "document.getElementById('flood')");
  ASSERT_TRUE(waitFor([&] { return closed; }));
  watch.stop();
  EXPECT_TRUE(text.startsWith(QStringLiteral("重复添加资源:"))) << text.toStdString();
  EXPECT_EQ(upAtEnd, 1);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(picked(), 1u);
}

TEST_F(DesktopLinks, OneImportAtATime) {
  ASSERT_TRUE(openWithBoxes());
  boxes.started = false;
  // The extraction code's request takes a while; share links keep coming meanwhile.
  server.setFault("act=downMasterInfo", {{"delayMs", 3000}});
  server.clearLog();
  auto& main = app->core().main();
  main.selection().HandleLink("bwpk://share=DEMO2024");
  for (int i = 0; i < 20; ++i) main.selection().HandleLink("bwpk://share=OTHER" + std::to_string(i));
  main.selection().HandleLink("bwpk://share=DEMO2024");
  EXPECT_EQ(app->context().shareCode, "DEMO2024");
  ASSERT_TRUE(waitFor([&] { return window().importList() != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return !app->core().importRunning(); }));
  int requests = 0;
  for (const auto& e : server.log())
    if (e.value("act", "") == "downMasterInfo") ++requests;
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(app->context().shareCode, "DEMO2024");
}

}  // namespace
