// The engine library through its XL_* names, against the real devserver on 127.0.0.1.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "core/download/engine_binding.h"
#include "engine/task_state.h"
#include "scripted_server.h"
#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace bwtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each call draws from a Mersenne Twister seeded with `seed` and keeps the low byte of each 32-bit
// draw, so the same size and seed always give the same bytes. Tests use a different seed per file
// so the contents differ.
std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Widens each char to one char16_t unit with no decoding, which is only correct for ASCII input;
// every URL passed here is ASCII.
std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Reads the whole file in binary mode. A missing file gives an empty string rather than an
// exception, so a comparison with the expected bytes just fails.
std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh temporary directory, a devserver serving files from tmp/server, an output
// folder tmp/out and a loaded engine. Tests serve files first, then create tasks and poll them.
class EngineTest : public ::testing::Test {
 protected:
  // Members are built before SetUp runs, so the devserver already exists here; the engine is
  // started last.
  void SetUp() override {
    out = tmp.path() / "out";
    fs::create_directories(out);
    startEngine();
  }
  void TearDown() override { stopEngine(); }

  void startEngine() {
    ASSERT_TRUE(engine.LoadEngine(std::string(BW_BIN_DIR) + "/xldl.so", false));
    ASSERT_TRUE(api().XL_Init());
  }
  // The loaded() guard lets TearDown call this after a test has already stopped the engine,
  // without a second XL_UnInit.
  void stopEngine() {
    if (!engine.loaded()) return;
    api().XL_UnInit();
    engine.UnloadEngine();
  }
  const bw::EngineEntryPoints& api() { return engine.api(); }

  // Overwriting a name that is already served changes what later requests for it get, as
  // changed.bin relies on.
  void serve(const std::string& name, const std::string& bytes) {
    std::ofstream(server.filesDir() / name, std::ios::binary) << bytes;
  }
  std::string url(const std::string& name) { return server.siteUrl() + "/files/" + name; }

  // Returns 0 both when prepareTaskParams refuses the input and when XL_CreateTask does, so the
  // refusal test treats either refusal as a pass.
  XL_TASK create(const std::string& u, const std::string& name, const std::string& dir) {
    bw::EngineTaskParams p;
    if (!bw::prepareTaskParams(p, u, name, dir)) return 0;
    return api().XL_CreateTask(&p);
  }
  // Creates and starts a task for url(name) saved under the same name in `out`. The checks are
  // EXPECT, so a failed create still returns 0 and the test goes on to report later symptoms.
  XL_TASK startTask(const std::string& name) {
    XL_TASK t = create(url(name), name, out.string() + "/");
    EXPECT_NE(t, 0);
    EXPECT_TRUE(api().XL_StartTask(t));
    return t;
  }
  // The struct is initialised before the query and the query's result is ignored, so for an
  // unknown handle the initialised values come back.
  bw::EngineTaskInfo info(XL_TASK t) {
    bw::EngineTaskInfo i;
    bw::InitTaskInfo(i);
    api().XL_QueryTaskInfoEx(t, &i);
    return i;
  }
  // Waits for one of the end states (or `until`), at most 30 s.
  bw::EngineTaskInfo waitEnd(XL_TASK t, const std::function<bool(const bw::EngineTaskInfo&)>& until = nullptr) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      auto i = info(t);
      const auto s = bw::taskStatus(i);
      // With a predicate, only the predicate ends the wait. A task that reaches an end state first
      // keeps being polled until the 30 s limit.
      if (until ? until(i) : (s == bw::TSC_COMPLETE || s == bw::TSC_ERROR)) return i;
      if (std::chrono::steady_clock::now() > end) {
        // A non-fatal failure that returns the last info, so the caller's own status check still
        // shows the stuck state.
        ADD_FAILURE() << "task " << t << " stuck in status " << int(s);
        return i;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  // Keeps the devserver log entries whose path is exactly /files/<name>, in logged order. Entries
  // without a path compare as an empty string.
  std::vector<nlohmann::json> requestsFor(const std::string& name) {
    std::vector<nlohmann::json> r;
    for (const auto& e : server.log())
      if (e.value("path", "") == "/files/" + name) r.push_back(e);
    return r;
  }
  // A partial file of `name` holding its first `cut` bytes, left by a dropped connection.
  void leavePartial(const std::string& name, std::int64_t cut) {
    // A count of 1 cuts only the first request, so the next request for the name gets the whole
    // answer.
    server.setFault(name, {{"closeAfter", cut}, {"count", 1}});
    const XL_TASK t = startTask(name);
    const auto i = waitEnd(t);
    ASSERT_EQ(bw::taskStatus(i), bw::TSC_ERROR);
    // Every byte received before the drop must be in name.bwpart, and only those bytes.
    ASSERT_EQ(fs::file_size(out / (name + ".bwpart")), static_cast<std::uintmax_t>(cut));
    ASSERT_FALSE(fs::exists(out / name));
    // Deleting the task leaves its .bwpart, unlike XL_DelTempFile, so a later task for the same
    // name resumes from it. Clearing the log leaves only that later task's requests.
    api().XL_DeleteTask(t);
    server.clearLog();
  }

  // Declared before `server`, whose constructor uses tmp.path(), and destroyed after it.
  TempDir tmp;
  DevServer server{tmp.path() / "server"};
  fs::path out;
  bw::EngineBinding engine;
};

TEST_F(EngineTest, DownloadsSeveralFilesAtOnceByteExact) {
  // Covers an empty file, a single byte, a non-ASCII name, a mid-size file and 3 << 20 = 3,145,728
  // bytes.
  const std::vector<std::pair<std::string, std::string>> files = {{"empty.bin", ""},
                                                                  {"one.bin", "x"},
                                                                  {"整合包.zip", randomBytes(70000, 1)},
                                                                  {"big.bin", randomBytes(3 << 20, 2)},
                                                                  {"mid.bin", randomBytes(500000, 3)}};
  std::vector<XL_TASK> tasks;
  for (const auto& [name, bytes] : files) serve(name, bytes);
  // All tasks are started before any wait, so the transfers run side by side.
  for (const auto& [name, bytes] : files) tasks.push_back(startTask(name));
  for (std::size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k].first);
    const auto i = waitEnd(tasks[k]);
    ASSERT_EQ(bw::taskStatus(i), bw::TSC_COMPLETE) << bw::taskFailCode(i);
    EXPECT_EQ(bw::taskReceived(i), static_cast<std::int64_t>(files[k].second.size()));
    EXPECT_FLOAT_EQ(bw::taskFraction(i), 1.0f);
    EXPECT_EQ(fileBytes(out / files[k].first), files[k].second);
    // A completed task leaves neither its partial file nor the .meta beside it.
    EXPECT_FALSE(fs::exists(out / (files[k].first + ".bwpart")));
    EXPECT_FALSE(fs::exists(out / (files[k].first + ".bwpart.meta")));
  }
  EXPECT_TRUE(api().XL_StartTask(tasks[0]));  // complete: nothing to do
  // Nothing is running, so there is nothing to stop; EngineTaskStatus below allows no move out of
  // complete.
  EXPECT_FALSE(api().XL_StopTask(tasks[0]));
}

TEST_F(EngineTest, ACutTransferResumesFromItsLastByte) {
  const std::string bytes = randomBytes(300000, 4);
  serve("cut.bin", bytes);
  // Leaves 100,000 of the 300,000 bytes. The new task picks up that partial, so only one request
  // is expected: a 206 for bytes=100000- that carries an If-Range.
  leavePartial("cut.bin", 100000);
  const XL_TASK t = startTask("cut.bin");
  ASSERT_EQ(bw::taskStatus(waitEnd(t)), bw::TSC_COMPLETE);
  EXPECT_EQ(fileBytes(out / "cut.bin"), bytes);
  const auto reqs = requestsFor("cut.bin");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].value("range", ""), "bytes=100000-");
  EXPECT_EQ(reqs[0].value("status", 0), 206);
  EXPECT_FALSE(reqs[0].value("ifRange", "").empty());
}

TEST_F(EngineTest, AFailedTaskStartedAgainResumesAndReportsTheDroppedConnection) {
  const std::string bytes = randomBytes(200000, 5);
  serve("again.bin", bytes);
  // Only the first request is cut after 50,000 bytes; the retry gets the full stream.
  server.setFault("again.bin", {{"closeAfter", 50000}, {"count", 1}});
  const XL_TASK t = startTask("again.bin");
  const auto failed = waitEnd(t);
  ASSERT_EQ(bw::taskStatus(failed), bw::TSC_ERROR);
  EXPECT_EQ(bw::taskFailCode(failed), 1000 + 18);  // connection closed before the announced length
  // The same handle runs again, moving from error to downloading, with no new task created.
  EXPECT_TRUE(api().XL_StartTask(t));              // the queue's retry
  ASSERT_EQ(bw::taskStatus(waitEnd(t)), bw::TSC_COMPLETE);
  EXPECT_EQ(fileBytes(out / "again.bin"), bytes);
  // back() is the retry's request, which must start at the 50,000 bytes kept.
  EXPECT_EQ(requestsFor("again.bin").back().value("range", ""), "bytes=50000-");
}

TEST_F(EngineTest, AnEngineRestartedMidTransferResumes) {
  const std::string bytes = randomBytes(1 << 20, 6);
  serve("slow.bin", bytes);
  // The limit keeps the 1 MiB transfer running long enough for the 100,000-byte condition to fire
  // before it ends.
  server.setFault("slow.bin", {{"rateLimit", 200000}});
  XL_TASK t = startTask("slow.bin");
  waitEnd(t, [](const bw::EngineTaskInfo& i) { return bw::taskReceived(i) >= 100000; });
  stopEngine();  // the program ends mid-transfer
  // Measured after the engine is gone, so the size no longer changes; the restarted engine must
  // resume at exactly this offset.
  const auto kept = static_cast<std::int64_t>(fs::file_size(out / "slow.bin.bwpart"));
  ASSERT_GT(kept, 0);
  // An empty object clears the rate limit for the resumed run.
  server.setFault("slow.bin", nlohmann::json::object());
  server.clearLog();
  // A fresh engine holds no tasks, so resuming can only rest on the .bwpart and .meta files on
  // disk.
  startEngine();
  t = startTask("slow.bin");
  ASSERT_EQ(bw::taskStatus(waitEnd(t)), bw::TSC_COMPLETE);
  EXPECT_EQ(fileBytes(out / "slow.bin"), bytes);
  EXPECT_EQ(requestsFor("slow.bin").at(0).value("range", ""), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(EngineTest, AnIgnoredRangeOrAChangedFileStartsFromZero) {
  const std::string bytes = randomBytes(150000, 7);
  serve("ignored.bin", bytes);
  serve("changed.bin", bytes);
  // Both names start with a 60,000-byte partial. Then ignored.bin is served ignoring Range, and
  // changed.bin is replaced by 120,000 different bytes.
  leavePartial("ignored.bin", 60000);
  leavePartial("changed.bin", 60000);
  server.setFault("ignored.bin", {{"ignoreRange", true}});
  const std::string replaced = randomBytes(120000, 8);  // another size: another ETag
  serve("changed.bin", replaced);
  const XL_TASK a = startTask("ignored.bin");
  const XL_TASK b = startTask("changed.bin");
  ASSERT_EQ(bw::taskStatus(waitEnd(a)), bw::TSC_COMPLETE);
  ASSERT_EQ(bw::taskStatus(waitEnd(b)), bw::TSC_COMPLETE);
  EXPECT_EQ(fileBytes(out / "ignored.bin"), bytes);
  // The replaced file must arrive whole, not spliced onto the old 60,000 bytes.
  EXPECT_EQ(fileBytes(out / "changed.bin"), replaced);
  // The changed file's first request after the partial is answered 200, the whole file, rather
  // than a 206.
  EXPECT_EQ(requestsFor("changed.bin").at(0).value("status", 0), 200);
}

TEST_F(EngineTest, FailuresNeverReachTheFinalName) {
  bwtest::ScopedEnv stall("XLDL_STALL_SECONDS", "1");
  stopEngine();  // the inactivity limit is read when the engine starts
  startEngine();
  serve("gone.bin", "data");
  serve("broken.bin", randomBytes(10000, 9));
  serve("stalled.bin", randomBytes(10000, 10));
  serve("short.bin", randomBytes(10000, 11));
  // 404 and 500 answers, an answer delayed past the one-second inactivity limit, and a connection
  // closed after 4,000 of 10,000 bytes.
  server.setFault("gone.bin", {{"status", 404}});
  server.setFault("broken.bin", {{"status", 500}});
  server.setFault("stalled.bin", {{"delayMs", 5000}});
  server.setFault("short.bin", {{"closeAfter", 4000}});
  const struct {
    const char* name;
    std::int32_t code;
  } cases[] = {
      {"gone.bin", 404}, {"broken.bin", 500}, {"stalled.bin", 1028}, {"short.bin", 1018}, {"missing.bin", 404}};
  std::vector<XL_TASK> tasks;
  // All five start together; each must end in error without creating its final name.
  for (const auto& c : cases) tasks.push_back(startTask(c.name));
  for (std::size_t k = 0; k < tasks.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    const auto i = waitEnd(tasks[k]);
    EXPECT_EQ(bw::taskStatus(i), bw::TSC_ERROR);
    EXPECT_EQ(bw::taskFailCode(i), cases[k].code);
    EXPECT_FALSE(fs::exists(out / cases[k].name));
  }
}

TEST_F(EngineTest, AFullDiskFailsTheTaskAndKeepsWhatWasWritten) {
  // A file-size limit on the process makes writes fail the way a full disk does.
  serve("full.bin", randomBytes(300000, 15));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the test
  // process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered and the hard one is kept, so it can be raised back without
  // privilege.
  small.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const XL_TASK t = startTask("full.bin");
  const auto i = waitEnd(t);
  // No ASSERT sits between lowering and restoring the limit, so it is restored even when the
  // checks below fail.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(bw::taskStatus(i), bw::TSC_ERROR);
  EXPECT_EQ(bw::taskFailCode(i), XLDL_FAIL_WRITE);
  EXPECT_FALSE(fs::exists(out / "full.bin"));
  // At most 100,000 bytes: the limit caps any one file the process writes.
  EXPECT_LE(fs::file_size(out / "full.bin.bwpart"), 100000u);
}

TEST_F(EngineTest, AFullVolumeIsReportedAsSuchAndItsBytesResumeOnceThereIsRoom) {
  const fs::path small = tmp.path() / "small";
  fs::create_directories(small);
  // The && stops before mounting when not root. The 400 KiB tmpfs is a volume that can really fill
  // up.
  if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=400k") != 0)
    GTEST_SKIP() << "a small volume needs root (mount -t tmpfs)";
  struct Unmount {
    fs::path at;
    // The destructor unmounts even when an ASSERT leaves the test early. MNT_DETACH detaches the
    // mount even while files on it are still open.
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  // 250,000 bytes of junk leave about 150,000 bytes of the 400 KiB free, less than the
  // 300,000-byte download, so the volume fills mid-file.
  std::ofstream(small / "junk", std::ios::binary) << std::string(250000, 'j');
  const std::string bytes = randomBytes(300000, 16);
  serve("big.bin", bytes);
  // Created directly because startTask always saves into `out`.
  XL_TASK t = create(url("big.bin"), "big.bin", small.string() + "/");
  ASSERT_TRUE(api().XL_StartTask(t));
  auto i = waitEnd(t);
  EXPECT_EQ(bw::taskStatus(i), bw::TSC_ERROR);
  EXPECT_EQ(bw::taskFailCode(i), XLDL_FAIL_DISK_FULL);
  EXPECT_FALSE(fs::exists(small / "big.bin"));
  ASSERT_TRUE(fs::exists(small / "big.bin.bwpart.meta")) << "what was written stays resumable";
  const auto kept = fs::file_size(small / "big.bin.bwpart");
  EXPECT_GT(kept, 0u);

  // Removing the junk makes room; the same handle is then restarted.
  fs::remove(small / "junk");
  server.clearLog();
  ASSERT_TRUE(api().XL_StartTask(t));
  i = waitEnd(t);
  EXPECT_EQ(bw::taskStatus(i), bw::TSC_COMPLETE);
  EXPECT_EQ(fileBytes(small / "big.bin"), bytes);
  auto requests = requestsFor("big.bin");
  // A single request, resuming at the size kept after the disk filled.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].value("range", ""), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(EngineTest, ATricklingTransferCountsAsStalled) {
  bwtest::ScopedEnv stall("XLDL_STALL_SECONDS", "2");
  stopEngine();  // the limit is read when the engine starts
  startEngine();
  serve("trickle.bin", randomBytes(100000, 17));
  // Bytes keep arriving, only slowly. It must fail with the same code as the delayed answer, which
  // sent nothing.
  server.setFault("trickle.bin", {{"rateLimit", 100}});
  const auto i = waitEnd(startTask("trickle.bin"));
  EXPECT_EQ(bw::taskStatus(i), bw::TSC_ERROR);
  EXPECT_EQ(bw::taskFailCode(i), 1028);
  EXPECT_FALSE(fs::exists(out / "trickle.bin"));
}

TEST_F(EngineTest, RefusesTasksThatCouldLandOutsideTheirFolderOrAreNotHttp) {
  const std::string dir = out.string() + "/";
  const struct {
    // Non-HTTP schemes, a string that is not a URL, names that climb out, name a subfolder or are
    // empty, and target folders that are relative or empty.
    std::string url, name, dir;
  } cases[] = {{"ftp://127.0.0.1/a", "a", dir},
               {"file:///etc/passwd", "a", dir},
               {"javascript:alert(1)", "a", dir},
               {"not a url", "a", dir},
               {url("a"), "../a", dir},
               {url("a"), "sub/a", dir},
               {url("a"), "..", dir},
               {url("a"), "", dir},
               {url("a"), "a", "relative/"},
               {url("a"), "a", ""}};
  // Each case must be refused either by prepareTaskParams or by XL_CreateTask; create returns 0
  // for both.
  for (const auto& c : cases) EXPECT_EQ(create(c.url, c.name, c.dir), 0) << c.url << " " << c.name << " " << c.dir;
  // A lone surrogate in the file name.
  bw::EngineTaskParams p;
  ASSERT_TRUE(bw::prepareTaskParams(p, url("a"), "a", dir));
  // Overwrites the two bytes of the UTF-16 unit after "a" in the raw parameters so that, read
  // little-endian, it is 0xD800, a high surrogate with no low one after it.
  p.bytes[bw::task_params::kFileName + 2] = 0x00;
  p.bytes[bw::task_params::kFileName + 3] = 0xD8;
  EXPECT_EQ(api().XL_CreateTask(&p), 0);
  // Port 1 is never contacted; creating a task only checks its input.
  EXPECT_NE(create("HTTP://127.0.0.1:1/a", "a", dir), 0);  // scheme case does not matter
}

TEST_F(EngineTest, StopDeleteAndTempFileRemoval) {
  serve("stop.bin", randomBytes(1 << 20, 12));
  server.setFault("stop.bin", {{"rateLimit", 100000}});
  const XL_TASK t = startTask("stop.bin");
  // Waits until some bytes arrived, so the stop below meets a running transfer.
  waitEnd(t, [](const bw::EngineTaskInfo& i) { return bw::taskReceived(i) > 0; });
  bw::EngineTaskParams p;
  ASSERT_TRUE(bw::prepareTaskParams(p, url("stop.bin"), "stop.bin", out.string() + "/"));
  EXPECT_FALSE(api().XL_DelTempFile(&p));  // still being written
  ASSERT_TRUE(api().XL_StopTask(t));
  // Read straight after the stop, so the move to pause has already happened when XL_StopTask
  // returns.
  EXPECT_EQ(bw::taskStatus(info(t)), bw::TSC_PAUSE);
  EXPECT_TRUE(fs::exists(out / "stop.bin.bwpart"));
  EXPECT_TRUE(fs::exists(out / "stop.bin.bwpart.meta"));
  // Deleting the task ends its use of the partial, so XL_DelTempFile can then remove both files.
  EXPECT_TRUE(api().XL_DeleteTask(t));
  EXPECT_TRUE(api().XL_DelTempFile(&p));
  EXPECT_FALSE(fs::exists(out / "stop.bin.bwpart"));
  EXPECT_FALSE(fs::exists(out / "stop.bin.bwpart.meta"));
  // Never read: every call below is expected to refuse the deleted handle.
  bw::EngineTaskInfo i;
  EXPECT_FALSE(api().XL_QueryTaskInfoEx(t, &i));
  EXPECT_FALSE(api().XL_StopTask(t));
  EXPECT_FALSE(api().XL_StartTask(t));
}

TEST_F(EngineTest, ANewerTaskForTheSameFileTakesItOver) {
  const std::string bytes = randomBytes(400000, 13);
  serve("twice.bin", bytes);
  // Only the first request is slowed, so the second task downloads at full speed.
  server.setFault("twice.bin", {{"rateLimit", 100000}, {"count", 1}});
  const XL_TASK first = startTask("twice.bin");
  // The second task is started only after the first has received bytes.
  waitEnd(first, [](const bw::EngineTaskInfo& i) { return bw::taskReceived(i) > 0; });
  const XL_TASK second = startTask("twice.bin");
  ASSERT_EQ(bw::taskStatus(waitEnd(second)), bw::TSC_COMPLETE);
  // The first task ends paused, not failed, once the newer one has taken its file over.
  EXPECT_EQ(bw::taskStatus(info(first)), bw::TSC_PAUSE);
  EXPECT_EQ(fileBytes(out / "twice.bin"), bytes);
}

TEST_F(EngineTest, AResumedAnswerThatDoesNotContinueTheOldBytesStartsFromZero) {
  // Each server first sends 60,000 of the 150,000 bytes it announces for the old file (ETag
  // "v1") and drops the connection; the resume request then gets the case's answer, and any
  // request without a range the whole current file.
  const std::string oldFile = randomBytes(150000, 16);
  // In each case the resume answer does not continue the old 60,000 bytes: the range starts at 0,
  // the total grew to 200,000, or the ETag is no longer "v1".
  const struct Case {
    const char* name;
    std::string current, etag;
    std::string contentRange;  // of the answer to the resume request
    std::size_t from;          // where that answer's body starts in `current`
  } cases[] = {
      {"wrong-range.bin", oldFile, "\"v1\"", "bytes 0-149999/150000", 0},
      {"longer.bin", randomBytes(200000, 17), "\"v2\"", "bytes 60000-199999/200000", 60000},  // If-Range ignored
      {"same-size.bin", randomBytes(150000, 18), "\"v3\"", "bytes 60000-149999/150000", 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `index` counts requests to this server, so the first request always gets the dropped
    // 60,000-byte answer whatever its head holds.
    ScriptedServer server([&](const std::string& head, int index) {
      if (index == 0) return ScriptedServer::answer("200 OK", "ETag: \"v1\"\r\n", oldFile.substr(0, 60000), 150000);
      if (head.find("\r\nRange: bytes=60000-") != std::string::npos)
        return ScriptedServer::answer("206 Partial Content",
                                      "ETag: " + c.etag + "\r\nContent-Range: " + c.contentRange + "\r\n",
                                      c.current.substr(c.from));
      return ScriptedServer::answer("200 OK", "ETag: " + c.etag + "\r\n", c.current);
    });
    // A new server is made on each loop pass, so every case has its own address and request list.
    const XL_TASK t = create(server.url("/" + std::string(c.name)), c.name, out.string() + "/");
    ASSERT_TRUE(api().XL_StartTask(t));
    ASSERT_EQ(bw::taskStatus(waitEnd(t)), bw::TSC_ERROR);  // the dropped connection
    ASSERT_TRUE(api().XL_StartTask(t));
    const auto i = waitEnd(t);
    ASSERT_EQ(bw::taskStatus(i), bw::TSC_COMPLETE) << bw::taskFailCode(i);
    EXPECT_TRUE(fileBytes(out / c.name) == c.current);  // not spliced from two files
    const auto reqs = server.requests();
    // Exactly three requests: the dropped first one, the resume with If-Range "v1", and a fresh
    // request without Range after the engine refused the 206.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_NE(reqs[1].find("If-Range: \"v1\""), std::string::npos) << reqs[1];
    EXPECT_EQ(reqs[2].find("Range:"), std::string::npos) << reqs[2];
  }
}

TEST_F(EngineTest, RedirectsAreFollowedWithinALimitAndOnlyToHttp) {
  const std::string bytes = randomBytes(40000, 20);
  serve("moved.bin", bytes);
  const std::string target = url("moved.bin");
  // rfind(..., 0) == 0 tests a prefix. /loop redirects to itself and /local to a file URL;
  // anything else goes to the devserver copy.
  ScriptedServer redirector([&](const std::string& head, int) {
    std::string to = target;
    if (head.rfind("GET /loop", 0) == 0) to = "/loop";
    if (head.rfind("GET /local", 0) == 0) to = "file:///etc/hostname";
    return ScriptedServer::answer("302 Found", "Location: " + to + "\r\n", "<html>moved</html>");
  });
  const struct {
    const char* path;
    std::uint8_t status;
    std::int32_t code;  // when failed
  } cases[] = {{"/moved", bw::TSC_COMPLETE, 0}, {"/loop", bw::TSC_ERROR, 1047}, {"/local", bw::TSC_ERROR, 1001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Skips the leading slash, so "/moved" saves as "moved.out".
    const std::string name = std::string(c.path + 1) + ".out";
    const XL_TASK t = create(redirector.url(c.path), name, out.string() + "/");
    ASSERT_TRUE(api().XL_StartTask(t));
    const auto i = waitEnd(t);
    ASSERT_EQ(bw::taskStatus(i), c.status) << bw::taskFailCode(i);
    if (c.status == bw::TSC_COMPLETE) {
      EXPECT_TRUE(fileBytes(out / name) == bytes);
    } else {
      EXPECT_EQ(bw::taskFailCode(i), c.code);
      EXPECT_FALSE(fs::exists(out / name));
    }
  }
}

TEST_F(EngineTest, UserAgentProxyAndFileSizeReachTheServer) {
  bwtest::ScopedEnv noProxy("no_proxy", ""), noProxyUpper("NO_PROXY", "");
  const std::string bytes = randomBytes(12345, 19);
  serve("ua.bin", bytes);
  // Set before the task starts; the devserver logs the User-Agent of each request it gets.
  api().XL_SetUserAgent(u"BlockwrightTest/1.0");
  const XL_TASK t = startTask("ua.bin");
  ASSERT_EQ(bw::taskStatus(waitEnd(t)), bw::TSC_COMPLETE);
  EXPECT_EQ(requestsFor("ua.bin").at(0).value("userAgent", ""), "BlockwrightTest/1.0");

  // Starts at -1, so a call that succeeds without writing the size would show.
  std::int64_t size = -1;
  const std::u16string direct = u16(url("ua.bin"));
  EXPECT_TRUE(api().XL_GetFileSizeWithUrl(direct.c_str(), &size));
  EXPECT_EQ(size, 12345);
  const std::u16string missing = u16(url("missing.bin"));
  EXPECT_FALSE(api().XL_GetFileSizeWithUrl(missing.c_str(), &size));
  EXPECT_FALSE(api().XL_GetFileSizeWithUrl(u"ftp://127.0.0.1/a", &size));

  // Through a proxy: every request goes to it, with the whole URL in the request line.
  ScriptedServer proxy([](const std::string& head, int) {
    return ScriptedServer::answer("200 OK", "", head.rfind("HEAD ", 0) == 0 ? "" : "via proxy", 9);
  });
  // An empty path gives the proxy's base address.
  ASSERT_TRUE(api().XL_SetProxy(u16(proxy.url("")).c_str()));
  EXPECT_TRUE(api().XL_GetFileSizeWithUrl(direct.c_str(), &size));
  EXPECT_EQ(size, 9);
  const XL_TASK viaProxy = create(url("ua.bin"), "proxied.bin", out.string() + "/");
  ASSERT_TRUE(api().XL_StartTask(viaProxy));
  ASSERT_EQ(bw::taskStatus(waitEnd(viaProxy)), bw::TSC_COMPLETE);
  EXPECT_EQ(fileBytes(out / "proxied.bin"), "via proxy");
  for (const auto& head : proxy.requests())
    EXPECT_NE(head.find(" " + url("ua.bin") + " HTTP/1.1\r\n"), std::string::npos);
  // nullptr turns the proxy off; the direct size of 12,345 bytes comes back.
  EXPECT_TRUE(api().XL_SetProxy(nullptr));
  EXPECT_TRUE(api().XL_GetFileSizeWithUrl(direct.c_str(), &size));
  EXPECT_EQ(size, 12345);
}

TEST_F(EngineTest, AnOlderTaskWaitingForASlotDoesNotTakeTheFileBack) {
  // Sixteen transfers to a server that never answers fill every slot, so the next tasks wait.
  ScriptedServer silent(nullptr);
  std::vector<XL_TASK> busy;
  for (int k = 0; k < 16; ++k) {
    busy.push_back(create(silent.url("/hold"), "hold" + std::to_string(k), out.string() + "/"));
    ASSERT_TRUE(api().XL_StartTask(busy.back()));
  }
  serve("x.bin", "x");
  const XL_TASK older = startTask("x.bin");
  const XL_TASK newer = startTask("x.bin");
  // The newer task keeps the downloading status while it waits for a slot, and the older task for
  // the same file is paused.
  EXPECT_EQ(bw::taskStatus(info(older)), bw::TSC_PAUSE);
  EXPECT_EQ(bw::taskStatus(info(newer)), bw::TSC_DOWNLOADING);
  // The pack is cancelled: the newer task goes, and nothing is left that would write the file.
  ASSERT_TRUE(api().XL_StopTask(newer));
  ASSERT_TRUE(api().XL_DeleteTask(newer));
  bw::EngineTaskParams p;
  ASSERT_TRUE(bw::prepareTaskParams(p, url("x.bin"), "x.bin", out.string() + "/"));
  // Succeeds only if no task is left writing x.bin.
  EXPECT_TRUE(api().XL_DelTempFile(&p));
  // Frees the slots before TearDown unloads the engine.
  for (XL_TASK t : busy) api().XL_DeleteTask(t);
}

TEST_F(EngineTest, QueriesFromAnotherThreadWhileTasksComeAndGo) {
  serve("q.bin", randomBytes(20000, 14));
  std::atomic<bool> done{false};
  std::thread poller([&] {
    bw::EngineTaskInfo i;
    // Polls handles 1 to 39 in a loop, including ones that were never made or are already deleted,
    // while the main thread creates and deletes them.
    while (!done)
      for (XL_TASK t = 1; t < 40; ++t) api().XL_QueryTaskInfoEx(t, &i);
  });
  for (int round = 0; round < 30; ++round) {
    // round % 3 reuses three names, so newer tasks keep taking files over from older ones; odd
    // rounds also stop before deleting.
    const XL_TASK t = create(url("q.bin"), "q" + std::to_string(round % 3) + ".bin", out.string() + "/");
    ASSERT_NE(t, 0);
    api().XL_StartTask(t);
    if (round % 2) api().XL_StopTask(t);
    api().XL_DeleteTask(t);
  }
  done = true;
  poller.join();
}

TEST_F(EngineTest, ValidatorsDecideWhetherAndHowATransferResumes) {
  // The first answer drops after 60,000 of 150,000 bytes; the second is a correct continuation
  // when asked for one, else the whole file. What decides is the validator the first answer
  // carried: only a strong ETag or a Last-Modified date can prove the bytes still belong.
  const std::string bytes = randomBytes(150000, 30);
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  const struct Case {
    const char* name;
    std::string headers;
    std::string ifRange;  // empty: no resume
  } cases[] = {
      {"weak-and-date.bin", "ETag: W/\"w1\"\r\nLast-Modified: " + date + "\r\n", date},
      {"weak-only.bin", "ETag: W/\"w1\"\r\n", ""},
      {"date-only.bin", "Last-Modified: " + date + "\r\n", date},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](const std::string& head, int index) {
      if (index == 0) return ScriptedServer::answer("200 OK", c.headers, bytes.substr(0, 60000), 150000);
      if (head.find("\r\nRange: bytes=60000-") != std::string::npos)
        return ScriptedServer::answer("206 Partial Content", c.headers + "Content-Range: bytes 60000-149999/150000\r\n",
                                      bytes.substr(60000));
      return ScriptedServer::answer("200 OK", c.headers, bytes);
    });
    const XL_TASK t = create(server.url("/" + std::string(c.name)), c.name, out.string() + "/");
    ASSERT_TRUE(api().XL_StartTask(t));
    ASSERT_EQ(bw::taskStatus(waitEnd(t)), bw::TSC_ERROR);
    ASSERT_TRUE(api().XL_StartTask(t));
    const auto i = waitEnd(t);
    ASSERT_EQ(bw::taskStatus(i), bw::TSC_COMPLETE) << bw::taskFailCode(i);
    EXPECT_TRUE(fileBytes(out / c.name) == bytes);
    const auto reqs = server.requests();
    // Exactly two requests in every case: resumed or not, the second request finishes the file.
    ASSERT_EQ(reqs.size(), 2u);
    if (c.ifRange.empty()) {
      // A weak ETag alone cannot prove the bytes still belong, so the retry asks for the whole
      // file without Range.
      EXPECT_EQ(reqs[1].find("Range:"), std::string::npos) << reqs[1];
    } else {
      EXPECT_NE(reqs[1].find("\r\nRange: bytes=60000-"), std::string::npos) << reqs[1];
      // When a Last-Modified date is present, it is sent as If-Range even if a weak ETag is
      // present too.
      EXPECT_NE(reqs[1].find("If-Range: " + c.ifRange + "\r\n"), std::string::npos) << reqs[1];
    }
  }
}

TEST_F(EngineTest, A416BeginsFromZeroAndEndlessBadRangesGiveUp) {
  const std::string oldFile = randomBytes(150000, 31), shorter = randomBytes(40000, 32);
  {
    // The file shrank below what we hold: 416 to the resume, then the whole new file.
    ScriptedServer server([&](const std::string& head, int index) {
      if (index == 0) return ScriptedServer::answer("200 OK", "ETag: \"v1\"\r\n", oldFile.substr(0, 60000), 150000);
      if (head.find("\r\nRange:") != std::string::npos)
        return ScriptedServer::answer("416 Range Not Satisfiable", "Content-Range: bytes */40000\r\n", "");
      return ScriptedServer::answer("200 OK", "ETag: \"v2\"\r\n", shorter);
    });
    const XL_TASK t = create(server.url("/shrunk.bin"), "shrunk.bin", out.string() + "/");
    ASSERT_TRUE(api().XL_StartTask(t));
    ASSERT_EQ(bw::taskStatus(waitEnd(t)), bw::TSC_ERROR);
    ASSERT_TRUE(api().XL_StartTask(t));
    const auto i = waitEnd(t);
    ASSERT_EQ(bw::taskStatus(i), bw::TSC_COMPLETE) << bw::taskFailCode(i);
    EXPECT_TRUE(fileBytes(out / "shrunk.bin") == shorter);
    // Three requests: the dropped one, the ranged one answered 416, and the whole new file.
    EXPECT_EQ(server.requests().size(), 3u);
  }
  {
    // A server that answers every request with a range that is not the one asked for: begun
    // from zero twice, then the task fails instead of looping for ever.
    ScriptedServer server([&](const std::string&, int) {
      // Every answer, ranged or not, is a 206 for bytes 5 to 9.
      return ScriptedServer::answer("206 Partial Content", "Content-Range: bytes 5-9/10\r\n", "abcde");
    });
    const XL_TASK t = create(server.url("/broken.bin"), "broken.bin", out.string() + "/");
    ASSERT_TRUE(api().XL_StartTask(t));
    const auto i = waitEnd(t);
    EXPECT_EQ(bw::taskStatus(i), bw::TSC_ERROR);
    EXPECT_EQ(bw::taskFailCode(i), XLDL_FAIL_BAD_RANGE);
    // The first request plus two begun from zero, then XLDL_FAIL_BAD_RANGE instead of a fourth.
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_FALSE(fs::exists(out / "broken.bin"));
  }
}

TEST(EngineTaskStatus, OnlyTheseMovesAreAllowed) {
  using namespace bw;
  constexpr std::uint8_t N = TSC_NONE, E = TSC_ERROR, P = TSC_PAUSE, D = TSC_DOWNLOADING, C = TSC_COMPLETE,
                         S = TSC_STOPPENDING, I = TSC_IDLE;
  const struct {
    std::uint8_t from;
    std::vector<std::uint8_t> legal;
  } rows[] = {
      {N, {D, P}},        // a new task is started, or stopped before it ever ran
      {D, {S, P, C, E}},  // a run ends once, or is stopped
      {S, {P, D, C, E}},  // a stop gives way to a start or to the end the transfer reached
      {P, {D}},           // paused and failed tasks only run again
      {E, {D}},           //
      {C, {}},            // complete is final
      {I, {}},            // never a task's status
  };
  for (const auto& row : rows) {
    // Checks every target for every row, moves to the same status included; a target missing from
    // `legal` must be refused.
    for (std::uint8_t to : {N, E, P, D, C, I, S}) {
      const bool want = std::find(row.legal.begin(), row.legal.end(), to) != row.legal.end();
      EXPECT_EQ(xldl::legalMove(row.from, to), want) << xldl::statusName(row.from) << " -> " << xldl::statusName(to);
    }
  }
}

// Stderr of this process into a file for the life of the object.
class CapturedStderr {
 public:
  // Flushes first so earlier output goes to the real stderr. Fd 2 is then pointed at the file, and
  // the saved copy lets restore() put it back.
  explicit CapturedStderr(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  // Restores first, so everything written so far is flushed to the file before it is read.
  std::string text() {
    restore();
    return fileBytes(file_);
  }

 private:
  void restore() {
    // saved_ of -1 marks it restored, so the destructor after text() does nothing.
    if (saved_ < 0) return;
    std::fflush(stderr);
    std::cerr.flush();
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int saved_ = -1;
};

// Runs started, stopped, taken over, failed and finished in a real engine: the traced moves of
// every task are all allowed ones, and every run ends at most once.
TEST_F(EngineTest, EveryStatusMoveIsTracedAndEachRunEndsOnce) {
  bwtest::ScopedEnv traceOn("BLOCKWRIGHT_TRACE", "1");
  CapturedStderr err(tmp.path() / "trace.txt");
  stopEngine();  // the trace switch is read when the engine is loaded
  startEngine();
  std::vector<std::string> names;
  // Ten files of 150,000 + 1,000 × k bytes, rate-limited so they are still running when the stops
  // below arrive.
  for (int k = 0; k < 10; ++k) {
    names.push_back("f" + std::to_string(k) + ".bin");
    serve(names.back(), randomBytes(150000 + 1000 * k, 40 + k));
    server.setFault(names.back(), {{"rateLimit", 400000}});
  }
  serve("gone.bin", "x");
  server.setFault("gone.bin", {{"status", 404}});
  std::vector<XL_TASK> tasks;
  for (const auto& n : names) tasks.push_back(startTask(n));
  // Stops while running, a second stop, a restart, and a takeover of a running file.
  for (std::size_t k = 0; k < tasks.size(); k += 2) api().XL_StopTask(tasks[k]);
  api().XL_StopTask(tasks[0]);
  for (std::size_t k = 0; k < tasks.size(); k += 2) api().XL_StartTask(tasks[k]);
  const XL_TASK taker = startTask(names[1]);
  const XL_TASK gone = startTask("gone.bin");
  ASSERT_EQ(bw::taskStatus(waitEnd(gone)), bw::TSC_ERROR);
  ASSERT_TRUE(api().XL_StartTask(gone));
  ASSERT_EQ(bw::taskStatus(waitEnd(gone)), bw::TSC_ERROR);
  for (std::size_t k = 0; k < tasks.size(); ++k)
    if (k != 1) {
      EXPECT_EQ(bw::taskStatus(waitEnd(tasks[k])), bw::TSC_COMPLETE) << names[k];
    }
  EXPECT_EQ(bw::taskStatus(waitEnd(taker)), bw::TSC_COMPLETE);
  // Task 1 was taken over, so it stays paused and never completes.
  EXPECT_EQ(bw::taskStatus(info(tasks[1])), bw::TSC_PAUSE);
  // The engine is stopped before the trace is read, so every move it traced is in the file.
  stopEngine();
  const std::string trace = err.text();

  struct Count {
    int starts = 0, ends = 0, completes = 0;
    std::string last;
  };
  std::map<int, Count> byTask;
  // Captures the task id and the names of the status before and after one traced move.
  const std::regex move(R"(xldl: task (\d+) (\w+) -> (\w+) )");
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), move); it != std::sregex_iterator(); ++it) {
    Count& c = byTask[std::stoi((*it)[1])];
    const std::string from = (*it)[2], to = (*it)[3];
    // Each move must start where the task's previous move ended; a gap means a move went untraced.
    if (!c.last.empty()) {
      EXPECT_EQ(from, c.last) << "a move was not traced";
    }
    c.last = to;
    // Bool results add as 0 or 1.
    c.starts += to == "downloading";
    c.ends += to == "complete" || to == "failed";
    c.completes += to == "complete";
  }
  EXPECT_EQ(trace.find("refused"), std::string::npos) << trace;
  // Ten tasks plus the taker and gone.bin.
  EXPECT_EQ(byTask.size(), tasks.size() + 2);
  for (const auto& [id, c] : byTask) {
    SCOPED_TRACE("task " + std::to_string(id));
    // A run cannot end without a start before it, and no task completes twice.
    EXPECT_LE(c.ends, c.starts);
    EXPECT_LE(c.completes, 1);
  }
  // gone.bin ran twice and failed both times.
  EXPECT_EQ(byTask[gone].ends, 2);
  EXPECT_EQ(byTask[taker].last, "complete");
}

// A process killed with SIGKILL in the middle of many downloads leaves, under every final
// name, the whole file and nothing less; what was not finished stays under its partial name.
TEST_F(EngineTest, AKilledDownloaderLeavesOnlyWholeFilesUnderFinalNames) {
  std::map<std::string, std::string> files;
  std::string urls;
  // 120 files of 60,000 + 997 × k bytes, each with its own seed.
  for (int k = 0; k < 120; ++k) {
    const std::string name = "k" + std::to_string(k) + ".bin";
    files[name] = randomBytes(60000 + 997 * k, 100 + k);
    serve(name, files[name]);
    // Some arrive at once, others slowly: files are finishing and flushing at any moment.
    if (k % 3 != 0) server.setFault(name, {{"rateLimit", 600000}});
    urls += url(name) + "\n";
  }
  std::ofstream(tmp.path() / "urls.txt") << urls;
  const std::string child = std::string(BW_BIN_DIR) + "/engine_download_child";
  const std::string lib = std::string(BW_BIN_DIR) + "/xldl.so", dir = out.string() + "/",
                    list = (tmp.path() / "urls.txt").string();
  // The child's arguments in order: engine library, target folder with a trailing slash, and the
  // URL list.
  char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(lib.c_str()), const_cast<char*>(dir.c_str()),
                  const_cast<char*>(list.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv, environ), 0);
  // Counts only entries named exactly as a served file, so .bwpart and .meta files are not
  // counted.
  auto finalNames = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(out)) n += files.count(e.path().filename().string()) > 0;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (finalNames() < 30 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A normal exit would mean every download finished before the kill.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the downloader ended before it could be killed";

  int whole = 0, partial = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    if (files.count(name)) {
      ++whole;
      // Any file under a final name must hold all of its bytes, and only those.
      EXPECT_TRUE(fileBytes(e.path()) == files[name])
          << name << ": " << e.file_size() << " of " << files[name].size() << " bytes";
    } else {
      // Only .bwpart names count as partial; .meta files are not counted.
      partial += name.ends_with(".bwpart");
    }
  }
  EXPECT_GE(whole, 30);
  // At least one partial proves the kill landed while transfers were still running.
  EXPECT_GT(partial, 0) << "nothing was in flight when the downloader was killed";
}

}  // namespace
}  // namespace bwtest
