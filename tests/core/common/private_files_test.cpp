// Files the program writes: atomic writes cannot be redirected by anything planted beside
// the target, keep the target's mode, and the user's private data stays private.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "core/common/fs_util.h"
#include "core/common/ini_file.h"
#include "core/common/util.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace bw;

namespace {

// lstat reports a link as itself rather than its target; the mask keeps the permission, setuid,
// setgid and sticky bits.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A fixed umask for the test, restored afterwards.
struct Umask {
  // umask returns the mask it replaces, which the destructor puts back for the tests that follow.
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

}  // namespace

TEST(AtomicWrite, TemporaryNamesCannotBeGuessed) {
  bwtest::TempDir dir;
  fs::path target = dir / "Install.log";
  // Nonblocking, so the single read below returns whatever has queued instead of waiting for more
  // events.
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, dir.path().c_str(), IN_CREATE), 0);
  ASSERT_TRUE(writeFileAtomically(target, "one"));
  ASSERT_TRUE(writeFileAtomically(target, "two"));

  // The kernel's own record of every name created in the folder.
  std::set<std::string> created;
  // Aligned so the casts to inotify_event below are valid; one read of this buffer is expected to
  // hold the few creations two writes produce.
  alignas(inotify_event) char buf[4096];
  ssize_t n = ::read(in, buf, sizeof buf);
  ::close(in);
  for (ssize_t off = 0; off < n;) {
    auto* e = reinterpret_cast<inotify_event*>(buf + off);
    if (e->len) created.insert(e->name);
    // Each record is the fixed header followed by len bytes of padded name, so this steps to the
    // start of the next one.
    off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
  }
  created.erase("Install.log");
  // Two writes, two temporary names: a name used twice would leave only one in the set.
  ASSERT_EQ(created.size(), 2u);
  // A fixed prefix and sixteen hex digits: the part anyone planting a file would have to predict.
  std::regex unguessable(R"(Install\.log\.tmp-[0-9a-f]{16})");
  for (const auto& name : created) EXPECT_TRUE(std::regex_match(name, unguessable)) << name;
  EXPECT_EQ(bwtest::readText(target), "two");
  // Only the target is left; no temporary outlives its write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, KeepsTheTargetsModeAndNarrowsPrivateFiles) {
  // With umask 022 a new shared file comes out 0644, while a private one must still come out 0600.
  Umask umask(022);
  bwtest::TempDir dir;
  struct Case {
    const char* name;
    int before;  // -1: no file yet
    FileAccess access;
    mode_t after;
  } cases[] = {
      {"new shared", -1, FileAccess::Shared, 0644},  {"new private", -1, FileAccess::Private, 0600},
      {"kept 0640", 0640, FileAccess::Shared, 0640}, {"kept executable", 0755, FileAccess::Shared, 0755},
      {"narrowed", 0644, FileAccess::Private, 0600}, {"stricter kept", 0400, FileAccess::Private, 0400},
  };
  // Each case uses its own file, so earlier cases leave nothing that changes later ones.
  for (const auto& c : cases) {
    fs::path f = dir / c.name;
    if (c.before >= 0) {
      bwtest::writeText(f, "old");
      ::chmod(f.c_str(), static_cast<mode_t>(c.before));
    }
    ASSERT_TRUE(writeFileAtomically(f, "new", c.access)) << c.name;
    EXPECT_EQ(modeOf(f), c.after) << c.name;
    EXPECT_EQ(bwtest::readText(f), "new") << c.name;
  }
}

TEST(AtomicWrite, ReplacesALinkInsteadOfWritingThroughIt) {
  bwtest::TempDir dir;
  bwtest::writeText(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / "target");
  ASSERT_TRUE(writeFileAtomically(dir / "target", "new"));
  EXPECT_EQ(bwtest::readText(dir / "elsewhere"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "target"));
}

// Someone who knows the temporary name a write will use plants a link there first: the write
// must go to a fresh file of its own, never through what was planted.
TEST(AtomicWrite, NothingPlantedAtTheTemporaryNameIsWrittenThrough) {
  // Static so the captureless lambda, which the unary plus turns into a plain function pointer,
  // can still count its calls.
  static int calls = 0;
  struct Names {
    Names() {
      calls = 0;
      // The first name handed out is the one planted beside the target; later requests get "free",
      // so the write has to ask again.
      setTemporaryNameSourceForTests(+[]() -> std::string { return calls++ == 0 ? "planted" : "free"; });
    }
    // Puts the default name source back even when an assertion leaves the scope early.
    ~Names() { setTemporaryNameSourceForTests(nullptr); }
  };
  for (bool hardLink : {false, true}) {
    SCOPED_TRACE(hardLink ? "hard link" : "symbolic link");
    bwtest::TempDir dir;
    bwtest::writeText(dir / "elsewhere", "keep");
    const fs::path planted = dir / "target.tmp-planted";
    if (hardLink)
      fs::create_hard_link(dir / "elsewhere", planted);
    else
      fs::create_symlink(dir / "elsewhere", planted);
    Names names;
    ASSERT_TRUE(writeFileAtomically(dir / "target", "new"));
    EXPECT_EQ(bwtest::readText(dir / "elsewhere"), "keep");
    EXPECT_EQ(bwtest::readText(dir / "target"), "new");
    EXPECT_FALSE(fs::is_symlink(dir / "target"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted))) << "what was planted is left as it was";
    // Exactly two requests: the planted name was given up once and the next one used.
    EXPECT_EQ(calls, 2);
  }
}

TEST(PrivateData, FoldersAndFilesAreTheUsersAlone) {
  Umask umask(022);
  bwtest::TempDir home;
  // Points XDG_DATA_HOME at the temporary folder; the next line checks that dataFolder builds its
  // path from it.
  bwtest::ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
  fs::path data = dataFolder();
  ASSERT_EQ(data, home / "blockwright");
  // 0700 although umask 022 would let a new folder be 0755.
  EXPECT_EQ(modeOf(data), 0700u);

  IniFile config(data / "config.ini");
  ASSERT_TRUE(config.writeString("AutoLogin", "LoginStr", "secret"));
  EXPECT_EQ(modeOf(data / "config.ini"), 0600u);
  // The log is created private too, though it is appended to rather than written atomically.
  appendErrorLog(data, "a line");
  EXPECT_EQ(modeOf(data / "error_log.txt"), 0600u);

  // A stricter mode the user chose survives later writes.
  ::chmod((data / "config.ini").c_str(), 0400);
  // A second write must not widen the user's 0400 back to 0600.
  ASSERT_TRUE(config.writeString("AutoLogin", "LoginStr", "other"));
  EXPECT_EQ(modeOf(data / "config.ini"), 0400u);
}

TEST(PrivateData, WhatAnOlderVersionLeftOpenIsNarrowed) {
  Umask umask(022);
  bwtest::TempDir home;
  bwtest::ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
  fs::create_directory(home / "blockwright");
  ::chmod((home / "blockwright").c_str(), 0755);
  bwtest::writeText(home / "blockwright" / "error_log.txt", "old\r\n");
  ::chmod((home / "blockwright" / "error_log.txt").c_str(), 0644);

  // dataFolder narrows a folder that already exists, not only one it creates.
  fs::path data = dataFolder();
  EXPECT_EQ(modeOf(data), 0700u);
  appendErrorLog(data, "new");
  EXPECT_EQ(modeOf(data / "error_log.txt"), 0600u);
  // The old lines stay at the start: the file is appended to, not rewritten, while its mode is
  // narrowed.
  EXPECT_EQ(bwtest::readText(data / "error_log.txt").rfind("old\r\n", 0), 0u);
}

TEST(PrivateData, TheLogIsNotWrittenThroughALink) {
  bwtest::TempDir dir;
  bwtest::writeText(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "error_log.txt");
  // Appending fails with a system_error instead of following the link to the file it points at.
  EXPECT_THROW(appendErrorLog(dir.path(), "line"), std::system_error);
  EXPECT_EQ(bwtest::readText(dir / "victim"), "keep");
}
