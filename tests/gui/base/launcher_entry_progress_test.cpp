#include "platform/dbus/launcher_entry_progress.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QProcess>
#include <QSignalSpy>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

#include "gui/private_bus.h"

namespace {

using bw::LauncherEntryProgress;
using State = bw::TaskbarProgress::State;

// Collects the launcher-entry signals seen on a bus.
class Listener : public QObject {
  Q_OBJECT
 public:
  std::vector<std::pair<QString, QVariantMap>> updates;

 public slots:
  void update(const QString& appUri, const QVariantMap& properties) {
    updates.emplace_back(appUri, properties);
    emit received();
  }

 signals:
  void received();
};

// A session bus of the test's own, so that nothing reaches the desktop the tests run on.
class PrivateBus : public testing::Test {
 protected:
  void SetUp() override {
    address_ = bwtest::startPrivateBus(daemon_);
    ASSERT_FALSE(address_.isEmpty()) << "dbus-daemon (package dbus) is needed";
    sender_.emplace(QDBusConnection::connectToBus(address_, "bw-sender"));
    listenerBus_.emplace(QDBusConnection::connectToBus(address_, "bw-listener"));
    ASSERT_TRUE(sender_->isConnected());
    ASSERT_TRUE(listenerBus_->isConnected());
    ASSERT_TRUE(listenerBus_->connect(QString(), QString(), bw::kLauncherEntryInterface, "Update", &listener_,
                                      SLOT(update(QString, QVariantMap))));
    // A round trip on the listener's connection: its match rule has reached the bus.
    listenerBus_->interface()->isServiceRegistered("org.freedesktop.DBus");
  }

  void TearDown() override {
    sender_.reset();
    listenerBus_.reset();
    QDBusConnection::disconnectFromBus("bw-sender");
    QDBusConnection::disconnectFromBus("bw-listener");
    daemon_.kill();
    daemon_.waitForFinished();
  }

  // Waits for the n-th signal since the start (counting from 1) and returns its properties.
  QVariantMap update(std::size_t n) {
    QSignalSpy spy(&listener_, &Listener::received);
    while (listener_.updates.size() < n)
      if (!spy.wait(30000)) break;
    if (listener_.updates.size() < n) return {};
    return listener_.updates[n - 1].second;
  }

  QProcess daemon_;
  QString address_;
  std::optional<QDBusConnection> sender_, listenerBus_;
  Listener listener_;
};

TEST_F(PrivateBus, ProgressGoesFromNoneToABarAndBackNamingTheDesktopFile) {
  {
    LauncherEntryProgress progress(*sender_);
    EXPECT_TRUE(progress.onBus());
    EXPECT_EQ(update(1).value("progress-visible"), false);  // nothing left from an earlier run

    progress.setPosition(0);
    QVariantMap shown = update(2);
    EXPECT_EQ(shown.value("progress-visible"), true);
    EXPECT_DOUBLE_EQ(shown.value("progress").toDouble(), 0.0);
    EXPECT_EQ(progress.state(), State::Normal);

    progress.setPosition(50);
    EXPECT_DOUBLE_EQ(update(3).value("progress").toDouble(), 0.5);
    progress.setPosition(100);
    EXPECT_DOUBLE_EQ(update(4).value("progress").toDouble(), 1.0);

    progress.setNone();
    shown = update(5);
    EXPECT_EQ(shown.value("progress-visible"), false);
    EXPECT_FALSE(shown.contains("progress"));

    // Out-of-range values are drawn as the nearest end, never as a broken bar.
    progress.setPosition(250);
    EXPECT_DOUBLE_EQ(update(6).value("progress").toDouble(), 1.0);
    progress.setState(State::Error);
    EXPECT_EQ(update(7).value("urgent"), true);
  }
  // Going away takes the bar away.
  const QVariantMap last = update(8);
  EXPECT_EQ(last.value("progress-visible"), false);
  EXPECT_EQ(last.value("urgent"), false);
  ASSERT_EQ(listener_.updates.size(), 8u);
  for (const auto& [uri, properties] : listener_.updates) EXPECT_EQ(uri, "application://blockwright.desktop");
}

TEST_F(PrivateBus, TheSameLookIsNotSentTwice) {
  LauncherEntryProgress progress(*sender_);
  progress.setPosition(30);
  progress.setPosition(30);
  progress.setState(State::Normal);
  progress.setPosition(31);
  EXPECT_DOUBLE_EQ(update(3).value("progress").toDouble(), 0.31);
  // Updates 1 (none), 2 (30 %) and 3 (31 %): the repeats in between sent nothing.
  EXPECT_DOUBLE_EQ(listener_.updates[1].second.value("progress").toDouble(), 0.30);
}

// Without a session bus nothing is sent and nothing is said.
TEST(LauncherEntryProgressWithoutBus, DoesNothingQuietly) {
  static int messages = 0;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) { ++messages; });
  {
    LauncherEntryProgress progress(QDBusConnection::connectToBus("unix:path=/nonexistent/bw-bus", "bw-nobus"));
    EXPECT_FALSE(progress.onBus());
    progress.setPosition(40);
    progress.setState(State::Paused);
    progress.setNone();
    EXPECT_EQ(progress.position(), 40);
  }
  QDBusConnection::disconnectFromBus("bw-nobus");
  qInstallMessageHandler(previous);
  EXPECT_EQ(messages, 0);
}

}  // namespace

#include "launcher_entry_progress_test.moc"
