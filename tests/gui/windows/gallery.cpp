// Screenshots of the main window's pages and of every dialog, for docs/windows.md. Built with
// the tests, run by hand:  xvfb-run -a build/default/bin/windows_gallery docs/img/windows
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QWebEngineScript>

#include "core/workflow/app_core.h"
#include "desktop_fixture.h"
#include "gui/controls/message_box.h"
#include "gui/web/tko_browser.h"
#include "gui/windows/about_dialog.h"
#include "gui/windows/import_dialog.h"
#include "gui/windows/rename_dialog.h"
#include "gui/windows/setting_dialog.h"

namespace {

using namespace bwtest;

// Re-read on every call, so setting BW_GALLERY_DIR in the environment before a run redirects the
// whole gallery; without it the pictures go to a "gallery" folder relative to the working
// directory.
std::filesystem::path outDir() {
  const char* d = std::getenv("BW_GALLERY_DIR");
  return d ? d : "gallery";
}

// qWait(0) first lets pending events (layout, shows and hides queued by the preceding calls) run,
// and repaint() paints at once, so grab() captures the current state rather than the last painted
// frame; the folder is created here so no test needs to prepare it.
void save(QWidget* w, const char* name) {
  QTest::qWait(0);
  w->repaint();
  std::filesystem::create_directories(outDir());
  w->grab().save(QString::fromStdString((outDir() / (std::string(name) + ".png")).string()));
}

// runJavaScript answers asynchronously, so the callback only sets the two captured flags and
// qWaitFor spins the event loop for up to 30000 ms until it has run; a timeout or any readyState
// other than "complete" gives false.
bool pageComplete(bw::gui::TKOBrowser* b) {
  bool done = false, complete = false;
  b->page()->runJavaScript("document.readyState", QWebEngineScript::MainWorld, [&](const QVariant& v) {
    complete = v.toString() == "complete";
    done = true;
  });
  return QTest::qWaitFor([&] { return done; }, 30000) && complete;
}

// The constructor sets the fixture's web flag before any test body runs; the Openbox test clears
// it again before calling open().
class Gallery : public DesktopFixture {
 protected:
  Gallery() { web = true; }
};

// The steps build on each other: the import of DEMO2024 creates the pack row that the upload,
// editor and rename steps below address as row 0.
TEST_F(Gallery, PagesAndDialogs) {
  ASSERT_TRUE(open());
  auto& w = window();
  auto* cloud = w.findChild<bw::gui::TKOBrowser*>("cloudBrowser");
  // Both conditions must hold together: a finished load at any other path does not count.
  ASSERT_TRUE(waitFor([&] { return pageComplete(cloud) && cloud->url().path() == "/work"; }));
  QTest::qWait(1500);  // the page's pictures settle (screenshots only)
  save(&w, "page_works");

  // A configured pack and one still downloading on the pack list.
  w.findChild<bw::gui::TKOButton*>("btn_Mine")->SetDown(true);
  // Pressing the button down and calling its click handler directly switches to the page without a
  // simulated mouse click.
  app->core().main().navigation().btn_MineClick(bw::NavButton::btn_Mine);
  app->core().startImport("DEMO2024");
  // The list window exists only once the server has answered the import; the short wait lets it
  // paint before the grab.
  ASSERT_TRUE(waitFor([&] { return w.importList() != nullptr; }));
  QTest::qWait(300);
  save(w.importList(), "import_list");
  // KOButton1 on the list window starts the download; the row's status is then polled with a
  // longer limit, because the whole pack has to arrive.
  click(button(w.importList(), "KOButton1"));
  ASSERT_TRUE(waitFor(
      [&] {
        const auto& rows = app->core().main().packs().packRows();
        return !rows.empty() && rows[0].imStatus == 1;
      },
      120));
  save(&w, "page_packs");

  // The Java panel as a player without the runtime sees it, and while the installer downloads.
  app->core().main().editor().setJavaPanelVisible(true);
  save(&w, "panel_java");
  app->core().main().editor().setJavaCaption("正在下载游戏环境...42%");
  save(&w, "panel_java_downloading");
  app->core().main().editor().setJavaPanelVisible(false);

  // Logged in, the row's upload button opens the upload panels: about to upload, uploading
  // (the server holds its answer), done.
  app->core().main().navigation().ApplyLogin("u-test|Tester|" + server.siteUrl() + "/nohead.png|1");
  app->core().main().packs().MCCollectionList1ButtonClick(0, bw::kRowUpload);
  save(&w, "panel_upload_begin");
  // The 3000 ms delay on act=upload holds the server's answer long enough for the running panel to
  // be seen and grabbed; clearFaults afterwards keeps later requests undelayed.
  server.setFault("act=upload", {{"delayMs", 3000}});
  click(button(&w, "KOButton11"));
  ASSERT_TRUE(waitFor([&] { return w.control("pl_up_ing")->isVisible(); }));
  save(&w, "panel_upload_running");
  ASSERT_TRUE(waitFor([&] { return w.control("pl_up_Complete")->isVisible(); }));
  save(&w, "panel_upload_complete");
  server.clearFaults();
  app->core().main().navigation().btn_MineClick(bw::NavButton::btn_Mine);

  app->core().main().packs().MCCollectionList1ButtonClick(0, 1);
  save(&w, "page_editor");
  app->core().main().editor().showConfigComplete();
  save(w.control("pl_bottom"), "panel_config_complete");

  app->core().main().navigation().btn_MineClick(bw::NavButton::btn_zhenhe);
  auto* catalog = w.findChild<bw::gui::TKOBrowser*>("catalogBrowser");
  ASSERT_TRUE(waitFor([&] { return pageComplete(catalog) && catalog->url().path() == "/list/game"; }));
  QTest::qWait(1500);
  save(&w, "page_catalog");

  // Each handler is registered before the show call because the show call blocks in the dialog's
  // modal loop; a handler that did not close its dialog would leave the next show call unreached.
  whenModal([](QWidget* m) {
    QTest::qWait(200);
    save(m, "dialog_settings");
    click(button(m, "btn_Cancel"));
  });
  w.showSettingsDialog();
  whenModal([](QWidget* m) {
    QTest::qWait(200);
    save(m, "dialog_rename");
    click(button(m, "btn_close"));
  });
  // Relies on the row created by the import earlier in this test.
  w.showRenameDialog(app->core().main().packs().packRows()[0].imID, app->core().main().packs().packRows()[0].imName);
  whenModal([](QWidget* m) {
    QTest::qWait(200);
    save(m, "dialog_about");
    QTest::keyClick(m, Qt::Key_Escape);
  });
  w.showAbout();
  whenModal([](QWidget* m) {
    QTest::qWait(200);
    save(m, "dialog_import");
    click(button(m, "btn_close"));
  });
  w.showImportDialog();
}

TEST_F(Gallery, OfflinePage) {
  // With the server gone before open(), the cloud page cannot load and its loading cover stays up.
  // The cover may not be found at all, in which case the wait fails rather than dereferencing
  // null.
  server.terminate();
  ASSERT_TRUE(open());
  auto* cover = window().control("pl_cloud")->findChild<QWidget*>("pl_loading");
  ASSERT_TRUE(waitFor([&] { return cover && cover->isVisible(); }));
  save(&window(), "page_offline");
}

// The whole screen under a window manager, with a box over the main window moved aside.
TEST_F(Gallery, BoxOverItsOwnerUnderOpenbox) {
  // The window manager lives for the test's scope; web is cleared before open() so this run leaves
  // out the web pages.
  WindowManager wm;
  ASSERT_TRUE(wm.running());
  web = false;
  ASSERT_TRUE(open());
  window().move(40, 40);
  whenModal([](QWidget* box) {
    QTest::qWait(500);
    QScreen* screen = box->screen();
    std::filesystem::create_directories(outDir());
    // grabWindow(0) captures the whole screen, not just the box, and the picture is halved in size
    // keeping its aspect ratio.
    screen->grabWindow(0)
        .scaled(screen->size() / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .save(QString::fromStdString((outDir() / "box_over_owner_openbox.png").string()));
    QTest::keyClick(box, Qt::Key_Escape);
  });
  // ShowMessageBox blocks until the handler above closes the box with Escape.
  bw::gui::ShowMessageBox(QStringLiteral("确定要删除这个整合包吗?"), 3);
}

TEST_F(Gallery, FirstStartLocation) {
  platform.offer(dir / "disk", true);
  // Registered before open(false) because the first-start settings dialog appears inside open();
  // choosing OK lets the start go on.
  whenModal([](QWidget* m) {
    QTest::qWait(200);
    save(m, "dialog_settings_first_start");
    click(button(m, "btn_OK"));
  });
  ASSERT_TRUE(open(false));
}

}  // namespace
