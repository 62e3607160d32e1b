// Writing the payload's files: layout, kept configuration files, dates, Install.log, a file
// that cannot be written, and a cancel.
#include "installer/install_files.h"

#include <gtest/gtest.h>

#include <atomic>

#include "installer_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace bw::installer;
using bwtest::FileSpec;
namespace fs = std::filesystem;

// Keeps the result together with the scripted prompt that installFiles reported to, so a test can
// check both what came back and what the user would have been shown.
struct Run {
  InstallFilesResult result;
  bw::ScriptedPrompt prompt;
};

// Writes an installer built from the specs at tmp/setup, then installs it with "app" files going
// under tmp/inst and "appdata" files under tmp/data; tests later look only in those two folders.
std::unique_ptr<Run> install(const bwtest::TempDir& tmp, const std::vector<FileSpec>& files,
                             std::function<void(int)> onProgress = {}, std::atomic<bool>* cancel = nullptr) {
  bwtest::writeInstaller(tmp / "setup", files);
  auto run = std::make_unique<Run>();
  // When the caller passes no flag, this one is used instead; it stays false, so the run cannot be
  // cancelled, and it lives until installFiles has returned.
  std::atomic<bool> none{false};
  run->result =
      installFiles(tmp / "setup", tmp / "inst", tmp / "data", run->prompt, onProgress, cancel ? *cancel : none);
  return run;
}

// Four files of different kinds, one with an empty body and one whose "\" separated name needs
// folders made, check layout, dates, executable bits, progress and the log in one run.
TEST(InstallFiles, WritesEveryFileInListOrderWithItsDate) {
  bwtest::TempDir tmp;
  std::vector<int> progress;
  auto run = install(tmp,
                     {{"blockwright", "app",
                       "\x7f"
                       "ELF program"},
                      {"lib\\deep\\x.so", "app", "library"},
                      {"empty.txt", "app", ""},
                      {"config.ini", "appdata", "[MAIN]\n"}},
                     [&](int p) { progress.push_back(p); });
  ASSERT_EQ(run->result.status, InstallFilesResult::Status::Done) << run->result.error;
  EXPECT_EQ(bwtest::readText(tmp / "inst/blockwright"),
            "\x7f"
            "ELF program");
  EXPECT_EQ(bwtest::readText(tmp / "inst/lib/deep/x.so"), "library");
  EXPECT_EQ(bwtest::readText(tmp / "data/config.ini"), "[MAIN]\n");
  ASSERT_TRUE(fs::exists(tmp / "inst/empty.txt"));
  EXPECT_EQ(fs::file_size(tmp / "inst/empty.txt"), 0u);
  // Every spec carries kDosTime: its year field 41 plus 1980 gives 2021, and its seconds field 28
  // in two-second units gives 56; the expectation reads local calendar fields, so the date is
  // applied as local time.
  const std::vector<int> when{2021, 6, 15, 12, 34, 56};
  EXPECT_EQ(bwtest::mtimeFields(tmp / "inst/empty.txt"), when);
  EXPECT_EQ(bwtest::mtimeFields(tmp / "inst/lib/deep/x.so"), when);
  // Programs come out executable, data does not.
  EXPECT_NE(fs::status(tmp / "inst/blockwright").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(tmp / "inst/lib/deep/x.so").permissions() & fs::perms::owner_exec, fs::perms::none);
  // One report before the first file and one after each of the four, in steps of 100 / 4: 0, 25,
  // 50, 75, 100.
  EXPECT_EQ(progress, (std::vector<int>{0, 25, 50, 75, 100}));
  // The last line names an appdata file, so the log goes to the data folder.
  EXPECT_EQ(bwtest::readText(tmp / "data/Install.log"), "blockwright\nlib/deep/x.so\nempty.txt\nconfig.ini\n");
  // Only one Install.log is written, and here it goes to the data folder alone.
  EXPECT_FALSE(fs::exists(tmp / "inst/Install.log"));
  // A run with no failed file shows nothing to the user.
  EXPECT_TRUE(run->prompt.shown().empty());
}

TEST(InstallFiles, KeepsTopLevelConfigFilesButOverwritesOthers) {
  // Each of the two is kept when the user has one and written when missing.
  for (const std::string kept : {"config.ini", "login.ini"}) {
    // The other of the two names; the user has no file by that name, so the default must be
    // written.
    const std::string missing = kept == "config.ini" ? "login.ini" : "config.ini";
    bwtest::TempDir tmp;
    bwtest::writeText(tmp / "data" / kept, "the user's own");
    // A same-named file in capitals sits beside it; Linux names differ by case, so it must not
    // count as the user's copy of the missing file.
    bwtest::writeText(tmp / "data" / (missing == "login.ini" ? "LOGIN.INI" : "CONFIG.INI"),
                      "another name on Linux: not the same file");
    // A config.ini below a subfolder is not top-level, so the new one replaces it.
    bwtest::writeText(tmp / "inst/sub/config.ini", "old");
    bwtest::writeText(tmp / "inst/a.txt", "old a");
    auto run = install(tmp, {{"config.ini", "appdata", "default config.ini"},
                             {"login.ini", "appdata", "default login.ini"},
                             {"sub\\config.ini", "app", "new sub"},
                             {"a.txt", "app", "new a"}});
    ASSERT_EQ(run->result.status, InstallFilesResult::Status::Done) << run->result.error;
    EXPECT_EQ(bwtest::readText(tmp / "data" / kept), "the user's own");
    // The default is written under the lower-case name even though the capitalised file exists.
    EXPECT_EQ(bwtest::readText(tmp / "data" / missing), "default " + missing);
    EXPECT_EQ(bwtest::readText(tmp / "inst/sub/config.ini"), "new sub");
    // The kept file's bytes were skipped, so what follows is still in step.
    EXPECT_EQ(bwtest::readText(tmp / "inst/a.txt"), "new a");
    // Kept files are still listed in the log; the last line names an app file, so the log lands in
    // the installation folder.
    EXPECT_EQ(bwtest::readText(tmp / "inst/Install.log"), "config.ini\nlogin.ini\nsub/config.ini\na.txt\n");
  }
}

TEST(InstallFiles, FileThatCannotBeWrittenIsReportedAndSkipped) {
  bwtest::TempDir tmp;
  fs::create_directories(tmp / "inst/busy/inside");  // a folder where a file should go
  bwtest::writeText(tmp / "inst/plain", "a file");   // a file where a folder should be
  // A partial copy left under the temporary naming; the final loop checks that no ".bwpart" name
  // remains, so this one must be removed too.
  bwtest::writeText(tmp / "inst/.after.txt.bwpart123-0-4", "left by an installer that was killed");
  auto run = install(tmp, {{"busy", "app", "cannot land"},
                           {"plain\\x.txt", "app", "cannot land either"},
                           {"after.txt", "app", "still right"}});
  ASSERT_EQ(run->result.status, InstallFilesResult::Status::Done) << run->result.error;
  auto texts = run->prompt.texts();
  ASSERT_EQ(texts.size(), 2u);
  // One warning per failed file, in list order: the full target path followed by a fixed suffix.
  EXPECT_EQ(texts[0], (tmp / "inst/busy").string() + "覆盖失败");
  EXPECT_EQ(texts[1], (tmp / "inst/plain/x.txt").string() + "覆盖失败");
  // A failed file is a warning only; the run still ends as Done.
  EXPECT_EQ(run->prompt.shown()[0].kind, bw::PromptKind::Warning);
  // The two failed files' bytes were passed over, so the file after them gets its own content.
  EXPECT_EQ(bwtest::readText(tmp / "inst/after.txt"), "still right");
  // The folder that blocked the file is left with what it holds.
  EXPECT_TRUE(fs::is_directory(tmp / "inst/busy/inside"));
  for (const auto& e : fs::recursive_directory_iterator(tmp / "inst"))
    EXPECT_EQ(e.path().filename().string().find(".bwpart"), std::string::npos) << e.path();
}

TEST(InstallFiles, FileListedTwiceEndsWithItsLastContent) {
  bwtest::TempDir tmp;
  // Same name twice: the second write replaces the first.
  auto run = install(tmp, {{"a.txt", "app", "first"}, {"a.txt", "app", "second"}});
  ASSERT_EQ(run->result.status, InstallFilesResult::Status::Done) << run->result.error;
  EXPECT_EQ(bwtest::readText(tmp / "inst/a.txt"), "second");
  // Writing over a file this run made does not count as a failure.
  EXPECT_TRUE(run->prompt.shown().empty());
}

TEST(InstallFiles, CancelLeavesThePreviousInstallationAsItWas) {
  // The user closes the window while file 2, or while the last file, is written.
  for (int cancelAt : {33, 66}) {
    bwtest::TempDir tmp;
    bwtest::writeText(tmp / "inst/one.txt", "old one");
    std::atomic<bool> cancel{false};
    auto run = install(
        tmp, {{"one.txt", "app", "new one"}, {"two\\two.txt", "app", "new two"}, {"three.txt", "app", "new three"}},
        [&](int percent) {
          if (percent == cancelAt) cancel = true;
        },
        &cancel);
    EXPECT_EQ(run->result.status, InstallFilesResult::Status::Cancelled) << cancelAt;
    // one.txt had already been written with new content when the flag was set, yet its old content
    // is back.
    EXPECT_EQ(bwtest::readText(tmp / "inst/one.txt"), "old one") << cancelAt;
    // A cancelled run writes no log in either folder.
    EXPECT_FALSE(fs::exists(tmp / "data/Install.log")) << cancelAt;
    // The folder made for file 2 is gone again, and so is every temporary copy.
    std::vector<fs::path> left;
    for (const auto& e : fs::recursive_directory_iterator(tmp / "inst")) left.push_back(e.path());
    // Only the file that existed before the run remains.
    EXPECT_EQ(left, std::vector<fs::path>{tmp / "inst/one.txt"}) << cancelAt;
  }
}

TEST(InstallFiles, EmptyListWritesAnEmptyLogInTheInstallationFolder) {
  bwtest::TempDir tmp;
  // No last line names an appdata file, so the log goes to the installation folder and holds
  // nothing.
  auto run = install(tmp, {});
  ASSERT_EQ(run->result.status, InstallFilesResult::Status::Done) << run->result.error;
  EXPECT_EQ(bwtest::readText(tmp / "inst/Install.log"), "");
}

// The wizard travels in the payload and is taken out alone, before anything is installed.
TEST(ExtractPayloadFile, TakesOutOneInstallationFile) {
  bwtest::TempDir tmp;
  // Two entries share the name install-wizard; only the "app" one is the wizard to be taken out,
  // even though the "appdata" one comes first.
  bwtest::writeInstaller(tmp / "setup", {{"install-wizard", "appdata", "the data folder's copy"},
                                         {"blockwright", "app", "program"},
                                         {"install-wizard", "app",
                                          "\x7f"
                                          "ELF wizard"},
                                         {"deploy.ini", "app", "[Servers]\n"}});
  std::string error;
  // Returns false and fills error on failure.
  ASSERT_TRUE(extractPayloadFile(tmp / "setup", "install-wizard", tmp / "w", error)) << error;
  EXPECT_EQ(bwtest::readText(tmp / "w"),
            "\x7f"
            "ELF wizard");
  // The wizard is made executable so it can be run straight away.
  EXPECT_NE(fs::status(tmp / "w").permissions() & fs::perms::owner_exec, fs::perms::none);
  // Never over a file that is there (a planted link included), nor a name it does not carry.
  EXPECT_FALSE(extractPayloadFile(tmp / "setup", "install-wizard", tmp / "w", error));
  // The refused second call left the earlier copy as it was.
  EXPECT_EQ(bwtest::readText(tmp / "w"),
            "\x7f"
            "ELF wizard");
  // A name the payload does not carry is refused and creates nothing.
  EXPECT_FALSE(extractPayloadFile(tmp / "setup", "uninstall", tmp / "u", error));
  EXPECT_FALSE(fs::exists(tmp / "u"));
  // Taking out one file installs nothing else.
  EXPECT_FALSE(fs::exists(tmp / "inst"));
}

}  // namespace
