// blockwright: the desktop program. One copy per user session: a second start hands its link
// to the first and ends before any window or library is touched.
#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <cstdio>
#include <string>
#include <vector>

#include "core/common/util.h"
#include "gui/windows/desktop_app.h"
#include "platform/single_instance.h"

namespace {

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: blockwright [LINK]\n"
      "  or:  blockwright -- LINK\n"
      "\n"
      "Opens the Blockwright window: put together, keep, share and start Minecraft modpacks.\n"
      "One copy runs per session; a second start hands LINK to it and brings it to the front.\n"
      "LINK is a bwpk:// link, e.g. bwpk://share=CODE to import or start a shared pack.\n"
      "\n"
      "Options:\n"
      "  -h, --help       show this text and end\n"
      "  -v, --version    show the program version and end\n"
      "  --               what follows is a link, even if it starts with '-'\n"
      "\n"
      "Environment:\n"
      "  BLOCKWRIGHT_DEPLOY   another deploy.ini (server addresses) for this run\n"
      "  BLOCKWRIGHT_TRACE    1 writes the program's trace to standard error\n"
      "\n"
      "The terminal front end is blockwright-cli (see blockwright-cli --help).\n",
      out);
}

// The options of the command line before "--". Page scripts' automation switches are
// accepted (the program ends at once for them); anything else that looks like an option is
// a mistake, said before any window or lock is touched.
enum class Options { Run, Help, Version, Unknown };

Options readOptions(const std::vector<std::string>& args, std::string& unknown) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "-h" || a == "--help") return Options::Help;
    if (a == "-v" || a == "--version") return Options::Version;
    if (a.size() > 1 && a[0] == '-' && !bw::automationSwitchGiven({a})) {
      unknown = a;
      return Options::Unknown;
    }
  }
  return Options::Run;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string unknown;
  switch (readOptions(args, unknown)) {
    case Options::Help: printUsage(stdout); return 0;
    case Options::Version: {
      std::string v = bw::fileVersionText(bw::executablePath(), false);
      std::printf("blockwright %s\n", v.empty() ? "(unversioned)" : v.c_str());
      return 0;
    }
    case Options::Unknown:
      std::fprintf(stderr, "blockwright: unknown option '%s'\n\n", unknown.c_str());
      printUsage(stderr);
      return 2;
    case Options::Run: break;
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

  // The browser engine describes its graphics set-up and start parameters on every start:
  // of use when tracing a problem, noise in the player's terminal otherwise.
  if (!bw::traceEnabled()) QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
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
