#include "core/common/launcher.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool waitFor(const fs::path& p) {
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fs::exists(p);
}

bool running(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool haveNoChildren() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(Launcher, AStartedProgramIsDetachedAndNeverOurZombie) {
  bwtest::TempDir dir;
  // The shell copies its own /proc line: pid (name) state ppid pgrp session ...
  std::string error;
  ASSERT_TRUE(bw::launchDetached(
      {"/bin/sh", {"-c", "cp /proc/$$/stat stat.tmp && mv stat.tmp stat && sleep 0.2"}, dir.path(), true}, error))
      << error;
  EXPECT_TRUE(haveNoChildren());  // the process in between is already reaped
  ASSERT_TRUE(waitFor(dir / "stat"));
  std::istringstream line(bwtest::readText(dir / "stat"));
  long pid = 0, ppid = 0, group = 0, session = 0;
  std::string name, state;
  line >> pid >> name >> state >> ppid >> group >> session;
  EXPECT_NE(ppid, static_cast<long>(::getpid()));
  // A session of its own, which it does not lead: a closing terminal does not take it
  // along, and it can never pick up a terminal of its own by accident.
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  EXPECT_NE(session, pid);
  // Once it has ended it is gone, or at worst the zombie of whoever adopted it.
  for (int i = 0; i < 250 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(running(pid));
  EXPECT_TRUE(haveNoChildren());
}

TEST(Launcher, FailuresSayWhatFailed) {
  bwtest::TempDir dir;
  bwtest::writeText(dir / "plain.txt", "not a program\n");
  bwtest::writeText(dir / "run.sh", "#!/bin/sh\ntrue\n");
  ::chmod((dir / "run.sh").c_str(), 0755);
  struct Case {
    bw::LaunchRequest request;
    const char* errorHas;
  };
  const Case cases[] = {
      {{dir / "missing", {}, {}, true}, "cannot run"},
      {{"blockwright-no-such-program", {}, {}, true}, "cannot run"},
      {{dir / "plain.txt", {}, {}, true}, "cannot run"},
      {{dir / "run.sh", {}, dir / "no-such-folder", true}, "cannot enter the working folder"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(bw::launchDetached(c.request, error)) << c.request.program;
    EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.request.program << ": " << error;
  }
  EXPECT_TRUE(haveNoChildren());
}

// The number of tasks (threads included) the user `uid` runs: what RLIMIT_NPROC counts.
long tasksOf(uid_t uid) {
  long tasks = 0;
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    // Numbered entries only: "self" and "thread-self" would count us twice more.
    const std::string name = proc.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(proc.path() / "status");
    std::string key, value;
    long threads = 0;
    bool mine = false;
    while (status >> key) {
      if (key == "Uid:") {
        status >> value;
        mine = value == std::to_string(uid);
      } else if (key == "Threads:") {
        status >> threads;
      }
      std::getline(status, value);
    }
    if (mine) tasks += threads;
  }
  return tasks;
}

TEST(Launcher, AFailedSecondForkIsAFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user to limit its processes";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As a user of our own with room for exactly one more process: the first fork
    // succeeds, the second does not.
    const uid_t nobody = 65534;
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
    const long tasks = tasksOf(nobody);
    const rlimit limit{static_cast<rlim_t>(tasks + 1), static_cast<rlim_t>(tasks + 1)};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(3);
    std::string error;
    if (bw::launchDetached({"/bin/true", {}, {}, true}, error)) ::_exit(1);
    ::_exit(error.find("cannot start /bin/true") != std::string::npos ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as started, 2: another error, 3: no limit could be set";
}

}  // namespace
