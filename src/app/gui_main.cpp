// blockwright: the desktop program. One copy per user session: a second start hands its link
// to the first and ends before any window or library is touched.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <string>
#include <vector>

#include "core/common/util.h"
#include "gui/windows/desktop_app.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--version" || args[0] == "-v")) {
    std::string v = bw::fileVersionText(bw::executablePath(), false);
    std::printf("blockwright %s\n", v.empty() ? "(unversioned)" : v.c_str());
    return 0;
  }
  // The link handler passes "-- %u", so a link that looks like an option stays a link.
  const std::string link = bw::startArgument(args);

  // Before anything else: a second start only hands over its link and waits until the first
  // copy has handled it.
  bool refused = false;
  std::unique_ptr<bw::SingleInstance> instance =
      bw::claimOrHandOff(link, bw::runtimeFolder(), bw::kInstanceName, &refused);
  if (!instance) return refused ? 1 : 0;
  // Page scripts reach this program without a registration, so the switches that would
  // write or remove one leave nothing to do.
  if (bw::automationSwitchGiven(args)) return 0;

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("我的世界Blockwright"));
  // The launcher entry's progress and the bwpk:// handler find the program by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("blockwright"));
  QApplication::setQuitOnLastWindowClosed(false);

  int result = 0;
  {
    bw::gui::DesktopApp desktop(std::move(instance));
    // No download location chosen in the first-run dialog: the program ends without a loop.
    if (desktop.start(link)) result = QApplication::exec();
  }
  return result;
}
