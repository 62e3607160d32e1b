#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/common/app_context.h"
#include "core/common/fs_util.h"
#include "core/common/records.h"
#include "core/common/ui_dispatcher.h"
#include "core/common/util.h"

using namespace bw;

TEST(Helpers, SizeTextBoundaries) {
  std::pair<std::int64_t, const char*> cases[] = {
      {0, "0K"},
      {1023, "0K"},
      {1048576, "1024K"},
      {1048577, "1.0M"},
      {1073741824, "1024.0M"},
      {1073741825, "1.0G"},
      {-1, "-0.0G"},
      {5368709120, "5.0G"},
      {1310720, "1.3M"},     // 1.25: a half rounds up
      {5637144576, "5.3G"},  // 5.25
  };
  for (auto [bytes, text] : cases) EXPECT_EQ(sizeText(bytes), text) << bytes;
}

TEST(Helpers, LastUrlSegment) {
  std::pair<const char*, const char*> cases[] = {
      {"http://h/files/a.zip", "a.zip"}, {"http://h/files/dir/", "dir"}, {"a//b///", "b"}, {"", ""}, {"///", ""},
  };
  for (auto [url, seg] : cases) EXPECT_EQ(lastUrlSegment(url), seg) << url;
}

TEST(Helpers, PackIdsAreUpperHexAndNeverRepeat) {
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.insert(newPackId());  // many share one millisecond
  EXPECT_EQ(ids.size(), 200u);
  EXPECT_TRUE(std::regex_match(*ids.begin(), std::regex("[0-9A-F]{32}")));
  EXPECT_TRUE(std::regex_match(newGuid(), std::regex(R"(\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\})")));
  EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Helpers, FileVersionPlainAndPadded) {
  EXPECT_EQ(fileVersionText(VERSION_FIXTURE, false), "1.0.0.66");
  EXPECT_EQ(fileVersionText(VERSION_FIXTURE, true), "001.000.000.066");
  EXPECT_EQ(fileVersionText("/etc/hostname", false), "");
  EXPECT_EQ(fileVersionText("/no/such/file", true), "");
  // Our own programs carry the project's version.
  EXPECT_FALSE(fileVersionText(CLI_PATH, false).empty());
}

TEST(Helpers, CliPrintsItsVersion) {
  FILE* p = popen(CLI_PATH " --version", "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(std::string(buf), "blockwright-cli " + fileVersionText(CLI_PATH, false) + "\n");
}

TEST(Helpers, VersionKeepsFifteenCharacters) {
  TResInfo r;
  r.setVersion("1.12.2-forge-14.23.5");
  EXPECT_EQ(r.version, "1.12.2-forge-14");
  r.setVersion("版本一二三四五六七八九十一二三四五");
  EXPECT_EQ(r.version, "版本一二三四五六七八九十一二三");
}

TEST(Helpers, IsSelectedLooksAtTheSelection) {
  AppContext ctx;
  auto r = std::make_shared<TResInfo>();
  r->resID = "ABC";
  {
    MutexLock lock(ctx.listsMutex);
    ctx.selectedResources.push_back(r);
  }
  EXPECT_TRUE(isSelected(ctx, "ABC"));
  EXPECT_FALSE(isSelected(ctx, "abc"));
  // Emptying one list leaves an entry another list holds.
  MutexLock lock(ctx.listsMutex);
  ctx.downloadList.push_back(r);
  ctx.selectedResources.clear();
  EXPECT_EQ(ctx.downloadList.front()->resID, "ABC");
}

namespace {

// What the thread-safety analysis refuses at compile time, done anyway: a helper that takes
// the lock, called with it held.
void lockTwice(Mutex& m) NO_THREAD_SAFETY_ANALYSIS {
  m.lock();
  m.lock();
}

}  // namespace

// The lists' lock is plain: taken again by the thread that holds it, it stops the program with
// a message rather than hanging that thread for good.
TEST(Helpers, TheListsLockRefusesTheThreadThatHoldsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppContext ctx;
  EXPECT_DEATH(lockTwice(ctx.listsMutex), "taken again by the thread that holds it");
  // Let go, it is this thread's to take again.
  { MutexLock lock(ctx.listsMutex); }
  { MutexLock again(ctx.listsMutex); }
}

TEST(Paths, ContainmentAndSafeNames) {
  EXPECT_TRUE(isInside("/p/root", "/p/root/a/b"));
  EXPECT_TRUE(isInside("/p/root/", "/p/root/a"));
  EXPECT_FALSE(isInside("/p/root", "/p/root"));
  EXPECT_FALSE(isInside("/p/root", "/p/root/../x"));
  EXPECT_FALSE(isInside("/p/root", "/p/rootx/a"));
  EXPECT_FALSE(isInside("", "/a"));

  for (const char* ok : {"pack", "Steve's World", "我的世界", "a.b"}) EXPECT_TRUE(isSafeFileName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a\nb"}) EXPECT_FALSE(isSafeFileName(bad)) << bad;
  for (const char* ok : {"game/run.sh", "run.sh", "a/./b"}) EXPECT_TRUE(isSafeRelativePath(ok)) << ok;
  for (const char* bad : {"/abs", "../x", "a/../../x", "a//b", "a\\..\\b", ""})
    EXPECT_FALSE(isSafeRelativePath(bad)) << bad;
}

TEST(UiDispatcher, WorkerIsReleasedWhenItsDeliveryThrows) {
  EventLoopDispatcher ui;  // this thread plays the UI thread
  std::promise<void> returned;
  std::thread worker([&] {
    ui.deliver([] { throw std::runtime_error("handler failed"); });
    returned.set_value();
  });
  EXPECT_THROW(ui.processPending(std::chrono::seconds(30)), std::runtime_error);
  // Only a guard against hanging for ever: the worker is released at once.
  auto done = returned.get_future();
  bool released = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(released);
  if (released)
    worker.join();
  else
    worker.detach();
  // The queue goes on working afterwards.
  std::thread second([&] { ui.deliver([] {}); });
  EXPECT_EQ(ui.processPending(std::chrono::seconds(30)), 1);
  second.join();
}

// Winding down: the UI thread stops running deliveries and joins workers that may be
// waiting for it; close() must let every one of them go, without running what they sent.
TEST(UiDispatcher, CloseReleasesWaitingAndLaterWorkersWithoutRunningThem) {
  EventLoopDispatcher ui;
  std::atomic<int> ran{0};
  std::thread waiting([&] { ui.deliver([&] { ++ran; }); });
  while (ui.pending() == 0) std::this_thread::yield();
  ui.close();
  waiting.join();  // hangs here without close()
  std::thread later([&] { ui.deliver([&] { ++ran; }); });
  later.join();
  EXPECT_EQ(ui.processPending(), 0);
  EXPECT_EQ(ran.load(), 0);
  ui.deliver([&] { ++ran; });  // the UI thread's own calls still run
  EXPECT_EQ(ran.load(), 1);
}
