// The installer's decisions: up to date or upgrade, the folder a user types, the per-user
// settings and the install report, processes, the whole sequence in-process.
#include "installer/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "core/common/fs_util.h"
#include "core/common/ini_file.h"
#include "installer/processes.h"
#include "installer/registration.h"
#include "installer_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace bw::installer;
namespace fs = std::filesystem;

using bwtest::pathsUnder;
using bwtest::readLines;
using bwtest::waitFor;

TEST(CheckInstalled, ComparesPaddedVersions) {
  struct Case {
    const char* installed;
    const char* installer;
    bool upToDate;
    bool upgrading;
  };
  const Case cases[] = {
      {"2.0.722.0", "2.0.723.0", false, true},
      {"2.0.723.0", "2.0.723.0", true, false},
      {"2.0.723.0", "2.0.722.0", true, false},
      {"2.0.99.0", "2.0.100.0", false, true},  // padded, "099" sorts before "100"
  };
  for (const auto& c : cases) {
    bwtest::TempDir tmp;
    InstallerState s;
    s.paths = pathsUnder(tmp.path());
    s.installerPath = tmp / "setup";
    bwtest::copyWithVersion(FAKE_PROGRAM, s.installerPath, c.installer);
    bwtest::copyWithVersion(FAKE_PROGRAM, tmp / "inst/blockwright", c.installed);
    bw::IniFile(s.paths.installRecord()).writeString("Blockwright", "path", (tmp / "inst").string());
    EXPECT_EQ(checkInstalled(s), c.upToDate) << c.installed << " vs " << c.installer;
    EXPECT_EQ(s.upgrading, c.upgrading) << c.installed << " vs " << c.installer;
    // The old folder is remembered only when upgrading; both versions are filled in either way, so
    // a downgrade still reports them.
    EXPECT_EQ(s.oldInstallDir, c.upgrading ? tmp / "inst" : fs::path());
    EXPECT_EQ(s.oldVersion, c.installed);
    EXPECT_EQ(s.newVersion, c.installer);
  }
}

// First there is no install record at all, then a record naming a folder with no program in it;
// both must count as a fresh install, without upgrading.
TEST(CheckInstalled, NoRecordOrNoProgramMeansFreshInstall) {
  bwtest::TempDir tmp;
  InstallerState s;
  s.paths = pathsUnder(tmp.path());
  s.installerPath = FAKE_PROGRAM;
  EXPECT_FALSE(checkInstalled(s));
  bw::IniFile(s.paths.installRecord()).writeString("Blockwright", "path", (tmp / "gone").string());
  EXPECT_FALSE(checkInstalled(s));
  EXPECT_FALSE(s.upgrading);
}

TEST(CheckInstalled, UpToDateStartsTheInstalledProgram) {
  bwtest::TempDir tmp;
  bwtest::ScopedEnv marker("BW_FAKE_PROGRAM_MARKER", (tmp / "started").string());
  InstallerState s;
  s.paths = pathsUnder(tmp.path());
  s.installerPath = FAKE_PROGRAM;
  bwtest::copyWithVersion(FAKE_PROGRAM, tmp / "inst/blockwright", "9.0.0.0");
  bw::IniFile(s.paths.installRecord()).writeString("Blockwright", "path", (tmp / "inst").string());
  EXPECT_TRUE(runIfUpToDate(s));
  // The file appears before its line is written; wait for the line.
  ASSERT_TRUE(waitFor([&] { return !readLines(tmp / "started").empty(); }));
  // The marker's one line must be the installation folder, so the copy that ran is the installed
  // one, not the installer itself.
  EXPECT_EQ(readLines(tmp / "started"), std::vector<std::string>{(tmp / "inst").string()});
}

// The program folder is appended unless the typed path already ends in it, matched without regard
// to case and kept as typed; a trailing slash is dropped. Empty, relative, multi-line and
// uncreatable paths are refused.
TEST(CustomInstallDir, AppendsTheProgramFolderOnce) {
  bwtest::TempDir tmp;
  struct Case {
    std::string typed;
    std::string folder;  // empty: refused
  };
  const Case cases[] = {
      {(tmp / "Games").string() + "/", (tmp / "Games/Blockwright").string()},
      {(tmp / "games/blockwright").string(), (tmp / "games/blockwright").string()},
      {(tmp / "Mixed/BLOCKWRIGHT/").string(), (tmp / "Mixed/BLOCKWRIGHT").string()},
      {"", ""},
      {"relative/folder", ""},
      {(tmp / "a\nF /etc/passwd").string(), ""},  // would forge a line of the uninstaller's list
      {"/proc/no-such/place", ""},
  };
  for (const auto& c : cases) {
    bw::ScriptedPrompt prompt;
    auto dir = customInstallDir(c.typed, prompt);
    // A refusal returns nothing and shows exactly one message, the path error. An accepted folder
    // is created on the spot and shows nothing.
    if (c.folder.empty()) {
      EXPECT_FALSE(dir) << c.typed;
      ASSERT_EQ(prompt.texts(), std::vector<std::string>{"安装路径错误，请选择！"}) << c.typed;
    } else {
      ASSERT_TRUE(dir) << c.typed;
      EXPECT_EQ(dir->string(), c.folder);
      EXPECT_TRUE(fs::is_directory(*dir));
      EXPECT_TRUE(prompt.shown().empty());
    }
  }
}

TEST(UserConfig, NewTempUserNameIsLowerHexMd5) {
  std::string a = newTempUserName(), b = newTempUserName();
  // Thirty-two lowercase hex digits; two calls in a row must differ, so the name is not derived
  // only from fixed inputs.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);
}

TEST(UserConfig, ReportChannelFallsBackTo1000) {
  // Decimal text is parsed with leading zeros dropped ("0042" gives 42). Empty text, any
  // non-digit, or a value past the int range such as 99999999999 all fall back to 1000.
  EXPECT_EQ(reportChannel("0042"), 42);
  EXPECT_EQ(reportChannel(""), 1000);
  EXPECT_EQ(reportChannel("12ab"), 1000);
  EXPECT_EQ(reportChannel("99999999999"), 1000);
}

// The build's report library in an installation, reporting to the real devserver.
struct ReportFixture : ::testing::Test {
  bwtest::TempDir tmp;
  bwtest::TempDir serverRoot;
  bwtest::DevServer server{serverRoot.path()};
  InstallerState s;
  void SetUp() override {
    s.paths = pathsUnder(tmp.path());
    s.installDir = tmp / "inst";
    fs::create_directories(s.installDir);
    fs::copy_file(fs::path(BW_BIN_DIR) / "VaDuvedu.so", s.installDir / "VaDuvedu.so");
    bwtest::copyWithVersion(FAKE_PROGRAM, s.installDir / "blockwright", "2.0.723.0");
    server.writeDeployIni(s.installDir / "deploy.ini");
  }
  // The per-user settings file that writeUserConfig fills, read back fresh on each call.
  bw::IniFile config() { return bw::IniFile(s.paths.dataDir / "config.ini"); }
};

TEST_F(ReportFixture, FirstInstallWritesTheUserAndReportsOnce) {
  s.tailInfo.channel = "0042";
  bool reported = false;
  // No saved user yet: a name is made, the channel is stored as AreaID, and exactly one report
  // goes out.
  EXPECT_TRUE(writeUserConfig(s, reported));
  EXPECT_TRUE(reported);
  auto c = config();
  EXPECT_TRUE(std::regex_match(c.readString("UserConfig", "TempUserName"), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(c.readString("Area", "AreaID"), "0042");
  EXPECT_EQ(c.readString("area", "up"), "0");
  auto reports = bwtest::installReports(server);
  ASSERT_EQ(reports.size(), 1u);
  // The reported channel is the parsed number 42, not the text "0042"; the version is the
  // installed program's own.
  EXPECT_EQ(reports[0], (nlohmann::json{{"service", "KO_USERIFSV"},
                                        {"product", 105},
                                        {"user", c.readString("UserConfig", "TempUserName")},
                                        {"channel", 42},
                                        {"reserved", 0},
                                        {"version", "2.0.723.0"}}));
}

TEST_F(ReportFixture, ReinstallKeepsTheUserAndSendsNothing) {
  bwtest::writeText(s.paths.dataDir / "config.ini", "[UserConfig]\nTempUserName=someone\n[Area]\nAreaID=5\n");
  s.tailInfo.channel = "0042";
  bool reported = true;
  // An existing TempUserName means a reinstall: false is returned, reported is cleared even though
  // it came in true, and the file is left byte for byte as it was.
  EXPECT_FALSE(writeUserConfig(s, reported));
  EXPECT_FALSE(reported);
  EXPECT_EQ(bwtest::readText(s.paths.dataDir / "config.ini"), "[UserConfig]\nTempUserName=someone\n[Area]\nAreaID=5\n");
  // A name that cannot be saved is not reported either: the next install would count again.
  fs::remove(s.paths.dataDir / "config.ini");
  // A folder where config.ini belongs makes saving fail, which must also suppress the report.
  fs::create_directories(s.paths.dataDir / "config.ini");
  EXPECT_FALSE(writeUserConfig(s, reported));
  EXPECT_FALSE(reported);
  EXPECT_TRUE(bwtest::installReports(server, 0).empty());
}

// With no channel given, the AreaID already saved (321) is used and written back into the state.
// With neither a channel nor a saved file, the channel falls back to 1000.
TEST_F(ReportFixture, ChannelComesFromAreaIdOrIs1000) {
  bwtest::writeText(s.paths.dataDir / "config.ini", "[Area]\nAreaID=321\n");
  bool reported = false;
  writeUserConfig(s, reported);
  EXPECT_EQ(s.tailInfo.channel, "321");
  fs::remove(s.paths.dataDir / "config.ini");
  s.tailInfo.channel.clear();
  writeUserConfig(s, reported);
  auto reports = bwtest::installReports(server, 2);
  // The reports arrive in call order, one for each first install.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["channel"], 321);
  EXPECT_EQ(reports[1]["channel"], 1000);
}

TEST_F(ReportFixture, MissingIncompleteOrRefusedLibrarySendsNothing) {
  // NoLibrary covers both a folder without the library and a file there that does not load as one.
  EXPECT_EQ(reportInstall(tmp / "elsewhere", "u", "1"), ReportOutcome::NoLibrary);
  fs::copy_file(FAKE_PROGRAM, tmp / "VaDuvedu.so");  // loads as nothing useful
  EXPECT_EQ(reportInstall(tmp.path(), "u", "1"), ReportOutcome::NoLibrary);
  fs::create_directories(tmp / "other");
  fs::copy_file(fs::path(BW_BIN_DIR) / "KoFunction.so", tmp / "other/VaDuvedu.so");  // a library without KOR_*
  // Incomplete means the library loaded but lacks the KOR_* entry points; none of these first
  // three cases sends anything.
  EXPECT_EQ(reportInstall(tmp / "other", "u", "1"), ReportOutcome::Incomplete);
  EXPECT_TRUE(bwtest::installReports(server, 0).empty());
  server.setFault("report", {{"status", 500}});
  // A server error on the report endpoint is told apart from a missing library as Failed.
  EXPECT_EQ(reportInstall(s.installDir, "u", "1"), ReportOutcome::Failed);
}

TEST(Processes, FindsAndEndsAProgramByPathOrName) {
  bwtest::TempDir tmp;
  // The copy is named after this process id, so no other running program shares its name.
  std::string name = "bwsleep-" + std::to_string(::getpid());
  fs::copy_file("/bin/sleep", tmp / name);
  std::string error;
  ASSERT_TRUE(startDetached(tmp / name, {"60"}, {}, error)) << error;
  EXPECT_TRUE(waitFor([&] { return isProcessRunning((tmp / name).string()); }));
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A bare name matches regardless of case, but a full path must match the running file's path
  // exactly, as the next line shows with the same name in another folder.
  EXPECT_TRUE(isProcessRunning(upper));
  EXPECT_FALSE(isProcessRunning((tmp / "other" / name).string()));
  EXPECT_TRUE(killProcesses((tmp / name).string()));
  EXPECT_TRUE(waitFor([&] { return !isProcessRunning((tmp / name).string()); }));
  // killProcesses is true only when it ended something; once the program is gone it returns false.
  EXPECT_FALSE(killProcesses((tmp / name).string()));
  EXPECT_FALSE(startDetached(tmp / "missing", {}, {}, error));
  // A start that fails reports an error that names the missing file.
  EXPECT_NE(error.find("missing"), std::string::npos);
}

// The whole sequence in-process: silent first install, then a reinstall.
TEST(RunInstall, SilentFirstInstallThenReinstall) {
  bwtest::TempDir tmp;
  bwtest::TempDir serverRoot;
  bwtest::DevServer server(serverRoot.path());
  bwtest::ScopedEnv marker("BW_FAKE_PROGRAM_MARKER", (tmp / "started").string());
  bwtest::ScopedEnv config("BW_FAKE_PROGRAM_CONFIG", (tmp / "home/.local/share/blockwright/config.ini").string());
  std::string program, library, deploy;
  server.writeDeployIni(tmp / "deploy.ini");
  ASSERT_TRUE(bw::readFile(FAKE_PROGRAM, program));
  ASSERT_TRUE(bw::readFile(fs::path(BW_BIN_DIR) / "VaDuvedu.so", library));
  ASSERT_TRUE(bw::readFile(tmp / "deploy.ini", deploy));
  // The installer carries four files, each tagged with the folder it unpacks into, plus an info
  // section built from the given text.
  bwtest::writeInstaller(tmp / "setup",
                         {{"config.ini", "appdata", "[MAIN]\n"},
                          {"blockwright", "app", program},
                          {"VaDuvedu.so", "app", library},
                          {"deploy.ini", "app", deploy}},
                         formatInfoSection('2', "t01:0042|t03:1"));
  // Desktop exists beforehand so that it is the only thing the uninstall check at the end expects
  // to remain.
  fs::create_directories(tmp / "home/Desktop");
  // Both rounds use the same installer and folder: the first is a first install that reports, the
  // second a reinstall that keeps the user and reports nothing. Both must start the program.
  for (int round = 0; round < 2; ++round) {
    InstallerState s;
    initInstallerState(s, tmp / "setup", pathsUnder(tmp / "home"));
    s.installDir = tmp / "home/.local/opt/Blockwright";
    bw::ScriptedPrompt prompt;
    RunResult r = runInstall(s, prompt, {});
    ASSERT_EQ(r.status, RunResult::Status::Finished) << r.error;
    EXPECT_TRUE(r.programStarted);
    EXPECT_EQ(r.reported, round == 0);
    // The next round ends running copies first; let this start leave its line before that.
    ASSERT_TRUE(waitFor([&] { return readLines(tmp / "started").size() == static_cast<std::size_t>(round + 1); }));
  }
  // Two runs, one report in total.
  EXPECT_EQ(bwtest::installReports(server).size(), 1u);
  // Started in its folder, with its user name already there for its first run to read.
  std::string user =
      bw::IniFile(tmp / "home/.local/share/blockwright/config.ini").readString("UserConfig", "TempUserName");
  // The first start's line carries the user name that the installer saved before starting it.
  EXPECT_EQ(readLines(tmp / "started")[0], (tmp / "home/.local/opt/Blockwright").string() + " user:" + user);
  bw::IniFile record((tmp / "home/.config/blockwright/install.ini"));
  EXPECT_EQ(record.readString("Blockwright", "path"), (tmp / "home/.local/opt/Blockwright").string());
  EXPECT_EQ(record.readString("Blockwright", "Protocol"), "bwpk");
  EXPECT_EQ(record.readString("Blockwright", "FileList"), "webFileList.ini");
  EXPECT_FALSE(fs::exists(tmp / "home/.config/autostart"));  // silent installs never add it

  // The uninstall must take away everything both rounds made under home, settings and record
  // included, leaving only Desktop, which the test made itself.
  UninstallResult u = uninstallAll(pathsUnder(tmp / "home"));
  EXPECT_EQ(u.failed, 0);
  std::vector<fs::path> left;
  for (const auto& e : fs::recursive_directory_iterator(tmp / "home")) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{tmp / "home/Desktop"});
}

}  // namespace
