#pragma once
// Desktop notifications on Linux: the org.freedesktop.Notifications service that every common
// desktop (and most bare window managers with a notification daemon) offers on the session
// bus.
#include <QDBusConnection>
#include <QString>

#include "platform/desktop_notifier.h"

namespace bw {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

class FreedesktopNotifier : public DesktopNotifier {
 public:
  // Without a connected bus every call does nothing, quietly.
  explicit FreedesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus());

  // Sent without waiting for the answer: a missing or slow notification service must not
  // hold the window up.
  void notify(const std::string& summary, const std::string& body) override;
  bool onBus() const { return bus_.isConnected(); }

 private:
  QDBusConnection bus_;
};

}  // namespace bw
