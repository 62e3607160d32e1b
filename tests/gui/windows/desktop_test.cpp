// The desktop program where a player's desktop differs from a bare test display: a server that
// cannot be reached, a real window manager, a notification service, the tray.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QToolTip>
#include <optional>

#include "core/workflow/app_core.h"
#include "desktop_fixture.h"
#include "gui/controls/message_box.h"
#include "gui/private_bus.h"
#include "gui/web/tko_browser.h"
#include "platform/dbus/freedesktop_notifier.h"

namespace {

using namespace bwtest;

// The distance of the centres of two windows, in pixels. The program's windows have no frame;
// their frame geometry is not known for a moment after a window manager has mapped them.
int offCentre(const QWidget* box, const QWidget* owner) {
  return (box->geometry().center() - owner->geometry().center()).manhattanLength();
}

// Runs `act` on the next message box once it is up.
void whenBox(std::function<void(bw::gui::Tfrm_MCMessageBox*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* box = bw::gui::Tfrm_MCMessageBox::current();
    if (!box || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(box);
  });
  timer->start();
}

// Where a box or dialog ended up, after the window manager (if any) has placed it.
int settledOffCentre(QWidget* window, QWidget* owner) {
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
  (void)QTest::qWaitFor([&] { return offCentre(window, owner) <= 2; }, 3000);
  QTest::qWait(200);  // a manager that places windows itself would have moved it by now
  return offCentre(window, owner);
}

class WindowPlacement : public DesktopFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowPlacement, BoxesAndDialogsOpenCentredOnTheirOwner) {
  std::optional<WindowManager> wm;
  if (GetParam()) {
    wm.emplace();
    ASSERT_TRUE(wm->running()) << "openbox (Debian package openbox) is needed";
  }
  ASSERT_TRUE(open());
  auto& w = window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // Away from the screen's centre, where a box placed by the screen would land.
  w.move(20, 30);
  ASSERT_TRUE(waitFor([&] { return w.frameGeometry().topLeft() == QPoint(20, 30); }, 10));

  // A box of the core's, which names no owner: over the main window.
  int boxOff = -1;
  whenBox([&](bw::gui::Tfrm_MCMessageBox* box) {
    boxOff = settledOffCentre(box, &w);
    EXPECT_TRUE(box->parentWidget() == &w) << "a box without owner gets a taskbar entry of its own";
    QTest::keyClick(box, Qt::Key_Escape);
  });
  bw::gui::ShowMessageBox(QStringLiteral("确定要删除这个整合包吗?"), 3);
  EXPECT_LE(boxOff, 2);

  // A dialog over the main window, and a box the dialog raises over the dialog.
  int dialogOff = -1, nestedOff = -1;
  whenModal([&](QWidget* dialog) {
    dialogOff = settledOffCentre(dialog, &w);
    whenBox([&](bw::gui::Tfrm_MCMessageBox* box) {
      nestedOff = settledOffCentre(box, dialog);
      QTest::keyClick(box, Qt::Key_Return);
    });
    bw::gui::ShowMessageBox(QStringLiteral("你选择的路径不存在,请重新选择"), 1);
    click(button(dialog, "btn_Cancel"));
  });
  w.showSettingsDialog();
  EXPECT_LE(dialogOff, 2);
  EXPECT_LE(nestedOff, 2);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, WindowPlacement, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "openbox" : "bare"; });

// The notification service of a session bus of the test's own: records each Notify call.
class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Note {
    QString app, summary, body;
    QVariantMap hints;
  };
  std::vector<Note> notes;

 public slots:
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
              const QVariantMap& hints, int) {
    notes.push_back({app, summary, body, hints});
    return static_cast<uint>(notes.size());
  }
};

class Desktop : public DesktopFixture {
 protected:
  void SetUp() override {
    const QString address = bwtest::startPrivateBus(daemon_);
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon (package dbus) is needed";
    service_.emplace(QDBusConnection::connectToBus(address, "bw-notifications"));
    program_.emplace(QDBusConnection::connectToBus(address, "bw-program"));
    ASSERT_TRUE(service_->registerService(bw::kNotificationsService));
    ASSERT_TRUE(service_->registerObject(bw::kNotificationsPath, &listener_, QDBusConnection::ExportAllSlots));
  }
  void TearDown() override {
    app.reset();
    service_.reset();
    program_.reset();
    QDBusConnection::disconnectFromBus("bw-notifications");
    QDBusConnection::disconnectFromBus("bw-program");
    daemon_.kill();
    daemon_.waitForFinished();
  }

  QProcess daemon_;
  std::optional<QDBusConnection> service_, program_;
  NotificationService listener_;
};

TEST_F(Desktop, FinishedPacksAreAnnouncedOnlyToAPlayerLookingElsewhereAndTheTrayBringsTheWindowBack) {
  WindowManager wm;
  ASSERT_TRUE(wm.running()) << "openbox (Debian package openbox) is needed";
  ASSERT_TRUE(open());
  auto& w = window();
  w.setNotifier(std::make_unique<bw::FreedesktopNotifier>(*program_));
  ASSERT_TRUE(waitFor([&] { return w.isActiveWindow(); }, 10));

  // The player is looking at the list: no bubble.
  w.packFinished("看着的整合包", true);

  // Hover a navigation button: its name shows.
  QWidget* servers = control("KOButton16");
  QTest::mouseMove(servers, servers->rect().center());
  ASSERT_TRUE(waitFor([] { return QToolTip::isVisible(); }, 10));
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Blockwright服务器"));

  // Minimised, the player is elsewhere: both outcomes are told, the name as plain text.
  w.showMinimized();
  ASSERT_TRUE(waitFor([] { return QApplication::activeWindow() == nullptr; }, 10));
  w.packFinished("生存冒险", true);
  w.packFinished("<b>Tom & Jerry</b>", false);
  ASSERT_TRUE(waitFor([&] { return listener_.notes.size() >= 2; }, 10));
  ASSERT_EQ(listener_.notes.size(), 2u);  // calls arrive in order: none came from the active window
  EXPECT_EQ(listener_.notes[0].app, QStringLiteral("我的世界Blockwright"));
  EXPECT_EQ(listener_.notes[0].summary, QStringLiteral("整合包已就绪"));
  EXPECT_TRUE(listener_.notes[0].body.contains(QStringLiteral("「生存冒险」")));
  EXPECT_EQ(listener_.notes[0].hints.value("desktop-entry"), "blockwright");
  EXPECT_EQ(listener_.notes[1].summary, QStringLiteral("整合包配置失败"));
  EXPECT_TRUE(listener_.notes[1].body.contains(QStringLiteral("&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;")));

  // A click on the tray icon: the window is back in front.
  auto* tray = w.findChild<QSystemTrayIcon*>("RzTrayIcon1");
  ASSERT_TRUE(tray);
  emit tray->activated(QSystemTrayIcon::Trigger);
  ASSERT_TRUE(waitFor([&] { return w.isVisible() && !w.isMinimized() && w.isActiveWindow(); }, 10));
}

class OfflineStart : public DesktopFixture {
 protected:
  OfflineStart() { web = true; }

  QWidget* cover(const char* panel) { return control(panel)->findChild<QWidget*>("pl_loading"); }
  bool showsError(const char* panel) {
    QWidget* c = cover(panel);
    return c && c->isVisible() &&
           c->findChild<QLabel*>("pl_loading_caption")->text() == QStringLiteral("哇哦~出错啦!") &&
           c->findChild<QLabel*>("Label1")->isVisible();
  }
};

TEST_F(OfflineStart, PagesShowTheProgramsOwnPanelUntilTheServerIsBackAndLocalPacksStayUsable) {
  server.terminate();
  ASSERT_TRUE(open());
  auto& w = window();
  ASSERT_TRUE(waitFor([&] { return showsError("pl_cloud"); }));
  EXPECT_EQ(w.currentPage(), 3);

  // A pack on disk from an earlier run: listed and opened in the editor without the server.
  auto& db = app->core().db();
  std::filesystem::create_directories(dir / "disk" / "Blockwright" / "Offline Pack");
  ASSERT_TRUE(
      db.ExecSQL("insert into tbl_IntegrationList (imID, gameID, imName, creater, imStatus) values "
                 "('BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB', 'G', 'Offline Pack', '', 1)"));
  app->core().main().packs().LoadPackList();
  click(button(&w, "btn_Mine"));
  EXPECT_EQ(w.currentPage(), 0);
  ASSERT_FALSE(app->core().main().packs().packRows().empty());
  EXPECT_EQ(app->core().main().packs().packRows()[0].imName, "Offline Pack");
  app->core().main().packs().MCCollectionList1ButtonClick(0, 1);  // edit what is on disk
  EXPECT_EQ(w.currentPage(), 2);

  click(button(&w, "btn_zhenhe"));
  ASSERT_TRUE(waitFor([&] { return showsError("pl_web"); }));

  // The server is back: "重新加载" brings the page, and the other page loads when visited.
  server.restart();
  click(cover("pl_web")->findChild<QLabel*>("Label1"));
  auto* catalog = w.findChild<bw::gui::TKOBrowser*>("catalogBrowser");
  ASSERT_TRUE(waitFor([&] { return cover("pl_web")->isHidden() && catalog->url().path() == "/list/game"; }));
  click(button(&w, "KOButton14"));
  auto* cloud = w.findChild<bw::gui::TKOBrowser*>("cloudBrowser");
  ASSERT_TRUE(waitFor([&] { return cover("pl_cloud")->isHidden() && cloud->url().path() == "/work"; }));
}

}  // namespace

#include "desktop_test.moc"
