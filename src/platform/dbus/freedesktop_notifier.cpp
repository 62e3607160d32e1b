#include "platform/dbus/freedesktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace bw {

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

void FreedesktopNotifier::notify(const std::string& summary, const std::string& body) {
  if (!bus_.isConnected()) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath, kNotificationsInterface, "Notify");
  QVariantMap hints;
  // Lets the desktop show the program's name and icon and group its messages.
  hints.insert("desktop-entry", QStringLiteral("blockwright"));
  // The body is shown as markup by some servers: the pack's name is the player's text.
  QString text = QString::fromStdString(body).toHtmlEscaped();
  call << QStringLiteral("我的世界Blockwright") << 0u << QStringLiteral("blockwright")
       << QString::fromStdString(summary) << text << QStringList() << hints << -1;
  bus_.asyncCall(call);
}

}  // namespace bw
