// The installer of this build, made by the packaging script, installs the desktop program,
// which then starts and shows its main window against the devserver its deploy.ini names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "installer_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using bwtest::runCommand;

const fs::path kBin = BW_BIN_DIR;

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// A top-level window of the display, shown, of the given size: the X server's own view,
// since the program is another process.
bool windowShown(int width, int height) {
  std::string tree;
  if (runCommand("xwininfo -root -children", tree) != 0) return false;
  const std::regex line("(0x[0-9a-f]+) .*\\s" + std::to_string(width) + "x" + std::to_string(height) + "\\+");
  for (std::sregex_iterator it(tree.begin(), tree.end(), line), end; it != end; ++it) {
    std::string info;
    if (runCommand("xwininfo -id " + (*it)[1].str(), info) == 0 && info.find("IsViewable") != std::string::npos)
      return true;
  }
  return false;
}

TEST(InstalledProgram, StartsAndShowsItsMainWindow) {
  if (!fs::exists(kBin / "blockwright")) GTEST_SKIP() << "this build has no desktop program";
  bwtest::TempDir tmp;
  bwtest::TempDir serverRoot;
  bwtest::DevServer server(serverRoot.path());
  const fs::path home = tmp / "home";
  const fs::path bin = tmp / "bin";
  fs::create_directories(home / "Desktop");
  fs::create_directories(tmp / "run");
  ::chmod((tmp / "run").c_str(), 0700);
  // The build's bin folder as the packaging script sees it, pointed at this test's devserver.
  fs::create_directories(bin);
  for (const char* f : {"install", "bwpack", "uninstall", "blockwright", "blockwright-cli", "selfpatch", "xldl.so",
                        "VaDuvedu.so", "KoFunction.so", "blockwright.png"})
    if (fs::exists(kBin / f)) fs::create_symlink(kBin / f, bin / f);
  server.writeDeployIni(bin / "deploy.ini");
  std::string out;
  ASSERT_EQ(runCommand("bash " PACKAGE_SCRIPT " " + quote(bin) + " " + quote(tmp / "BlockwrightSetup"), out), 0) << out;

  // A player who has chosen the download location before: the program opens on its main
  // window, not on the first-run dialog. The installer keeps this config.ini.
  bwtest::writeText(home / ".local/share/blockwright/config.ini", "[MAIN]\nDOWNDRIVE=" + home.string() + "\n");
  const std::string env = "env HOME=" + quote(home) + " XDG_DATA_HOME=" + quote(home / ".local/share") +
                          " XDG_CONFIG_HOME=" + quote(home / ".config") + " XDG_RUNTIME_DIR=" + quote(tmp / "run") +
                          " ";
  ASSERT_EQ(runCommand(env + quote(tmp / "BlockwrightSetup") + " --silent --dir " + quote(home / "apps"), out), 0)
      << out;
  const fs::path program = home / "apps/Blockwright/blockwright";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_TRUE(fs::exists(home / "apps/Blockwright/blockwright.png") || !fs::exists(kBin / "blockwright.png"));

  server.clearLog();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // The program is another process: its window and its requests are watched from outside,
  // for as long as a browser engine may take to come up on a small machine.
  bool shown = false, asked = false;
  int status = 0;
  bool exited = false;
  for (int i = 0; i < 600 && !(shown && asked) && !exited; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shown = shown || windowShown(900, 650);
    asked = asked || !server.log().empty();
    exited = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!exited) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_FALSE(exited) << "the program ended by itself, status " << status;
  EXPECT_TRUE(shown) << "no main window";
  EXPECT_TRUE(asked) << "no request reached the devserver";
}

}  // namespace
