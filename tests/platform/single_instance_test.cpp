/*
 * Tests the single-instance lock and hand-off. The first start of a name in a folder is First and
 * listens on a Unix socket; later starts are Second and send one THandoffRecord, which the first
 * delivers through a UI dispatcher to its handler before it acknowledges with one byte. The cases
 * cover malformed, idle and slow senders, a killed first instance, and stopping while a delivery
 * waits for the UI thread. Further cases cover the start decision and argument parsing, and
 * refusing to run without a private runtime folder or a lock.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "core/common/ui_dispatcher.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Collects handed-over texts under a mutex, since the handler and the test thread may reach it at
// the same time.
struct Received {
  std::mutex m;
  std::vector<std::string> texts;
  void add(const bw::THandoffRecord& r) {
    std::lock_guard l(m);
    texts.push_back(bw::handoffText(r));
  }
  std::vector<std::string> get() {
    std::lock_guard l(m);
    return texts;
  }
};

// Connects and writes raw bytes, then reports whether the listener acknowledged.
bool sendRaw(const std::filesystem::path& sock, const std::string& bytes, std::chrono::milliseconds pause = 0ms) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copies at most one byte less than the field, so the zeroed last byte always terminates the
  // path.
  std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(pause);
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  ssize_t n = ::recv(fd, &ack, 1, 0);
  ::close(fd);
  return n == 1;
}

TEST(SingleInstance, SecondStartHandsOverAndWaitsUntilHandled) {
  bwtest::TempDir dir;
  auto first = bw::SingleInstance::acquire(dir.path(), "t");
  ASSERT_EQ(first->role(), bw::SingleInstance::Role::First);
  bw::InlineDispatcher ui;
  Received got;
  std::atomic<bool> handlerDone{false};
  // The handler sleeps 100 ms, so handlerDone being true right after send shows that send waited
  // for the handler to finish.
  ASSERT_TRUE(first->listen(ui, [&](const bw::THandoffRecord& r) {
    std::this_thread::sleep_for(100ms);  // a message box the user reads
    got.add(r);
    handlerDone = true;
  }));
  struct stat st {};
  ASSERT_EQ(::stat(first->socketPath().c_str(), &st), 0);
  // Mode bits 077 are the group and other permissions; all must be clear.
  EXPECT_EQ(st.st_mode & 077, 0u) << "socket private to the user";

  auto second = bw::SingleInstance::acquire(dir.path(), "t");
  ASSERT_EQ(second->role(), bw::SingleInstance::Role::Second);
  EXPECT_TRUE(second->send(bw::makeHandoffRecord("bwpk://share=ABC")));
  EXPECT_TRUE(handlerDone) << "send returns only once the first instance has handled it";
  EXPECT_TRUE(second->send(bw::makeHandoffRecord("")));  // no argument: activation only
  EXPECT_EQ(got.get(), (std::vector<std::string>{"bwpk://share=ABC", ""}));
}

TEST(SingleInstance, RefusesOversizedShortAndSlowMessagesAndKeepsServing) {
  bwtest::TempDir dir;
  auto first = bw::SingleInstance::acquire(dir.path(), "t");
  bw::InlineDispatcher ui;
  Received got;
  ASSERT_TRUE(first->listen(
      ui, [&](const bw::THandoffRecord& r) { got.add(r); }, 300ms));
  // A record is exactly sizeof(THandoffRecord) bytes; one extra byte, a 100-byte fragment, and a
  // full record held 800 ms against the 300 ms read limit are each refused without an
  // acknowledgement.
  std::string record(sizeof(bw::THandoffRecord), '\0');
  EXPECT_FALSE(sendRaw(first->socketPath(), record + "x"));
  EXPECT_FALSE(sendRaw(first->socketPath(), record.substr(0, 100)));
  EXPECT_FALSE(sendRaw(first->socketPath(), record, 800ms)) << "held open past the read time-out";
  EXPECT_TRUE(got.get().empty());
  // A correct hand-off after the refusals shows the listener kept serving.
  auto second = bw::SingleInstance::acquire(dir.path(), "t");
  EXPECT_TRUE(second->send(bw::makeHandoffRecord("bwpk://share=Z")));
  EXPECT_EQ(got.get(), std::vector<std::string>{"bwpk://share=Z"});
}

TEST(SingleInstance, KilledInstanceLeavesNothingThatBlocksTheNextStart) {
  bwtest::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child takes the lock, listens, signals ready through the pipe and then pauses forever, so
  // SIGKILL leaves it no chance to clean up.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto inst = bw::SingleInstance::acquire(dir.path(), "t");
    bw::InlineDispatcher ui;
    inst->listen(ui, [](const bw::THandoffRecord&) {});
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // While the child lives, the lock is held and a new start is Second.
  EXPECT_EQ(bw::SingleInstance::acquire(dir.path(), "t")->role(), bw::SingleInstance::Role::Second);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "t.sock")) << "the stale socket is still there";

  // The lock is released by the kill while the old socket file remains, so listen must replace
  // that stale socket.
  auto next = bw::SingleInstance::acquire(dir.path(), "t");
  ASSERT_EQ(next->role(), bw::SingleInstance::Role::First);
  bw::InlineDispatcher ui;
  Received got;
  ASSERT_TRUE(next->listen(ui, [&](const bw::THandoffRecord& r) { got.add(r); }));
  EXPECT_TRUE(bw::SingleInstance::acquire(dir.path(), "t")->send(bw::makeHandoffRecord("bwpk://share=Q")));
  EXPECT_EQ(got.get(), std::vector<std::string>{"bwpk://share=Q"});
}

TEST(SingleInstance, SecondStartWithoutListenerLosesTheLinkQuietly) {
  bwtest::TempDir dir;
  // acquire takes the lock but opens no socket before listen, so the send finds nobody and returns
  // false.
  auto first = bw::SingleInstance::acquire(dir.path(), "t");  // still starting: no listener yet
  auto second = bw::SingleInstance::acquire(dir.path(), "t");
  ASSERT_EQ(second->role(), bw::SingleInstance::Role::Second);
  EXPECT_FALSE(second->send(bw::makeHandoffRecord("bwpk://share=ABC")));
}

TEST(SingleInstance, EntryDecision) {
  bwtest::TempDir dir;
  // Only the start that gets the lock receives an instance. Later calls hand off and return null;
  // a non-share link arrives as an empty text, since its record is all zero.
  auto first = bw::claimOrHandOff("", dir.path(), "e");
  ASSERT_NE(first, nullptr);
  bw::InlineDispatcher ui;
  Received got;
  ASSERT_TRUE(first->listen(ui, [&](const bw::THandoffRecord& r) { got.add(r); }));
  EXPECT_EQ(bw::claimOrHandOff("bwpk://share=ABC", dir.path(), "e"), nullptr);
  EXPECT_EQ(bw::claimOrHandOff("bwpk://jump=x", dir.path(), "e"), nullptr);
  EXPECT_EQ(got.get(), (std::vector<std::string>{"bwpk://share=ABC", ""}));
}

// A UI thread that is busy elsewhere (shutting down): deliveries wait until release().
class HeldDispatcher : public bw::UiDispatcher {
 public:
  // Counts the parked delivery and wakes waitForDelivery, then blocks until release; fn runs after
  // the lock is dropped so it can take other locks.
  void deliver(std::function<void()> fn) override {
    std::unique_lock l(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(l, [&] { return released_; });
    l.unlock();
    fn();
  }
  void waitForDelivery() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return waiting_ > 0; });
  }
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

// waitForDelivery makes sure a delivery is parked before stop is called; stop must return and
// remove the socket, and the late delivery must then reach neither the handler nor a success
// reply.
TEST(SingleInstance, StoppingDoesNotWaitForAHandOffThatWaitsForTheUiThread) {
  bwtest::TempDir dir;
  HeldDispatcher ui;  // outlives the listener's thread, as the program's dispatcher does
  std::atomic<int> handled{0};
  auto first = bw::SingleInstance::acquire(dir.path(), "t");
  ASSERT_TRUE(first->listen(ui, [&](const bw::THandoffRecord&) { ++handled; }));
  auto sent = std::async(std::launch::async, [&] {
    return bw::SingleInstance::acquire(dir.path(), "t")->send(bw::makeHandoffRecord("bwpk://share=ABC"));
  });
  ui.waitForDelivery();
  first->stop();  // on the UI thread at shutdown: must return although a delivery waits for it
  EXPECT_FALSE(std::filesystem::exists(first->socketPath()));
  ui.release();  // the UI thread gets to the delivery after all
  EXPECT_FALSE(sent.get()) << "the sender is told its link was not handled";
  EXPECT_EQ(handled, 0) << "nothing reaches the handler once stopping has begun";
}

// A switch counts in any case and in any position as a whole argument starting with "/" or "-"; a
// bare word, a longer word, text inside a link, an empty list and a lone "-" do not.
TEST(SingleInstance, AutomationSwitches) {
  struct Case {
    std::vector<std::string> args;
    bool given;
  } cases[] = {
      {{"/REGSERVER"}, true},
      {{"-unregserver"}, true},
      {{"bwpk://share=A", "/RegServer"}, true},
      {{"REGSERVER"}, false},
      {{"/REGSERVERX"}, false},
      {{"bwpk://share=/regserver"}, false},
      {{}, false},
      {{"-"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bw::automationSwitchGiven(c.args), c.given) << (c.args.empty() ? "" : c.args.back());
}

// Without a lock nothing keeps a second copy off the same database: a start that cannot take
// one must not run as if it were the only one.
TEST(SingleInstance, NoLockMeansNoStart) {
  // A folder that cannot exist and an empty path both leave the start Unsure with a problem text,
  // and claimOrHandOff returns null with refused set instead of treating the start as a hand-off.
  for (const std::filesystem::path& folder :
       {std::filesystem::path("/nonexistent/blockwright-test"), std::filesystem::path()}) {
    auto inst = bw::SingleInstance::acquire(folder, "t");
    EXPECT_EQ(inst->role(), bw::SingleInstance::Role::Unsure) << folder;
    EXPECT_FALSE(inst->problem().empty());
    bool refused = false;
    EXPECT_EQ(bw::claimOrHandOff("bwpk://share=X", folder, "t", &refused), nullptr) << folder;
    EXPECT_TRUE(refused);
  }
}

// Both programs, started twice with no runtime folder and the fallback folder taken by
// another user (or opened to everyone): each start ends with the reason, none runs.
TEST(SingleInstance, ProgramsRefuseToStartWithoutALock) {
  // The built programs are found through BW_TEST_BIN_DIR; without it the test cannot run.
  const char* binDir = std::getenv("BW_TEST_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  bwtest::TempDir tmp;
  // The fallback runtime folder is created in advance: as root it is handed to another user id,
  // otherwise it is opened to everyone, and either way it must be refused.
  const auto squat = tmp / "cache" / "blockwright-run";
  std::filesystem::create_directories(squat);
  if (::geteuid() == 0) {
    ::chmod(squat.c_str(), 0700);
    ASSERT_EQ(::chown(squat.c_str(), 65534, 65534), 0);
  } else {
    ::chmod(squat.c_str(), 0777);
  }
  std::filesystem::create_directories(tmp / "disk");
  // Every run clears XDG_RUNTIME_DIR and the display variables, points HOME and the XDG folders
  // into the temporary tree, and is capped at 60 s.
  const std::string env = "cd '" + tmp.path().string() +
                          "' && env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY DISPLAY= HOME='" + (tmp / "home").string() +
                          "' XDG_CACHE_HOME='" + (tmp / "cache").string() + "' XDG_DATA_HOME='" +
                          (tmp / "data").string() + "' XDG_CONFIG_HOME='" + (tmp / "config").string() + "' timeout 60 ";
  // Returns the program's exit code with stderr merged into out, or -1 when popen fails or the
  // program did not exit normally.
  auto run = [&](const std::string& command, std::string& out) {
    out.clear();
    std::FILE* p = ::popen((env + command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string cli = "'" + std::string(binDir) + "/blockwright-cli'";
  std::string out;
  // The storage location must be set with exit code 0 first, so a failure there is reported apart
  // from the lock checks.
  ASSERT_EQ(run(cli + " location '" + (tmp / "disk").string() + "'", out), 0) << out;
  std::vector<std::string> programs = {cli + " list"};
  // The sanitizer builds have no desktop program.
  if (std::filesystem::exists(std::filesystem::path(binDir) / "blockwright"))
    programs.push_back("'" + std::string(binDir) + "/blockwright'");
  for (const std::string& program : programs) {
    // Each program is started twice, so a refused start that leaves something behind cannot let
    // the second one run.
    for (int start = 0; start < 2; ++start) {
      EXPECT_EQ(run(program, out), 1) << program << "\n" << out;
      EXPECT_NE(out.find("cannot make sure that only one Blockwright runs"), std::string::npos) << program << "\n"
                                                                                                << out;
    }
  }
  struct stat st {};
  ASSERT_EQ(::lstat(squat.c_str(), &st), 0);
  // As root, the folder must still belong to the other user id, showing that the refusal did not
  // take it over.
  EXPECT_TRUE(::geteuid() != 0 || st.st_uid == 65534u) << "the other user's folder is left alone";
}

}  // namespace

// With XDG_RUNTIME_DIR empty, the fallback folder is created under XDG_CACHE_HOME with mode 0700
// and is never placed in /tmp.
TEST(RuntimeFolder, FallsBackToAPrivateFolderOfTheUserNeverToTmp) {
  bwtest::TempDir cache;
  bwtest::ScopedEnv noRuntime("XDG_RUNTIME_DIR", "");
  bwtest::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().string());
  std::filesystem::path dir = bw::runtimeFolder();
  ASSERT_EQ(dir, cache / "blockwright-run");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A runtime folder others may enter is passed over for the private one.
  bwtest::TempDir loose;
  ::chmod(loose.path().c_str(), 0755);
  // A runtime folder with mode 0755 is passed over even though it exists.
  bwtest::ScopedEnv looseRuntime("XDG_RUNTIME_DIR", loose.path().string());
  EXPECT_EQ(bw::runtimeFolder(), cache / "blockwright-run");
}

// Three fallbacks yield an empty path: one with mode 0777, which is left unchanged; a symbolic
// link, even to a 0700 folder; and, under root, a folder owned by another user id.
TEST(RuntimeFolder, RefusesAFallbackThatIsOpenToOthersOrALink) {
  bwtest::ScopedEnv noRuntime("XDG_RUNTIME_DIR", "");
  {
    bwtest::TempDir cache;
    bwtest::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().string());
    std::filesystem::create_directory(cache / "blockwright-run");
    ::chmod((cache / "blockwright-run").c_str(), 0777);
    EXPECT_EQ(bw::runtimeFolder(), std::filesystem::path());
    struct stat st {};
    ::lstat((cache / "blockwright-run").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0777u) << "refused, not repaired";
  }
  {
    bwtest::TempDir cache, target;
    ::chmod(target.path().c_str(), 0700);
    bwtest::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().string());
    std::filesystem::create_directory_symlink(target.path(), cache / "blockwright-run");
    EXPECT_EQ(bw::runtimeFolder(), std::filesystem::path());
  }
  if (::geteuid() == 0) {  // only root can hand a folder to another user
    bwtest::TempDir cache;
    bwtest::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().string());
    std::filesystem::create_directory(cache / "blockwright-run");
    ::chmod((cache / "blockwright-run").c_str(), 0700);
    ASSERT_EQ(::chown((cache / "blockwright-run").c_str(), 65534, 65534), 0);
    EXPECT_EQ(bw::runtimeFolder(), std::filesystem::path());
  }
}

namespace {

// Opens a connection that sends nothing; returns its descriptor, or -1 after closing it when
// connect fails.
int connectIdle(const std::filesystem::path& sock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(SingleInstance, IdleLocalConnectionsDoNotHoldUpAHandOff) {
  bwtest::TempDir dir;
  auto first = bw::SingleInstance::acquire(dir.path(), "t");
  bw::InlineDispatcher ui;
  Received got;
  // A read limit far longer than the test: only serving side by side lets the hand-off in.
  ASSERT_TRUE(first->listen(
      ui, [&](const bw::THandoffRecord& r) { got.add(r); }, std::chrono::hours(1)));
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(connectIdle(first->socketPath()));
  for (int fd : idle) ASSERT_GE(fd, 0);

  auto second = bw::SingleInstance::acquire(dir.path(), "t");
  auto sent = std::async(std::launch::async, [&] { return second->send(bw::makeHandoffRecord("bwpk://share=Q")); });
  bool answered = sent.wait_for(30s) == std::future_status::ready;
  // Closed only after the wait, so the verdict comes first and a listener that serves one at a
  // time is still freed.
  for (int fd : idle) ::close(fd);  // lets a listener that serves one at a time go on
  ASSERT_TRUE(answered) << "the hand-off waited behind idle connections";
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(got.get(), std::vector<std::string>{"bwpk://share=Q"});
}

TEST(SingleInstance, SenderGivesUpWhenTheRunningInstanceNeverAnswers) {
  bwtest::TempDir dir;
  auto first = bw::SingleInstance::acquire(dir.path(), "t");
  // A listener that takes the connection and never answers, as a hung first instance would.
  int hung = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, first->socketPath().c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(hung, 4), 0);

  auto second = bw::SingleInstance::acquire(dir.path(), "t");
  bool timedOut = false;
  // The sender waits 200 ms for the acknowledgement and reports through timedOut that it gave up
  // waiting.
  EXPECT_FALSE(second->send(bw::makeHandoffRecord("bwpk://share=Q"), 200ms, &timedOut));
  EXPECT_TRUE(timedOut);
  ::close(hung);

  // No listener at all is not a time-out: the link is simply lost.
  ::unlink(first->socketPath().c_str());
  EXPECT_FALSE(second->send(bw::makeHandoffRecord("bwpk://share=Q"), 200ms, &timedOut));
  EXPECT_FALSE(timedOut);
}

// The argument is the first one, or the one after "--", so "--help" after "--" is taken as the
// link and a lone "--" gives an empty argument.
TEST(SingleInstance, StartArgumentIsTheLinkAfterTheEndOfOptions) {
  const struct {
    std::vector<std::string> args;
    const char* argument;
  } cases[] = {
      {{}, ""},
      {{"bwpk://share=A"}, "bwpk://share=A"},
      {{"--", "bwpk://share=A"}, "bwpk://share=A"},
      {{"--", "--help"}, "--help"},
      {{"--"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(bw::startArgument(c.args), c.argument);
}
