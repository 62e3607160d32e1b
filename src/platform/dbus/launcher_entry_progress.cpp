#include "platform/dbus/launcher_entry_progress.h"

#include <QDBusMessage>
#include <algorithm>

namespace bw {

LauncherEntryProgress::LauncherEntryProgress(QDBusConnection bus, QString appUri)
    : bus_(std::move(bus)), appUri_(std::move(appUri)) {
  // A bar left over from a run that ended abruptly goes away when this run starts.
  publish();
}

LauncherEntryProgress::~LauncherEntryProgress() {
  state_ = State::None;
  publish();
}

void LauncherEntryProgress::setPosition(int value) {
  position_ = std::clamp(value, 0, 100);
  if (state_ == State::None || state_ == State::Indeterminate) state_ = State::Normal;
  publish();
}

void LauncherEntryProgress::setState(State state) {
  state_ = state;
  publish();
}

void LauncherEntryProgress::publish() {
  if (!bus_.isConnected()) return;
  // The launcher entry knows a bar and an urgency mark, nothing in between: an indeterminate
  // state shows no bar rather than a wrong one, and an error asks for the user's attention.
  const bool visible = state_ == State::Normal || state_ == State::Paused || state_ == State::Error;
  QVariantMap properties;
  properties.insert("progress-visible", visible);
  if (visible) properties.insert("progress", position_ / 100.0);
  properties.insert("urgent", state_ == State::Error);
  if (sent_ && properties == shown_) return;
  QDBusMessage signal = QDBusMessage::createSignal(kLauncherEntryPath, kLauncherEntryInterface, "Update");
  signal << appUri_ << properties;
  if (bus_.send(signal)) {
    shown_ = properties;
    sent_ = true;
  }
}

}  // namespace bw
