// The real programs end to end: the packaging script makes installers of the build, `install`
// installs into a temporary home, upgrades, and `uninstall` takes everything away again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/common/ini_file.h"
#include "core/common/util.h"
#include "installer/payload.h"
#include "installer_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using bwtest::runCommand;

const fs::path kBin = BW_BIN_DIR;

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The build's version with the last number raised: a newer release of the same build.
std::string newerVersion() {
  std::string v = bw::fileVersionText(kBin / "blockwright-cli", false);
  auto dot = v.rfind('.');
  return v.substr(0, dot + 1) + std::to_string(std::stoi(v.substr(dot + 1)) + 1);
}

struct EndToEnd : ::testing::Test {
  bwtest::TempDir tmp;
  bwtest::TempDir serverRoot;
  bwtest::DevServer server{serverRoot.path()};
  fs::path home = tmp / "home";
  fs::path installDir = home / "apps/Blockwright";
  fs::path bin = tmp / "bin";
  std::string env;

  void SetUp() override {
    fs::create_directories(home / "Desktop");
    fs::create_directories(tmp / "run");
    // No display: these are the terminal's and the silent modes' runs.
    env = "env HOME=" + quote(home) + " XDG_DATA_HOME=" + quote(home / ".local/share") +
          " XDG_CONFIG_HOME=" + quote(home / ".config") + " XDG_RUNTIME_DIR=" + quote(tmp / "run") +
          " BW_FAKE_PROGRAM_MARKER=" + quote(tmp / "started") + " DISPLAY= WAYLAND_DISPLAY= ";
    // The build's bin folder as the packaging script sees it, reporting to this test's
    // devserver; the desktop program is stood in for by a program that records its start.
    fs::create_directories(bin);
    for (const char* f : {"install", "bwpack", "bwsign", "uninstall", "blockwright-cli", "selfpatch", "xldl.so",
                          "VaDuvedu.so", "KoFunction.so"})
      fs::create_symlink(kBin / f, bin / f);
    fs::copy_file(FAKE_PROGRAM, bin / "blockwright");
    server.writeDeployIni(bin / "deploy.ini");
    ::chmod((tmp / "run").c_str(), 0700);  // a runtime folder is the user's alone
    // The installer refuses a root install into a folder others can write and never starts
    // the program as root: as root, the user's own install runs as an ordinary user.
    if (::geteuid() == 0) {
      giveToUser(tmp.path());
      env = "setpriv --reuid=" + std::to_string(kUser) + " --regid=" + std::to_string(kUser) + " --clear-groups " + env;
    }
  }

  // The user the installer runs as, and handing files the test made as root to that user.
  static constexpr uid_t kUser = 65534;
  uid_t installerUid() const { return ::geteuid() == 0 ? kUser : ::getuid(); }
  void giveToUser(const fs::path& p) {
    if (::geteuid() != 0) return;
    ASSERT_EQ(::lchown(p.c_str(), kUser, kUser), 0) << p;
    if (fs::is_directory(fs::symlink_status(p))) {
      for (const auto& e : fs::recursive_directory_iterator(p)) ASSERT_EQ(::lchown(e.path().c_str(), kUser, kUser), 0);
    }
  }

  // What `make package` runs, over the bin folder above.
  void package(const fs::path& out, const std::string& options = {}) {
    std::string output;
    ASSERT_EQ(
        runCommand("BW_SIGN_WITH_DEV_KEY=1 bash " PACKAGE_SCRIPT " " + quote(bin) + " " + quote(out) + " " + options,
                   output),
        0)
        << output;
    EXPECT_EQ(output.find("not built"), std::string::npos) << output;
  }
  int run(const std::string& command, std::string& output) { return runCommand(env + command, output); }
  std::vector<std::string> started() { return bwtest::readLines(tmp / "started"); }
  bool waitForStarts(std::size_t n) {
    return bwtest::waitFor([&] { return started().size() >= n; }) && started().size() == n;
  }
  std::vector<fs::path> leftInHome() {
    std::vector<fs::path> left;
    for (const auto& e : fs::recursive_directory_iterator(home)) left.push_back(e.path());
    return left;
  }
};

TEST_F(EndToEnd, InstallRunUpgradeUninstall) {
  std::string out;
  ASSERT_NO_FATAL_FAILURE(package(tmp / "setup1", "--data 't01:0042|t03:1'"));
  ASSERT_NO_FATAL_FAILURE(package(tmp / "setup2", "--version " + newerVersion()));

  // First install, silent, into a folder of the user's choice, started at log-on; the
  // installer asks for the program to be started afterwards.
  ASSERT_EQ(run(quote(tmp / "setup1") + " --silent --autostart --dir " + quote(home / "apps"), out), 0) << out;
  std::string version = bw::fileVersionText(kBin / "blockwright-cli", false);
  ASSERT_EQ(runCommand(quote(installDir / "blockwright-cli") + " --version", out), 0);
  EXPECT_EQ(out, "blockwright-cli " + version + "\n");
  ASSERT_TRUE(waitForStarts(1));
  EXPECT_EQ(started()[0], installDir.string());
  bw::IniFile record(home / ".config/blockwright/install.ini");
  EXPECT_EQ(record.readString("Blockwright", "path"), installDir.string());
  EXPECT_EQ(record.readString("Blockwright", "version"), version);
  EXPECT_EQ(record.readString("Uninstall", "UninstallString"), (installDir / "uninstall").string());
  auto shortcut = home / "Desktop/我的世界Blockwright.desktop";
  ASSERT_TRUE(fs::exists(shortcut));
  EXPECT_NE(fs::status(shortcut).permissions() & fs::perms::owner_exec, fs::perms::none);
  const std::string exec = "Exec=\"" + (installDir / "blockwright").string() + "\"\n";
  EXPECT_NE(bwtest::readText(shortcut).find(exec), std::string::npos);
  EXPECT_NE(bwtest::readText(home / ".local/share/applications/blockwright-bwpk.desktop")
                .find("MimeType=x-scheme-handler/bwpk;"),
            std::string::npos);
  EXPECT_NE(
      bwtest::readText(home / ".local/share/applications/blockwright.desktop").find("Name=启动我的世界Blockwright\n"),
      std::string::npos);
  EXPECT_TRUE(fs::exists(home / ".local/share/applications/blockwright-uninstall.desktop"));
  EXPECT_NE(bwtest::readText(home / ".config/mimeapps.list").find("x-scheme-handler/bwpk=blockwright-bwpk.desktop"),
            std::string::npos);
  EXPECT_NE(bwtest::readText(home / ".config/autostart/blockwright.desktop").find(exec), std::string::npos);
  bw::IniFile config(home / ".local/share/blockwright/config.ini");
  std::string user = config.readString("UserConfig", "TempUserName");
  EXPECT_EQ(user.size(), 32u);
  EXPECT_EQ(config.readString("Area", "AreaID"), "0042");
  EXPECT_EQ(bwtest::readText(installDir / "Install.log"),
            "config.ini\nlogin.ini\nKoFunction.so\nVaDuvedu.so\nblockwright\nblockwright-cli\ndeploy.ini\nselfpatch\n"
            "uninstall\nxldl.so\n");

  // The same version again: nothing to install, the installed program is started.
  ASSERT_EQ(run(quote(tmp / "setup1"), out), 0) << out;
  ASSERT_TRUE(waitForStarts(2));

  // A newer package upgrades in place without asking, and starts the program.
  ASSERT_EQ(run(quote(tmp / "setup2"), out), 0) << out;
  ASSERT_EQ(runCommand(quote(installDir / "blockwright-cli") + " --version", out), 0);
  EXPECT_EQ(out, "blockwright-cli " + newerVersion() + "\n");
  ASSERT_TRUE(waitForStarts(3));
  EXPECT_EQ(started()[2], installDir.string());
  EXPECT_EQ(bw::IniFile(home / ".config/blockwright/install.ini").readString("Blockwright", "version"), newerVersion());
  // One install report, for the first install only, carrying its user and channel.
  auto reports = bwtest::installReports(server);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["user"], user);
  EXPECT_EQ(reports[0]["channel"], 42);
  EXPECT_EQ(reports[0]["version"], version);

  // A second installer while one runs only says so.
  {
    std::string lock =
        (tmp / "run").string() + "/我的世界Blockwright安装包-" + std::to_string(installerUid()) + ".lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    giveToUser(lock);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(run(quote(tmp / "setup2") + " --silent", out), 1);
    EXPECT_NE(out.find("我的世界Blockwright安装包已经运行."), std::string::npos) << out;
    ::close(fd);
  }

  ASSERT_EQ(run(quote(installDir / "uninstall") + " --yes", out), 0) << out;
  EXPECT_EQ(leftInHome(), std::vector<fs::path>{home / "Desktop"});
  // Nothing left to remove says so. The ordinary user runs a copy: the build folder may lie
  // where only root can enter (a checkout in root's home).
  fs::copy_file(kBin / "uninstall", tmp / "uninstall-again");
  giveToUser(tmp / "uninstall-again");
  EXPECT_EQ(run(quote(tmp / "uninstall-again") + " --yes", out), 1) << out;
  EXPECT_NE(out.find("未安装"), std::string::npos) << out;
}

// With a display the window program carried in the payload takes over; it runs from a
// private folder that goes away with it. One that cannot start (no Qt on the machine: the
// loader's status 127) leaves the terminal mode in charge.
TEST_F(EndToEnd, WithADisplayTheWizardFromThePayloadTakesOver) {
  std::string out;
  for (int status : {7, 127}) {
    SCOPED_TRACE(status);
    fs::remove(bin / "install-wizard");
    bwtest::writeText(bin / "install-wizard",
                      "#!/bin/sh\necho \"$0 $@\" > \"$BW_WIZARD_ARGS\"\nexit " + std::to_string(status) + "\n");
    ASSERT_NO_FATAL_FAILURE(package(tmp / "setup"));
    const std::string display = "DISPLAY=:55 BW_WIZARD_ARGS=" + quote(tmp / "args") + " ";
    EXPECT_EQ(run(display + quote(tmp / "setup"), out), status == 7 ? 7 : 2) << out;
    auto args = bwtest::readLines(tmp / "args");
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0].substr(0, (tmp / "run/blockwright-setup-").string().size()),
              (tmp / "run/blockwright-setup-").string());
    EXPECT_NE(args[0].find("/install-wizard --installer " + (tmp / "setup").string()), std::string::npos) << args[0];
    if (status == 127) {
      EXPECT_NE(out.find("--silent"), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists(args[0].substr(0, args[0].find("/install-wizard"))));
    EXPECT_EQ(leftInHome(), std::vector<fs::path>{home / "Desktop"});
  }
}

TEST_F(EndToEnd, DamagedInstallerChangesNothing) {
  std::string out;
  ASSERT_NO_FATAL_FAILURE(package(tmp / "setup", "--data 't01:7|t03:1' --marker 2"));
  std::string bytes = bwtest::readText(tmp / "setup");
  bytes[bytes.size() - 200] ^= 0x55;  // inside the compressed block
  bwtest::writeText(tmp / "broken", bytes);
  fs::permissions(tmp / "broken", fs::perms::owner_all);
  giveToUser(tmp / "broken");
  EXPECT_EQ(run(quote(tmp / "broken") + " --dir " + quote(home / "apps"), out), 1);
  EXPECT_NE(out.find("安装包已损坏"), std::string::npos) << out;
  EXPECT_EQ(leftInHome(), std::vector<fs::path>{home / "Desktop"});
  EXPECT_TRUE(bwtest::installReports(server, 0).empty());
}

TEST(Package, MakePackageCarriesTheBuild) {
  bwtest::TempDir tmp;
  std::string out;
  ASSERT_EQ(runCommand("BW_SIGN_WITH_DEV_KEY=1 bash " PACKAGE_SCRIPT " " + quote(kBin) + " " +
                           quote(tmp / "BlockwrightSetup") + " --data 't01:1234'",
                       out),
            0)
      << out;
  auto tail = bw::installer::readTail(tmp / "BlockwrightSetup");
  EXPECT_EQ(tail.info.channel, "1234");
  auto payload = bw::installer::readPayload(tmp / "BlockwrightSetup", tail.sectionLength);
  ASSERT_TRUE(payload.ok()) << payload.error;
  std::vector<std::string> names;
  for (const auto& e : payload.payload.entries) names.push_back((e.appData ? "appdata:" : "") + e.name);
  for (const char* want : {"appdata:config.ini", "appdata:login.ini", "blockwright-cli", "uninstall", "deploy.ini"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

// Without a key nothing is written: not an unsigned installer beside an older signature,
// not even the output folder.
TEST(Package, WithoutAKeyNothingIsWritten) {
  bwtest::TempDir tmp;
  bwtest::writeText(tmp / "BlockwrightSetup", "the previous installer");
  bwtest::writeText(tmp / "BlockwrightSetup.sig", "its signature");
  const std::string noKey =
      "env -u BW_SIGNING_KEY -u BW_SIGN_WITH_DEV_KEY bash " PACKAGE_SCRIPT " " + quote(kBin) + " ";
  std::string out;
  EXPECT_NE(runCommand(noKey + quote(tmp / "BlockwrightSetup"), out), 0) << out;
  // A build that trusts the development key is refused for that first; either way the
  // message says which key is missing.
  EXPECT_TRUE(out.find("no signing key") != std::string::npos ||
              out.find("trusts the development key") != std::string::npos)
      << out;
  EXPECT_EQ(bwtest::readText(tmp / "BlockwrightSetup"), "the previous installer");
  EXPECT_EQ(bwtest::readText(tmp / "BlockwrightSetup.sig"), "its signature");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
  EXPECT_NE(runCommand(noKey + quote(tmp / "new/BlockwrightSetup"), out), 0) << out;
  EXPECT_FALSE(fs::exists(tmp / "new"));
}

// A list file decides what goes in, in which order and to which base; the files' dates
// travel as DOS date-times.
TEST(Package, ListFileDecidesOrderAndBase) {
  bwtest::TempDir tmp;
  bwtest::writeText(tmp / "stage/app/bin/tool", "tool");
  bwtest::writeText(tmp / "stage/app/unlisted", "left out");
  bwtest::writeText(tmp / "stage/appdata/login.ini", "[Login]\n");
  std::filesystem::last_write_time(tmp / "stage/app/bin/tool",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  bwtest::writeText(tmp / "list", "# what ships\nbin/tool|app\r\nlogin.ini|appdata\n");
  std::string out;
  const std::string bwpack = quote(kBin / "bwpack") + " --installer " + quote(kBin / "install") + " --stage " +
                             quote(tmp / "stage") + " --out " + quote(tmp / "setup");
  ASSERT_EQ(runCommand(bwpack + " --list " + quote(tmp / "list") + " --marker 2", out), 0) << out;
  auto tail = bw::installer::readTail(tmp / "setup");
  EXPECT_EQ(tail.info.marker, "ROROVURA:2");
  auto payload = bw::installer::readPayload(tmp / "setup", tail.sectionLength);
  ASSERT_TRUE(payload.ok()) << payload.error;
  const auto& e = payload.payload.entries;
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].name, "bin/tool");
  EXPECT_FALSE(e[0].appData);
  EXPECT_EQ(e[1].name, "login.ini");
  EXPECT_TRUE(e[1].appData);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "stage/app/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(e[0].dosDateTime, bw::installer::timeToDosDateTime(st.st_mtime));

  // Refused: a listed file that is not there, information data over 1024 bytes.
  bwtest::writeText(tmp / "list", "bin/missing|app\n");
  EXPECT_EQ(runCommand(bwpack + " --list " + quote(tmp / "list"), out), 1) << out;
  EXPECT_EQ(runCommand(bwpack + " --data " + std::string(1025, 'x'), out), 1) << out;
}

}  // namespace
