/*
 * Tests the settings layer: IniFile reading and writing, startup configuration from the user's
 * data folder, deploy settings and where they are read from, the error log's line format, and URL
 * host and port parsing. IniFile matches sections and keys without regard to case, skips malformed
 * lines and writes each change straight to disk. The StartupConfig fixture points XDG_DATA_HOME at
 * a temporary home and BLOCKWRIGHT_DEPLOY at a file that does not exist, so loadStartupConfig sees
 * only the config.ini each test writes. Server URLs then keep their local defaults.
 */
#include <gtest/gtest.h>

#include "core/common/app_context.h"
#include "core/common/deploy_settings.h"
#include "core/common/ini_file.h"
#include "core/common/util.h"
#include "support/temp_dir.h"

using namespace bw;
using bwtest::readText;
using bwtest::TempDir;
using bwtest::writeText;

TEST(IniFile, ProfileSemantics) {
  TempDir dir;
  auto file = dir / "config.ini";
  writeText(file,
            "garbage line\n[Area]\nAreaID=801\n[broken\nx=1\n[area]\nup=1\nnot a pair\n[MAIN]\nDOWNDRIVE=/mnt/d\n");
  IniFile ini(file);
  EXPECT_EQ(ini.readInt("AREA", "areaid", 800), 801);
  // Both section and key lookups ignore case: "AREA"/"areaid" finds AreaID=801.
  EXPECT_EQ(ini.readInt("Area", "UP", 0), 1);  // "Area" and "area" are one section
  EXPECT_EQ(ini.readString("main", "downdrive"), "/mnt/d");
  EXPECT_EQ(ini.readString("MAIN", "missing", "dflt"), "dflt");
  EXPECT_FALSE(ini.sectionExists("broken"));

  EXPECT_TRUE(ini.writeString("AutoLogin", "LoginStr", "1|名字|http://x/a.png|3"));
  // The section is erased by a name in another case, and a fresh IniFile no longer sees its key.
  EXPECT_TRUE(ini.eraseSection("autologin"));
  EXPECT_EQ(IniFile(file).readString("AutoLogin", "LoginStr"), "");
  // Every write is on disk at once, and nothing else was lost.
  ini.writeInt("Area", "AreaID", 1000);
  // A new reader sees 1000 and the untouched MAIN key, so the rewrite kept the rest of the file.
  IniFile again(file);
  EXPECT_EQ(again.readInt("Area", "AreaID", 800), 1000);
  EXPECT_EQ(again.readString("MAIN", "DOWNDRIVE"), "/mnt/d");
}

TEST(IniFile, ByteOrderMarkKeepsTheFirstSection) {
  TempDir dir;
  // A byte-order mark before the first header and CRLF line ends must not hide the MAIN section.
  writeText(dir / "config.ini", "\xEF\xBB\xBF[MAIN]\r\nDOWNDRIVE=/mnt/d\r\n");
  IniFile ini(dir / "config.ini");
  EXPECT_EQ(ini.readString("MAIN", "DOWNDRIVE"), "/mnt/d");
  // A later write keeps the value.
  ini.writeString("Area", "AreaID", "801");
  EXPECT_EQ(IniFile(dir / "config.ini").readString("MAIN", "DOWNDRIVE"), "/mnt/d");
}

TEST(IniFile, NonNumbersReadAsDefault) {
  TempDir dir;
  writeText(dir / "c.ini", "[A]\nn=abc\nm=12x\n");
  IniFile ini(dir / "c.ini");
  EXPECT_EQ(ini.readInt("A", "n", 7), 7);
  // A value with leading digits reads as those digits, so "12x" gives 12; one with no leading
  // digit gives the default.
  EXPECT_EQ(ini.readInt("A", "m", 7), 12);
}

class StartupConfig : public ::testing::Test {
 protected:
  // Declared before xdg and deploy because their initializers read it, and members are built in
  // declaration order.
  TempDir home;
  bwtest::ScopedEnv xdg{"XDG_DATA_HOME", home.path().string()};
  bwtest::ScopedEnv deploy{"BLOCKWRIGHT_DEPLOY", (home / "none.ini").string()};
  // The data folder the tests expect: blockwright under XDG_DATA_HOME.
  std::filesystem::path dataDir() { return home / "blockwright"; }
};

TEST_F(StartupConfig, DefaultsWhenKeysAreMissing) {
  AppContext ctx;
  // Returns false when DOWNDRIVE is missing, while the other fields still get their defaults, such
  // as areaId 800 and isNewUser 1.
  EXPECT_FALSE(loadStartupConfig(ctx));  // no DOWNDRIVE
  EXPECT_EQ(ctx.dataDir, dataDir());
  EXPECT_EQ(ctx.areaId, 800);
  EXPECT_EQ(ctx.isNewUser, 1);
  EXPECT_TRUE(ctx.packsRoot.empty());
  EXPECT_TRUE(ctx.resourcesDir.empty());
  EXPECT_EQ(ctx.servers.interfaceUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(ctx.servers.javaUrl, "http://127.0.0.1:8081");
}

TEST_F(StartupConfig, ReadsValuesAndMakesNoFolder) {
  auto drive = home / "drive";
  std::filesystem::create_directories(drive);
  writeText(dataDir() / "config.ini", "[MAIN]\nDOWNDRIVE=" + drive.string() +
                                          "\n[UserConfig]\nTempUserName=abc\n[Area]\nAreaID=1000\n[area]\nup=3\n"
                                          "[AutoLogin]\nLoginStr=1|n|u|2\n");
  AppContext ctx;
  EXPECT_TRUE(loadStartupConfig(ctx));
  EXPECT_EQ(ctx.tempUserName, "abc");
  EXPECT_EQ(ctx.areaId, 1000);
  // With these keys present, isNewUser reads 0 instead of the default 1.
  EXPECT_EQ(ctx.isNewUser, 0);
  EXPECT_EQ(ctx.loginStr, "1|n|u|2");
  EXPECT_EQ(ctx.packsRoot, drive / "Blockwright");
  EXPECT_EQ(ctx.resourcesDir, drive / "Blockwright" / "Resources");
  EXPECT_TRUE(ctx.locationProblem.empty());
  // The drive folder stays empty, so Blockwright and Resources are only computed, not created.
  EXPECT_TRUE(std::filesystem::is_empty(drive)) << "reading the settings creates nothing";
}

TEST_F(StartupConfig, ARelativeOrMissingLocationCountsAsNotSetAndIsNotMade) {
  // One relative path and one absolute path under a missing folder: both leave the pack paths
  // empty and name the value in locationProblem.
  for (const std::string& drive : {std::string("games/here"), (home / "gone/drive").string()}) {
    SCOPED_TRACE(drive);
    writeText(dataDir() / "config.ini", "[MAIN]\nDOWNDRIVE=" + drive + "\n");
    AppContext ctx;
    EXPECT_FALSE(loadStartupConfig(ctx));
    EXPECT_TRUE(ctx.packsRoot.empty());
    EXPECT_TRUE(ctx.resourcesDir.empty());
    EXPECT_NE(ctx.locationProblem.find(drive), std::string::npos) << ctx.locationProblem;
    EXPECT_FALSE(std::filesystem::exists(drive));
    EXPECT_FALSE(std::filesystem::exists(home / "gone"));
  }
}

TEST_F(StartupConfig, DataFolderThatCannotBeMadeFallsBackToBareNames) {
  // A file where the folder should be stops even root from creating it.
  writeText(home / "blockwright", "not a folder");
  AppContext ctx;
  EXPECT_FALSE(loadStartupConfig(ctx));
  EXPECT_TRUE(ctx.dataDir.empty());
  EXPECT_EQ(ctx.configPath(), "config.ini");
  EXPECT_EQ(ctx.databasePath(), "bwpk.db");
}

TEST(DeploySettings, FileOverridesAndBadValuesFallBack) {
  TempDir dir;
  writeText(dir / "deploy.ini",
            "[Servers]\nCatalog=http://10.1.1.1:9000/\nInterface=ftp://nope\nJava=https://java.example\n"
            "[Timeouts]\nConnect=3\nTotal=-5\n");
  DeploySettings s = loadDeploySettings(dir / "deploy.ini");
  // The catalog URL loses its trailing slash. The ftp URL falls back to the local default, and
  // Total -5 falls back to 60.
  EXPECT_EQ(s.catalogUrl, "http://10.1.1.1:9000");
  EXPECT_EQ(s.connectTimeoutSec, 3);
  EXPECT_EQ(s.totalTimeoutSec, 60);
  EXPECT_EQ(s.interfaceUrl, "http://127.0.0.1:8080");
  EXPECT_EQ(s.javaUrl, "https://java.example");
  EXPECT_EQ(loadDeploySettings(dir / "missing.ini").catalogUrl, "http://127.0.0.1:8080");
  EXPECT_TRUE(loadDeploySettings(dir / "missing.ini").problem.empty()) << "no file is the usual case";
  // One that is there but cannot be read says so (a folder in its place here).
  std::filesystem::create_directories(dir / "folder.ini");
  DeploySettings unreadable = loadDeploySettings(dir / "folder.ini");
  EXPECT_EQ(unreadable.catalogUrl, "http://127.0.0.1:8080");
  EXPECT_NE(unreadable.problem.find((dir / "folder.ini").string() + " cannot be read"), std::string::npos);
}

// Beside the programs, unless the package manager installed them: then the system's
// configuration folder holds it. The variable wins over both.
TEST(DeploySettings, WhichFileIsRead) {
  TempDir dir;
  bwtest::ScopedEnv none{"BLOCKWRIGHT_DEPLOY", ""};
  // Beside the programs by default; the marker file switches to the system path, and a non-empty
  // variable overrides both.
  EXPECT_EQ(deploySettingsPath(dir.path()), dir / "deploy.ini");
  writeText(dir / kPackageMarkerFile, "apt\n");
  EXPECT_EQ(deploySettingsPath(dir.path()), std::filesystem::path("/etc/blockwright/deploy.ini"));
  bwtest::ScopedEnv chosen{"BLOCKWRIGHT_DEPLOY", (dir / "other.ini").string()};
  EXPECT_EQ(deploySettingsPath(dir.path()), dir / "other.ini");
}

TEST(ErrorLog, TwoCallsAppendTwoLines) {
  TempDir dir;
  appendErrorLog(dir.path(), "first");
  appendErrorLog(dir.path(), "ExecSQL failed!!");
  std::string text = readText(dir / "error_log.txt");
  auto nl = text.find("\r\n");
  ASSERT_NE(nl, std::string::npos);
  // Each line starts with a 19-character stamp, checked at index 4 for '-' and index 13 for ':',
  // and ends with CRLF. A missing folder throws.
  EXPECT_EQ(text.substr(19, nl - 19), " first");
  EXPECT_EQ(text.substr(nl + 2 + 19), " ExecSQL failed!!\r\n");
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[13], ':');
  EXPECT_THROW(appendErrorLog(dir / "no" / "such", "x"), std::system_error);
}

TEST(DeploySettings, UrlHostPort) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
  };
  // Each call passes 18895 as the fallback port, used when the URL has none. IPv6 brackets are
  // removed from the host.
  const Case cases[] = {
      {"http://127.0.0.1:8082", true, "127.0.0.1", 8082},
      {"http://reports.example.org/", true, "reports.example.org", 18895},
      {"http://[::1]:9000", true, "::1", 9000},
      {"not a url", false, "", 0},
  };
  for (const auto& c : cases) {
    std::string host;
    int port = 0;
    EXPECT_EQ(bw::urlHostPort(c.url, 18895, host, port), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
  }
}
