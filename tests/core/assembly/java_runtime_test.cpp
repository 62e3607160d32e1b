/*
 * Tests how the Java runtime is found and provisioned, using a temporary folder with its own
 * database. JAVA_HOME is emptied and PATH points at a folder the fixture never fills, so only a
 * java the test itself writes can be found. A recording view logs every caption, panel, button and
 * shell-open call in order, and tests compare those exact sequences. The fixture's inline
 * dispatcher and a counting start-downloads callback let a button press be checked without any
 * network. The test that needs the worker and the UI thread kept apart builds its own event-loop
 * dispatcher instead.
 */
#include "core/assembly/java_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive_fixtures.h"
#include "support/temp_dir.h"

using namespace bw;
using namespace bwtest;
namespace fs = std::filesystem;

namespace {

// Writes a stub shell script as bin/java under home. With executable false it gets only owner read
// and write, which lets a test show that a java file without execute permission does not count as
// an installed runtime.
void makeJava(const fs::path& home, bool executable = true) {
  writeText(home / "bin/java", "#!/bin/sh\nexit 0\n");
  fs::permissions(home / "bin/java",
                  executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

class RecordingJavaView : public JavaView {
 public:
  std::vector<std::string> captions, opened;
  std::vector<bool> panel, button;
  void setJavaCaption(const std::string& t) override { captions.push_back(t); }
  void setJavaPanelVisible(bool v) override { panel.push_back(v); }
  void setJavaButtonEnabled(bool e) override { button.push_back(e); }
  void openWithShell(const fs::path& p) override { opened.push_back(p.string()); }
};

// A context over a temporary folder, its real database, and no Java anywhere.
struct JavaFixture {
  TempDir tmp;
  ScopedEnv noHome{"JAVA_HOME", ""};
  // The emptybin folder is never created, so looking up java through PATH finds nothing until a
  // test adds another entry.
  ScopedEnv path{"PATH", (tmp / "emptybin").string()};
  AppContext ctx;
  ScriptedPrompt prompt;
  std::unique_ptr<TDM> db;
  InlineDispatcher ui;
  RecordingJavaView view;
  // Counts how often provisioning asks for downloads to start, so a test can tell a queued
  // download from a local install.
  int downloadsStarted = 0;
  std::unique_ptr<JavaProvisioning> java;

  JavaFixture() {
    ctx.dataDir = tmp / "data";
    ctx.resourcesDir = tmp / "Blockwright/Resources";
    ctx.servers.javaUrl = "http://127.0.0.1:8081/";
    fs::create_directories(ctx.dataDir);
    fs::create_directories(ctx.resourcesDir);
    // The database lives at ctx.databasePath(), so dataDir has to be set and created before this
    // line.
    db = std::make_unique<TDM>(ctx.databasePath(), prompt);
    EXPECT_TRUE(db->ConnectDatabase());
    // With true passed here, the archive name queued in FirstPressQueuesTheDownloadOnce is the x64
    // one.
    java = std::make_unique<JavaProvisioning>(
        ctx, *db, ui, view, [this] { ++downloadsStarted; }, true);
  }
  // Returns the row count that OpenTable reports for tbl_downloading, which tests use to check
  // that the installer was queued at most once.
  int downloadingRows() {
    RowSet rows;
    return db->OpenTable(rows, "select * from tbl_downloading");
  }
};

}  // namespace

// Each step adds one more source of Java. A non-executable JAVA_HOME is rejected and an executable
// one is accepted. A PATH whose second entry holds java is accepted. After the scoped variables
// are restored, a jre1.7.0_60 folder inside the installer folder is enough on its own.
TEST(JavaRuntime, FoundViaJavaHomeProvisionedFolderOrPathElseMissing) {
  JavaFixture f;
  EXPECT_FALSE(javaInstalled(f.ctx));

  makeJava(f.tmp / "notexec", false);
  {
    ScopedEnv home("JAVA_HOME", (f.tmp / "notexec").string());
    EXPECT_FALSE(javaInstalled(f.ctx));
  }
  makeJava(f.tmp / "jdk");
  {
    ScopedEnv home("JAVA_HOME", (f.tmp / "jdk").string());
    EXPECT_TRUE(javaInstalled(f.ctx));
  }
  {
    // The ':'-separated list shows that the lookup moves past a first PATH entry that holds no
    // java.
    ScopedEnv path("PATH", (f.tmp / "emptybin").string() + ":" + (f.tmp / "jdk/bin").string());
    EXPECT_TRUE(javaInstalled(f.ctx));
  }
  makeJava(javaInstallerFolder(f.ctx) / "jre1.7.0_60");
  EXPECT_TRUE(javaInstalled(f.ctx));
}

TEST(JavaRuntime, ArchiveNamesAndUrl) {
  JavaFixture f;
  // The flag picks the x64 or the i586 archive name.
  EXPECT_EQ(javaInstallerFile(true), "jre-7u60-linux-x64.tar.gz");
  EXPECT_EQ(javaInstallerFile(false), "jre-7u60-linux-i586.tar.gz");
  // The URL is javaUrl with the file name added; because javaUrl ends in a slash, exactly one
  // slash separates them.
  EXPECT_EQ(javaDownloadUrl(f.ctx, "jre-7u60-linux-x64.tar.gz"), "http://127.0.0.1:8081/jre-7u60-linux-x64.tar.gz");
  EXPECT_EQ(javaInstallerFolder(f.ctx), f.ctx.resourcesDir / "java");
}

// With no archive in the installer folder, a press disables the button, shows the download caption
// and starts downloads exactly once. It adds one downloadList entry and one tbl_downloading row,
// and creates the installer folder as a side effect.
TEST(JavaRuntime, FirstPressQueuesTheDownloadOnce) {
  JavaFixture f;
  f.java->btn_javaClick();
  EXPECT_EQ(f.view.button, std::vector<bool>{false});
  EXPECT_EQ(f.view.captions, std::vector<std::string>{"正在下载JAVA安装程序..."});
  EXPECT_EQ(f.downloadsStarted, 1);
  {
    MutexLock lock(f.ctx.listsMutex);
    ASSERT_EQ(f.ctx.downloadList.size(), 1u);
    const TResInfo& e = *f.ctx.downloadList[0];
    EXPECT_EQ(e.resID, "00000000000000000000000000000000");
    EXPECT_EQ(e.resType, kResJavaInstaller);
    EXPECT_EQ(e.isDown, 1);
    EXPECT_EQ(e.resName, "jre-7u60-linux-x64.tar.gz");
    EXPECT_EQ(e.url, "http://127.0.0.1:8081/jre-7u60-linux-x64.tar.gz");
    EXPECT_TRUE(e.imID.empty());
  }
  EXPECT_TRUE(fs::is_directory(javaInstallerFolder(f.ctx)));
  RowSet rows;
  ASSERT_EQ(f.db->OpenTable(rows, "select * from tbl_downloading"), 1);
  EXPECT_EQ(rows[0].text("resName"), "JAVA环境安装程序");
  EXPECT_EQ(rows[0].text("fileName"), "jre-7u60-linux-x64.tar.gz");

  f.java->QueueJavaInstaller();  // the same URL again: no second row
  EXPECT_EQ(f.downloadingRows(), 1);
}

// An archive already in the installer folder is unpacked instead of downloaded. The archive
// includes lib/server/libjsig.so as a relative link to ../libjsig.so, so reading through the link
// must return the target's text.
TEST(JavaRuntime, SecondPressInstallsWithoutDownloading) {
  JavaFixture f;
  writeArchive(javaInstallerFolder(f.ctx) / "jre-7u60-linux-x64.tar.gz",
               {{"jre1.7.0_60/", "", true},
                {"jre1.7.0_60/bin/java", "#!/bin/sh\nexit 0\n", false, "", 0755},
                {"jre1.7.0_60/lib/libjsig.so", "jsig"},
                {"jre1.7.0_60/lib/server/libjsig.so", "", false, "", 0, "../libjsig.so"}},
               "tar.gz");
  f.java->btn_javaClick();
  // Blocks until the install work has ended, so the view checks below see the final sequence of
  // calls.
  f.java->waitAll();
  EXPECT_EQ(f.downloadsStarted, 0);
  EXPECT_EQ(f.downloadingRows(), 0);
  EXPECT_EQ(f.view.captions, (std::vector<std::string>{"正在安装JAVA环境...", "游戏环境安装成功!"}));
  EXPECT_EQ(f.view.panel, std::vector<bool>{false});
  EXPECT_EQ(f.view.button, (std::vector<bool>{false, true}));
  EXPECT_TRUE(javaInstalled(f.ctx));
  EXPECT_EQ(readText(javaInstallerFolder(f.ctx) / "jre1.7.0_60/lib/server/libjsig.so"), "jsig");
  EXPECT_TRUE(f.view.opened.empty());
}

// Results are only delivered when processPending runs on this thread. That keeps the state at
// Installing long enough to hand over the same archive a second time.
TEST(JavaRuntime, OneInstallerAtATimeAndItsResultIsTakenOnce) {
  JavaFixture f;
  EventLoopDispatcher ui;
  JavaProvisioning java(
      f.ctx, *f.db, ui, f.view, [] {}, true);
  writeText(javaInstallerFolder(f.ctx) / "jre-7u60-linux-x64.tar.gz", "not an archive");
  java.btn_javaClick();
  EXPECT_EQ(java.state(), JavaProvisioning::State::Installing);
  // The queue hands over the same archive while the first installer runs: refused, as two
  // would unpack into one folder.
  java.StartJavaInstaller("jre-7u60-linux-x64.tar.gz");
  while (java.state() == JavaProvisioning::State::Installing) ui.processPending(std::chrono::milliseconds(20));
  java.waitAll();
  EXPECT_EQ(java.state(), JavaProvisioning::State::Failed);
  EXPECT_EQ(f.view.opened.size(), 1u) << "one result, one folder opened";
  // Because the state has already left Installing, this call adds no caption, no button change and
  // no opened folder, as the checks below show.
  java.JavaInstallMsg(0, true, "jre-7u60-linux-x64.tar.gz");  // a stray second result
  EXPECT_EQ(f.view.captions, (std::vector<std::string>{"正在安装JAVA环境...", "游戏环境安装失败,尝试普通安装!"}));
  EXPECT_EQ(f.view.button, (std::vector<bool>{false, true}));
}

// When unpacking fails, the failure caption is shown, the installer folder is opened with the
// shell for a manual install, the button is enabled again and Java still counts as missing.
TEST(JavaRuntime, ArchiveThatCannotBeUnpackedOpensTheFolder) {
  JavaFixture f;
  writeText(javaInstallerFolder(f.ctx) / "jre-7u60-linux-x64.tar.gz", "not an archive");
  f.java->btn_javaClick();
  f.java->waitAll();
  EXPECT_EQ(f.view.captions, (std::vector<std::string>{"正在安装JAVA环境...", "游戏环境安装失败,尝试普通安装!"}));
  EXPECT_EQ(f.view.opened, std::vector<std::string>{javaInstallerFolder(f.ctx).string()});
  EXPECT_EQ(f.view.button, (std::vector<bool>{false, true}));
  EXPECT_FALSE(javaInstalled(f.ctx));
}
