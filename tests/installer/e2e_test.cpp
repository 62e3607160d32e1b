// The real programs end to end: bwpack makes installers of the build, `install` installs into
// a temporary home, upgrades, and `uninstall` takes everything away again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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
  fs::path home = tmp / "home";
  fs::path installDir = home / "apps/Blockwright";
  std::string env;

  void SetUp() override {
    fs::create_directories(home / "Desktop");
    fs::create_directories(tmp / "run");
    env = "env HOME=" + quote(home) + " XDG_DATA_HOME=" + quote(home / ".local/share") +
          " XDG_CONFIG_HOME=" + quote(home / ".config") + " XDG_RUNTIME_DIR=" + quote(tmp / "run") +
          " BW_FAKE_PROGRAM_MARKER=" + quote(tmp / "started") + " BW_REPORT_STUB_LOG=" + quote(tmp / "report.log") +
          " ";
    // The desktop program is stood in for by a program that records its start; the rest is
    // the build's own.
    fs::create_directories(tmp / "stage/app");
    fs::copy_file(FAKE_PROGRAM, tmp / "stage/app/blockwright");
    fs::copy_file(kBin / "blockwright-cli", tmp / "stage/app/blockwright-cli");
    fs::copy_file(kBin / "uninstall", tmp / "stage/app/uninstall");
    fs::copy_file(REPORT_STUB, tmp / "stage/app/VaDuvedu.so");
    bwtest::writeText(tmp / "stage/app/deploy.ini", "[Servers]\nReport=http://127.0.0.1:9\n");
    bwtest::writeText(tmp / "stage/appdata/config.ini", "[MAIN]\nDOWNDRIVE=\n");
    bwtest::writeText(tmp / "stage/appdata/login.ini", "[Login]\n");
  }

  int pack(const fs::path& out, const std::string& options = {}) {
    std::string output;
    int rc = runCommand(quote(kBin / "bwpack") + " --installer " + quote(kBin / "install") + " --stage " +
                            quote(tmp / "stage") + " --out " + quote(out) + " " + options,
                        output);
    EXPECT_EQ(rc, 0) << output;
    return rc;
  }
  int run(const std::string& command, std::string& output) { return runCommand(env + command, output); }
  std::vector<std::string> started() {
    std::vector<std::string> out;
    std::string text = bwtest::readText(tmp / "started"), cur;
    for (char c : text) {
      if (c == '\n')
        out.push_back(cur), cur.clear();
      else
        cur += c;
    }
    return out;
  }
  bool waitForStarts(std::size_t n) {
    for (int i = 0; i < 250 && started().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return started().size() == n;
  }
};

TEST_F(EndToEnd, InstallRunUpgradeUninstall) {
  std::string out;
  ASSERT_EQ(pack(tmp / "setup1"), 0);
  ASSERT_EQ(pack(tmp / "setup2", "--version " + newerVersion()), 0);

  // First install, silent, into a folder of the user's choice.
  ASSERT_EQ(run(quote(tmp / "setup1") + " --silent --dir " + quote(home / "apps"), out), 0) << out;
  std::string version = bw::fileVersionText(kBin / "blockwright-cli", false);
  ASSERT_EQ(runCommand(quote(installDir / "blockwright-cli") + " --version", out), 0);
  EXPECT_EQ(out, "blockwright-cli " + version + "\n");
  EXPECT_FALSE(fs::exists(tmp / "started"));  // no start flag in a plain installer
  bw::IniFile record(home / ".config/blockwright/install.ini");
  EXPECT_EQ(record.readString("Blockwright", "path"), installDir.string());
  EXPECT_EQ(record.readString("Blockwright", "version"), version);
  EXPECT_EQ(record.readString("Uninstall", "UninstallString"), (installDir / "uninstall").string());
  auto shortcut = home / "Desktop/我的世界Blockwright.desktop";
  ASSERT_TRUE(fs::exists(shortcut));
  EXPECT_NE(fs::status(shortcut).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_NE(bwtest::readText(shortcut).find("Exec=\"" + (installDir / "blockwright").string() + "\"\n"),
            std::string::npos);
  EXPECT_NE(bwtest::readText(home / ".local/share/applications/blockwright-bwpk.desktop")
                .find("MimeType=x-scheme-handler/bwpk;"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(home / ".local/share/applications/blockwright.desktop"));
  EXPECT_TRUE(fs::exists(home / ".local/share/applications/blockwright-uninstall.desktop"));
  EXPECT_NE(bwtest::readText(home / ".config/mimeapps.list").find("x-scheme-handler/bwpk=blockwright-bwpk.desktop"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(home / ".config/autostart"));
  bw::IniFile config(home / ".local/share/blockwright/config.ini");
  EXPECT_EQ(config.readString("UserConfig", "TempUserName").size(), 32u);
  EXPECT_EQ(bwtest::readText(installDir / "Install.log"),
            "config.ini\nlogin.ini\nVaDuvedu.so\nblockwright\nblockwright-cli\ndeploy.ini\nuninstall\n");

  // The same version again: nothing to install, the installed program is started.
  ASSERT_EQ(run(quote(tmp / "setup1"), out), 0) << out;
  ASSERT_TRUE(waitForStarts(1));

  // A newer package upgrades in place without asking, and starts the program.
  ASSERT_EQ(run(quote(tmp / "setup2"), out), 0) << out;
  ASSERT_EQ(runCommand(quote(installDir / "blockwright-cli") + " --version", out), 0);
  EXPECT_EQ(out, "blockwright-cli " + newerVersion() + "\n");
  ASSERT_TRUE(waitForStarts(2));
  EXPECT_EQ(started()[1], installDir.string());
  EXPECT_EQ(bw::IniFile(home / ".config/blockwright/install.ini").readString("Blockwright", "version"), newerVersion());
  // One install report, for the first install only.
  EXPECT_EQ(bwtest::readText(tmp / "report.log").find("install|105|"),
            bwtest::readText(tmp / "report.log").rfind("install|105|"));

  // A second installer while one runs only says so.
  {
    std::string lock = (tmp / "run").string() + "/我的世界Blockwright安装包-" + std::to_string(::getuid()) + ".lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(run(quote(tmp / "setup2") + " --silent", out), 1);
    EXPECT_NE(out.find("我的世界Blockwright安装包已经运行."), std::string::npos) << out;
    ::close(fd);
  }

  ASSERT_EQ(run(quote(installDir / "uninstall") + " --yes", out), 0) << out;
  std::vector<fs::path> left;
  for (const auto& e : fs::recursive_directory_iterator(home)) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{home / "Desktop"});
}

TEST_F(EndToEnd, DamagedInstallerChangesNothing) {
  std::string out;
  ASSERT_EQ(pack(tmp / "setup", "--data 't01:7|t03:1' --marker 2"), 0);
  std::string bytes = bwtest::readText(tmp / "setup");
  bytes[bytes.size() - 200] ^= 0x55;  // inside the compressed block
  bwtest::writeText(tmp / "broken", bytes);
  fs::permissions(tmp / "broken", fs::perms::owner_all);
  EXPECT_EQ(run(quote(tmp / "broken") + " --dir " + quote(home / "apps"), out), 1);
  EXPECT_NE(out.find("安装包已损坏"), std::string::npos) << out;
  std::vector<fs::path> left;
  for (const auto& e : fs::recursive_directory_iterator(home)) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{home / "Desktop"});
}

TEST(Package, MakePackageCarriesTheBuild) {
  bwtest::TempDir tmp;
  std::string out;
  ASSERT_EQ(
      runCommand(
          "bash " PACKAGE_SCRIPT " " + quote(kBin) + " " + quote(tmp / "BlockwrightSetup") + " --data 't01:1234'", out),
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

}  // namespace
