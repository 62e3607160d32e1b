// The installer of this build, made by the packaging script, installs the desktop program,
// which then starts and shows its main window against the devserver its deploy.ini names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "installer/system_paths.h"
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

// The build's bin folder as the packaging script sees it, pointed at `server`.
void makeBin(const fs::path& bin, const bwtest::DevServer& server) {
  fs::create_directories(bin);
  for (const char* f : {"install", "install-wizard", "bwpack", "bwsign", "uninstall", "blockwright", "blockwright-cli",
                        "selfpatch", "xldl.so", "VaDuvedu.so", "KoFunction.so", "blockwright.png"})
    if (fs::exists(kBin / f)) fs::create_symlink(kBin / f, bin / f);
  server.writeDeployIni(bin / "deploy.ini");
}

// Starts `program` in a process group of its own, in the private folders under `tmp`.
pid_t startIn(const fs::path& tmp, const fs::path& program, const std::vector<std::string>& args = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    const fs::path home = tmp / "home";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (tmp / "run").c_str(), 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);  // test machines run as root
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Watches another process until `done` holds or it ends (for as long as a browser engine may
// take to come up on a small machine); then ends its whole group. False when it ended first.
bool watch(pid_t pid, const std::function<bool()>& done) {
  bool exited = false, ok = false;
  int status = 0;
  for (int i = 0; i < 600 && !ok && !exited; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ok = done();
    exited = ::waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!exited) {
    ::kill(-pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  return ok;
}

struct Machine {
  bwtest::TempDir tmp;
  bwtest::TempDir serverRoot;
  bwtest::DevServer server{serverRoot.path()};
  fs::path home = tmp / "home";
  Machine() {
    fs::create_directories(home / "Desktop");
    fs::create_directories(tmp / "run");
    ::chmod((tmp / "run").c_str(), 0700);
    makeBin(tmp / "bin", server);
  }
};

// The packaged installer on a desktop: its window program comes out of the payload and
// opens the wizard.
TEST(PackagedInstaller, OpensTheWizardFromItsPayload) {
  Machine m;
  std::string out;
  ASSERT_EQ(
      runCommand("BW_SIGN_WITH_DEV_KEY=1 bash " PACKAGE_SCRIPT " " + quote(m.tmp / "bin") + " " + quote(m.tmp / "BlockwrightSetup"), out), 0)
      << out;
  pid_t pid = startIn(m.tmp.path(), m.tmp / "BlockwrightSetup");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(watch(pid, [] { return windowShown(576, 420); }));
  EXPECT_FALSE(fs::exists(m.home / ".local/opt/Blockwright"));  // nothing installed by opening it
}

// A second installer while one runs says so in the program's message box (385 x 175), and
// installs nothing.
TEST(PackagedInstaller, SecondInstallerSaysSoInABox) {
  Machine m;
  std::string out;
  ASSERT_EQ(
      runCommand("BW_SIGN_WITH_DEV_KEY=1 bash " PACKAGE_SCRIPT " " + quote(m.tmp / "bin") + " " + quote(m.tmp / "BlockwrightSetup"), out), 0)
      << out;
  const std::string lock =
      (m.tmp / "run").string() + "/我的世界Blockwright安装包-" + std::to_string(::getuid()) + ".lock";
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  pid_t pid = startIn(m.tmp.path(), m.tmp / "BlockwrightSetup");
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(watch(pid, [] { return windowShown(385, 175); }));
  ::close(fd);
  EXPECT_FALSE(fs::exists(m.home / ".local/opt/Blockwright"));
}

TEST(InstalledProgram, StartsAndShowsItsMainWindow) {
  if (!fs::exists(kBin / "blockwright")) GTEST_SKIP() << "this build has no desktop program";
  Machine m;
  const fs::path& home = m.home;
  std::string out;
  ASSERT_EQ(
      runCommand("BW_SIGN_WITH_DEV_KEY=1 bash " PACKAGE_SCRIPT " " + quote(m.tmp / "bin") + " " + quote(m.tmp / "BlockwrightSetup"), out), 0)
      << out;

  // A player who has chosen the download location before: the program opens on its main
  // window, not on the first-run dialog. The installer keeps this config.ini.
  bwtest::writeText(home / ".local/share/blockwright/config.ini", "[MAIN]\nDOWNDRIVE=" + home.string() + "\n");
  fs::create_directories(home / "Blockwright");  // choosing the location made its folder
  const std::string env = "env HOME=" + quote(home) + " XDG_DATA_HOME=" + quote(home / ".local/share") +
                          " XDG_CONFIG_HOME=" + quote(home / ".config") + " XDG_RUNTIME_DIR=" + quote(m.tmp / "run") +
                          " ";
  // As root the installer only installs where root alone can write, and /tmp is open to
  // everyone: a root run installs into a fresh folder of the build tree, or of /var/lib when
  // the build tree itself lies in an open folder.
  fs::path apps = home / "apps";
  std::string rootApps;
  if (::geteuid() == 0) {
    for (const fs::path& base : {kBin.parent_path(), fs::path("/var/lib")}) {
      if (!bw::installer::rootInstallRefusal(base).empty()) continue;
      rootApps = (base / "bw-installed-program-XXXXXX").string();
      ASSERT_NE(::mkdtemp(rootApps.data()), nullptr);
      ::chmod(rootApps.c_str(), 0755);
      break;
    }
    if (rootApps.empty()) GTEST_SKIP() << "no folder here that only root can write";
    apps = rootApps;
  }
  struct RemoveAfter {
    std::string dir;
    ~RemoveAfter() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  } removeAfter{rootApps};
  ASSERT_EQ(runCommand(env + quote(m.tmp / "BlockwrightSetup") + " --silent --dir " + quote(apps), out), 0) << out;
  const fs::path program = apps / "Blockwright/blockwright";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_TRUE(fs::exists(apps / "Blockwright/blockwright.png") || !fs::exists(kBin / "blockwright.png"));

  m.server.clearLog();
  pid_t pid = startIn(m.tmp.path(), program);
  ASSERT_GT(pid, 0);
  bool shown = false, asked = false;
  EXPECT_TRUE(watch(pid, [&] {
    shown = shown || windowShown(900, 650);
    asked = asked || !m.server.log().empty();
    return shown && asked;
  }));
  EXPECT_TRUE(shown) << "no main window";
  EXPECT_TRUE(asked) << "no request reached the devserver";
}

}  // namespace
