/*
 * Runs the process helpers against short shell scripts: starting an executable or a script
 * detached in a chosen working folder, reporting failures, and telling whether a live process runs
 * in a folder. With no handle to wait on, the tests poll for files that the scripts write.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "support/temp_dir.h"

namespace {

// Polls up to 200 times at 20 ms, about 4 s, before giving up.
bool waitFor(const std::filesystem::path& p) {
  for (int i = 0; i < 200 && !std::filesystem::exists(p); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return std::filesystem::exists(p);
}

TEST(Process, ExecutableStartsDetachedInItsWorkingFolder) {
  bwtest::TempDir dir;
  auto game = dir / "pack/run.sh";
  bwtest::writeText(game, "#!/bin/sh\npwd > started.txt\n");
  ::chmod(game.c_str(), 0755);
  std::string error;
  ASSERT_TRUE(bw::shellOpen(game, dir / "pack", error)) << error;
  ASSERT_TRUE(waitFor(dir / "pack/started.txt"));
  // Wait for the whole line: the file appears before pwd has written it.
  std::string text;
  for (int i = 0; i < 100 && text.find('\n') == std::string::npos; ++i) {
    text = bwtest::readText(dir / "pack/started.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(text, (dir / "pack").string() + "\n");
}

TEST(Process, FailuresAreReported) {
  bwtest::TempDir dir;
  std::string error;
  // Both a missing executable and a missing working folder must fail and leave a message in error.
  EXPECT_FALSE(bw::startDetached(dir / "missing", {}, dir.path(), error));
  EXPECT_FALSE(error.empty());
  auto script = dir / "x.sh";
  bwtest::writeText(script, "#!/bin/sh\n");
  ::chmod(script.c_str(), 0755);
  error.clear();
  EXPECT_FALSE(bw::startDetached(script, {}, dir / "no-such-folder", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace

namespace {

TEST(Process, FolderOfARunningGameIsInUse) {
  bwtest::TempDir dir;
  auto game = dir / "pack/game.sh";
  // The pid is written to a temporary name and then renamed, so waitFor never sees a half-written
  // file; exec keeps that pid for sleep, so it is the process holding the folder.
  bwtest::writeText(game, "#!/bin/sh\necho $$ > pid.tmp && mv pid.tmp pid\nexec sleep 30\n");
  ::chmod(game.c_str(), 0755);
  std::filesystem::create_directories(dir / "other");
  EXPECT_FALSE(bw::folderInUse(dir / "pack"));
  std::string error;
  ASSERT_TRUE(bw::startDetached(game, {}, dir / "pack", error)) << error;
  ASSERT_TRUE(waitFor(dir / "pack/pid"));
  pid_t pid = std::stoi(bwtest::readText(dir / "pack/pid"));
  EXPECT_TRUE(bw::folderInUse(dir / "pack"));
  EXPECT_FALSE(bw::folderInUse(dir / "other"));
  ::kill(pid, SIGKILL);
  // Waits up to 2 s for the killed process to be gone before checking that the folder is free
  // again.
  for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(bw::folderInUse(dir / "pack"));
}

}  // namespace
