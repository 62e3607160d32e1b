#pragma once
// A session bus of the test's own, so that nothing reaches the desktop the tests run on.
#include <QByteArray>
#include <QProcess>
#include <QString>

namespace bwtest {

// Starts `daemon` as a private session bus and answers its address ("" when it did not
// start or said nothing).
inline QString startPrivateBus(QProcess& daemon) {
  daemon.setProgram("dbus-daemon");
  daemon.setArguments({"--session", "--nofork", "--print-address=1"});
  daemon.start();
  if (!daemon.waitForStarted()) return {};
  QByteArray line;
  while (!line.contains('\n') && daemon.waitForReadyRead(30000)) line += daemon.readAllStandardOutput();
  return QString::fromUtf8(line).trimmed();
}

}  // namespace bwtest
