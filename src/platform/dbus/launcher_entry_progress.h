#pragma once
// Taskbar progress on Linux desktops: the launcher-entry signal that docks and task managers
// (KDE Plasma, the GNOME docks) draw as a bar over the program's icon. The signal names the
// program by its desktop file, the one the installer writes.
#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include "platform/taskbar_progress.h"

namespace bw {

inline constexpr const char* kLauncherEntryAppUri = "application://blockwright.desktop";
inline constexpr const char* kLauncherEntryInterface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* kLauncherEntryPath = "/app/blockwright/LauncherEntry";

class LauncherEntryProgress : public TaskbarProgress {
 public:
  // Without a connected bus (no session bus, as on a plain terminal login) every call does
  // nothing, quietly.
  explicit LauncherEntryProgress(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QString appUri = kLauncherEntryAppUri);
  // Leaves no bar behind on the dock.
  ~LauncherEntryProgress() override;
  LauncherEntryProgress(const LauncherEntryProgress&) = delete;
  LauncherEntryProgress& operator=(const LauncherEntryProgress&) = delete;

  void setPosition(int value) override;
  void setState(State state) override;

  int position() const { return position_; }
  State state() const { return state_; }
  bool onBus() const { return bus_.isConnected(); }

 private:
  // Sends what the dock should show now, unless it shows exactly that already.
  void publish();

  QDBusConnection bus_;
  QString appUri_;
  int position_ = 10;
  State state_ = State::None;
  QVariantMap shown_;
  bool sent_ = false;
};

}  // namespace bw
