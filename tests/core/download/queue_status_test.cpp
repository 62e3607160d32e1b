// The status handler's arithmetic, texts and database effects, driven with prepared task
// information records (the poller stays suspended), and the queue's start, resume, extraction
// and cancellation paths against the real engine (tasks that cannot connect).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "queue_fixture.h"

namespace bwtest {
namespace {

using namespace std::chrono_literals;

const std::string kPack = "P0000000000000000000000000000001";
const std::string kResA = "A0000000000000000000000000000001";
const std::string kResB = "B0000000000000000000000000000002";
const std::string kResC = "C0000000000000000000000000000003";
const std::string kNowhere = "http://127.0.0.1:1/";  // connection refused at once

void setInfo(bw::TResInfo& r, std::uint8_t status, std::int64_t received = 0, float fraction = 0,
             std::int32_t fail = 0) {
  std::memset(r.taskInfo.bytes, 0, sizeof r.taskInfo.bytes);
  r.taskInfo.bytes[0] = status;
  std::memcpy(r.taskInfo.bytes + 4, &fail, 4);
  std::memcpy(r.taskInfo.bytes + 1056, &received, 8);
  std::memcpy(r.taskInfo.bytes + 1064, &fraction, 4);
}

using StatusTest = QueueTest;

TEST_F(StatusTest, ProgressArithmeticAndTexts) {
  constexpr std::int64_t MiB = 1048576, GiB = 1073741824;
  struct Case {
    std::int64_t downloadBytes, doneMB, received;
    float fraction;
    int percent;
    const char* progressText;
    const char* label2;
  } cases[] = {
      {0, 0, 0, 0.0f, 0, "0.0/0.0 MB", "整合包配置中...va.zip:0%"},       // nothing to download
      {200, 0, 1, 0.125f, 0, "0.0/0.0 MB", "整合包配置中...va.zip:12%"},  // 0.5 % and 12.5 % round to even
      {200, 0, 3, 0.375f, 2, "0.0/0.0 MB", "整合包配置中...va.zip:38%"},  // 1.5 % rounds to 2
      {3 * GiB, 1024, 512 * MiB, 0.5f, 50, "1536.0/3072.0 MB", "整合包配置中...va.zip:50%"},  // beyond 32 bits
      {10 * MiB, 9, 4 * MiB, 1.0f, 100, "10.0/10.0 MB", "整合包配置中...va.zip:100%"},        // never above the total
  };
  auto& row = view.addRow(kPack);
  auto a = addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progressText);
    {
      bw::MutexLock lock(ctx.listsMutex);
      ctx.downloadBytes = c.downloadBytes;
      ctx.doneMB = c.doneMB;
      ctx.doneCount = 1;
      ctx.startedCount = 3;
    }
    setInfo(*a, bw::TSC_DOWNLOADING, c.received, c.fraction);
    queue->statusTickNow();
    EXPECT_EQ(row.progress, c.percent);
    EXPECT_EQ(row.stateText, "1/3个");
    EXPECT_EQ(row.progressText, c.progressText);
    EXPECT_EQ(view.taskbar.back(), c.percent);
    EXPECT_EQ(view.label2.back(), c.label2);
  }
  EXPECT_TRUE(view.creating);
  EXPECT_EQ(view.repaints, 5);
}

TEST_F(StatusTest, AnEntryAlreadyPresentEndsTheTickAtItself) {
  view.addRow(kPack);
  auto a = addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
  auto b = addResource(kPack, kResB, "b.zip", kNowhere + "b.zip");
  setInfo(*a, bw::TSC_ERROR, 0, 0, 404);
  setInfo(*b, bw::TSC_DOWNLOADING);
  b->isDown = 0;
  queue->statusTickNow();
  EXPECT_EQ(errorLog(), "");  // a, in front of b, was never examined
  EXPECT_EQ(view.repaints, 0);
  EXPECT_TRUE(view.label2.empty());
}

TEST_F(StatusTest, PausedAndStoppingTasksAreLoggedEveryTickAndPausedOnesRestarted) {
  auto b = addResource(kPack, kResB, "b.zip", kNowhere + "b.zip");
  auto c = addResource(kPack, kResC, "c.zip", kNowhere + "c.zip");
  setInfo(*b, bw::TSC_PAUSE, 0, 0, 3);
  setInfo(*c, bw::TSC_STOPPENDING, 0, 0, 5);
  const std::string errCount = "select ErrCount from tbl_downloading where resID = ?";
  queue->statusTickNow();
  queue->statusTickNow();
  EXPECT_EQ(value(errCount, {kResB}, "ErrCount"), 2);  // counted from a NULL
  EXPECT_EQ(value(errCount, {kResC}, "ErrCount"), 0);  // still NULL
  const std::string log = errorLog();
  for (const char* line : {" vb.zip,TSC_PAUSE, fail_code:3", " vc.zip, Status:TSC_STOPPENDING!_fail_code:5"}) {
    std::size_t n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    EXPECT_EQ(n, 2u) << line << "\n" << log;
  }
  EXPECT_EQ(queueSize(), 2u);
}

// A download that fails at every try is retried after growing waits and then stopped: its
// failures are counted in errCount, the pack says why, its row stays for the next resume.
// A failure no retry mends stops it at once.
TEST_F(StatusTest, AFailingDownloadBacksOffAndStopsWithItsReason) {
  const struct {
    std::int32_t code;
    int failures;
    const char* reason;
    const char* said;  // on the row
  } cases[] = {{500, bw::kMaxDownloadFailures, "HTTP 500", "va.zip:服务器拒绝了下载"},
               {1007, bw::kMaxDownloadFailures, "connection refused", "va.zip:无法连接服务器"},
               {404, 1, "HTTP 404", "va.zip:服务器上没有这个文件"},
               {bw::kFailDiskFull, 1, "disk full in ", "va.zip:下载位置的磁盘空间不足,还需 1.0 MB"}};
  int caseNo = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string pack = std::string(31, '7') + std::to_string(caseNo++);
    {
      bw::MutexLock lock(ctx.listsMutex);
      ctx.downloadList.clear();
      ctx.knownResources.clear();
    }
    db->ExecSQL("delete from tbl_downloading");
    db->ExecSQL("delete from tbl_localResource");
    db->ExecSQL("delete from tbl_IntegrationInfo");
    view.rows.clear();
    auto& row = view.addRow(pack);
    auto a = addResource(pack, kResA, "a.zip", kNowhere + "a.zip");
    a->taskHandle = 7;
    const std::string errCount = "select ErrCount from tbl_downloading where resID = ?";
    int ticks = 0, failuresSeen = 0;
    std::vector<int> failedAt;
    while (queueSize() > 0 && ticks < 100) {
      setInfo(*a, bw::TSC_ERROR, 0, 0, c.code);
      queue->statusTickNow();
      ++ticks;
      if (value(errCount, {kResA}, "ErrCount") > failuresSeen) {
        failuresSeen = static_cast<int>(value(errCount, {kResA}, "ErrCount"));
        failedAt.push_back(ticks);
      }
    }
    EXPECT_EQ(queueSize(), 0u);
    EXPECT_EQ(failuresSeen, c.failures);
    // The waits between the tries double: 1, 2, 4, 8 ticks (plus the tick of the new try).
    for (std::size_t k = 2; k < failedAt.size(); ++k)
      EXPECT_EQ(failedAt[k] - failedAt[k - 1] - 1, 2 * (failedAt[k - 1] - failedAt[k - 2] - 1)) << k;
    ASSERT_FALSE(queue->stoppedDownloads().empty());
    EXPECT_NE(queue->stoppedDownloads().back().reason.find(c.reason), std::string::npos)
        << queue->stoppedDownloads().back().reason;
    EXPECT_EQ(row.stateText, "下载失败");
    EXPECT_TRUE(row.failed);
    EXPECT_EQ(row.progressText, c.said);
    EXPECT_EQ(rowCount("select * from tbl_downloading where resID = ?", {kResA}), 1) << "resume tries it again";
  }
  queue->ResumeDownloads();  // the next run: stopped downloads get their tries again
  EXPECT_TRUE(queue->stoppedDownloads().empty());
  EXPECT_EQ(value("select ErrCount from tbl_downloading where resID = ?", {kResA}, "ErrCount"), 0);
  EXPECT_EQ(queueSize(), 1u);
}

// A download given up on stops its whole pack, so that nothing keeps the program busy; the
// row keeps saying why after the list was loaded again, and a retry takes the pack up anew.
TEST_F(StatusTest, AStoppedDownloadFreesTheProgramAndItsPackCanBeRetried) {
  view.addRow(kPack);
  auto a = addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
  auto b = addResource(kPack, kResB, "b.zip", kNowhere + "b.zip", 4);
  auto java = addInstaller(kNowhere + "jre.tar.gz", "jre.tar.gz");
  setInfo(*b, bw::TSC_DOWNLOADING, 1048576);
  setInfo(*java, bw::TSC_DOWNLOADING);
  queue->statusTickNow();
  EXPECT_TRUE(view.creating);
  setInfo(*a, bw::TSC_ERROR, 0, 0, 404);
  queue->statusTickNow();
  EXPECT_FALSE(view.creating) << "nothing of the pack is left to wait for";
  EXPECT_EQ(queueSize(), 1u) << "only the Java download goes on";
  EXPECT_EQ(host.stopped, (std::vector<std::pair<std::string, std::string>>{{kPack, "va.zip:服务器上没有这个文件"}}));
  EXPECT_EQ(view.label2.back(), "下载失败:va.zip:服务器上没有这个文件");
  EXPECT_EQ(rowCount("select * from tbl_downloading where resID in (?, ?)", {kResA, kResB}), 2);

  // The list loaded again: the fresh row is marked at the next tick.
  view.rows.clear();
  auto& fresh = view.addRow(kPack);
  queue->statusTickNow();
  EXPECT_TRUE(fresh.failed);
  EXPECT_EQ(fresh.progressText, "va.zip:服务器上没有这个文件");

  queue->ResumePack(kPack);
  EXPECT_FALSE(fresh.failed);
  EXPECT_TRUE(queue->stoppedDownloads().empty());
  EXPECT_EQ(queueSize(), 3u);
  EXPECT_NE(a->taskHandle, 0);
  EXPECT_NE(b->taskHandle, 0);
  EXPECT_EQ(ctx.currentPackId, kPack);
  {
    bw::MutexLock lock(ctx.listsMutex);
    EXPECT_EQ(ctx.downloadBytes, 5 * 1048576);
  }
  EXPECT_EQ(value("select ErrCount from tbl_downloading where resID = ?", {kResA}, "ErrCount"), 0);

  // With every file here by now, a retry unpacks the pack instead.
  {
    bw::MutexLock lock(ctx.listsMutex);
    ctx.downloadList.clear();
  }
  std::ofstream(ctx.resourcesDir / "a.zip") << "a";
  std::ofstream(ctx.resourcesDir / "b.zip") << "b";
  fresh.failed = true;
  queue->ResumePack(kPack);
  EXPECT_EQ(host.extractions, std::vector<std::string>{kPack});
  EXPECT_EQ(rowCount("select * from tbl_downloading where resID in (?, ?)", {kResA, kResB}), 0);
}

// A pack whose downloads are all done is unpacked even while another pack's download is
// stopped or still failing.
TEST_F(StatusTest, APackIsUnpackedWhileAnotherPacksDownloadStillFails) {
  const std::string other = std::string(32, '9');
  view.addRow(kPack);
  view.addRow(other);
  auto a = addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
  auto b = addResource(other, kResB, "b.zip", kNowhere + "b.zip");
  setInfo(*a, bw::TSC_COMPLETE);
  setInfo(*b, bw::TSC_ERROR, 0, 0, 1007);
  queue->statusTickNow();
  EXPECT_EQ(host.extractions, std::vector<std::string>{kPack});
}

class CompletionTest : public QueueTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CompletionTest, TheLastCompletedResourceIsRecordedAndStartsOneExtraction) {
  const bool reconfiguring = GetParam();
  auto& row = view.addRow(kPack);
  host.reconfiguring = reconfiguring;
  auto a = addResource(kPack, kResA, "a.zip", kNowhere + "a.zip", 2);
  auto b = addResource(kPack, kResB, "b.zip", kNowhere + "b.zip", 3);
  addInstaller(kNowhere + "jre.tar.gz", "jre.tar.gz");  // its row does not hold the pack back
  setInfo(*a, bw::TSC_COMPLETE);
  setInfo(*b, bw::TSC_DOWNLOADING);
  queue->statusTickNow();
  EXPECT_TRUE(host.extractions.empty());  // b is still downloading
  EXPECT_EQ(value("select isDown from tbl_localResource where resID = ?", {kResA}, "isDown"), 0);
  {
    bw::MutexLock lock(ctx.listsMutex);
    EXPECT_EQ(ctx.doneCount, 1);
    EXPECT_EQ(ctx.doneMB, 2);
  }

  EXPECT_EQ(row.stateText, "1/0个");
  EXPECT_EQ(row.progress, 0);  // the tick counts what was done when it began

  setInfo(*b, bw::TSC_COMPLETE);
  queue->statusTickNow();
  EXPECT_EQ(host.extractions, std::vector<std::string>{kPack});
  EXPECT_EQ(host.unzipGameAtExtraction, std::vector<bool>{!reconfiguring});
  EXPECT_EQ(host.loads, 1);
  EXPECT_EQ(rowCount("select * from tbl_downloading where resID <> ?", {std::string(bw::kInstallerResID)}), 0);
  EXPECT_EQ(value("select isDown from tbl_localResource where resID = ?", {kResB}, "isDown"), 0);
  EXPECT_EQ(queueSize(), 1u);  // the installer entry
  // The unpacking has the row now: no download figures are written over it.
  EXPECT_EQ(row.stateText, "1/0个");
  EXPECT_EQ(row.progress, 0);
}

INSTANTIATE_TEST_SUITE_P(Reconfiguring, CompletionTest, ::testing::Bool());

TEST_F(StatusTest, ACompletionThatCannotBeRecordedIsRolledBackWhole) {
  view.addRow(kPack);
  auto a = addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
  // The second half of the record fails (as a full disk would): the first must not stay.
  ASSERT_TRUE(db->ExecSQL(
      "create trigger no_delete before delete on tbl_downloading begin select raise(abort, 'disk full'); end"));
  setInfo(*a, bw::TSC_COMPLETE);
  queue->statusTickNow();
  EXPECT_EQ(value("select isDown from tbl_localResource where resID = ?", {kResA}, "isDown"), 1);
  EXPECT_EQ(rowCount("select * from tbl_downloading where resID = ?", {kResA}), 1);
  // The row left behind holds the pack back: no extraction of a pack whose file is unrecorded.
  EXPECT_TRUE(host.extractions.empty());
}

TEST_F(StatusTest, InstallerEntryShowsOnlyItsOwnCaptionAndStartsTheInstallerOnce) {
  view.addRow(kPack);
  auto j = addInstaller(kNowhere + "jre.tar.gz", "jre.tar.gz");
  setInfo(*j, bw::TSC_DOWNLOADING, 10, 0.5f);
  queue->statusTickNow();
  EXPECT_EQ(view.javaCaptions, std::vector<std::string>{"正在下载游戏环境...50%"});
  EXPECT_EQ(view.repaints, 0);
  EXPECT_TRUE(view.label2.empty());
  EXPECT_TRUE(view.taskbar.empty());
  EXPECT_FALSE(view.creating);

  setInfo(*j, bw::TSC_COMPLETE);
  queue->statusTickNow();
  queue->statusTickNow();
  EXPECT_EQ(host.installers, std::vector<std::string>{"jre.tar.gz"});
  EXPECT_EQ(rowCount("select * from tbl_downloading"), 0);
  EXPECT_EQ(queueSize(), 0u);
  EXPECT_TRUE(host.extractions.empty());
}

TEST_F(StatusTest, EverythingPresentExtractsOnceAndLeavesThePollerSuspended) {
  view.addRow(kPack);
  ctx.currentPackId = kPack;
  addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
  addResource(kPack, kResB, "b.zip", kNowhere + "b.zip");
  writeText(ctx.resourcesDir / "a.zip", "A");
  writeText(ctx.resourcesDir / "b.zip", "B");
  queue->StartDownloads();
  EXPECT_EQ(queueSize(), 0u);
  EXPECT_EQ(rowCount("select * from tbl_downloading"), 0);
  EXPECT_EQ(rowCount("select * from tbl_localResource where isDown = 0"), 2);
  ASSERT_TRUE(pumpUntil([&] { return !host.extractions.empty(); }, 5s));
  EXPECT_EQ(host.extractions, std::vector<std::string>{kPack});
  {
    bw::MutexLock lock(ctx.listsMutex);
    EXPECT_FALSE(ctx.allPresent);
  }
  EXPECT_TRUE(queue->statusThread().Suspended());

  // A pack that needs downloads afterwards: no extraction before they complete, and its
  // refused connection is restarted at every tick.
  auto c = addResource(kPack, kResC, "c.zip", kNowhere + "c.zip");
  queue->StartDownloads();
  EXPECT_NE(c->taskHandle, 0);
  ASSERT_TRUE(pumpUntil(
      [&] { return value("select ErrCount from tbl_downloading where resID = ?", {kResC}, "ErrCount") >= 2; }));
  EXPECT_EQ(host.extractions.size(), 1u);
  EXPECT_NE(
      errorLog().find("TSC_ERROR___taskID:" + std::to_string(c->taskHandle) + ", viewName:vc.zip, fail_code:1007"),
      std::string::npos);
}

TEST_F(StatusTest, StartingAgainGivesEveryEntryANewTaskAndResetsTheCounters) {
  auto a = addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
  auto b = addResource(kPack, kResB, "b.zip", kNowhere + "b.zip");
  queue->StartDownloads();
  const std::int32_t ha = a->taskHandle, hb = b->taskHandle;
  EXPECT_NE(ha, 0);
  EXPECT_NE(hb, 0);
  EXPECT_EQ(host.reported, (std::vector<std::string>{kResB, kResA}));  // last to first
  {
    bw::MutexLock lock(ctx.listsMutex);
    ctx.doneCount = 4;
    ctx.doneMB = 9;
  }
  queue->StartDownloads();
  EXPECT_NE(a->taskHandle, ha);
  EXPECT_NE(b->taskHandle, hb);
  // The earlier tasks leave the engine rather than stay there, paused, until the program ends.
  bw::EngineTaskInfo info;
  for (std::int32_t earlier : {ha, hb}) EXPECT_FALSE(engine.api().XL_QueryTaskInfoEx(earlier, &info)) << earlier;
  bw::MutexLock lock(ctx.listsMutex);
  EXPECT_EQ(ctx.doneCount, 0);
  EXPECT_EQ(ctx.doneMB, 0);
  EXPECT_EQ(ctx.startedCount, 4);
}

TEST_F(StatusTest, ResumeWithNothingLeftExtractsEveryUnconfiguredPack) {
  view.addRow("PACK1");
  view.addRow("PACK2", 1);
  view.addRow("PACK3");
  queue->ResumeDownloads();
  EXPECT_EQ(host.extractions, (std::vector<std::string>{"PACK1", "PACK3"}));
  EXPECT_EQ(host.loads, 1);  // what was recorded since the start is known to the runs
  EXPECT_EQ(ctx.currentPackId, "PACK3");
}

// A pack that waits for no download is unpacked at resume even while another pack's
// download is still queued (it may never succeed).
TEST_F(StatusTest, ResumeUnpacksPacksThatWaitForNoDownload) {
  view.addRow(kPack);
  view.addRow("PACK2");
  view.addRow("PACK3", 1);
  addResource(kPack, kResA, "a.zip", kNowhere + "a.zip", 1, false);
  queue->ResumeDownloads();
  EXPECT_EQ(host.extractions, std::vector<std::string>{"PACK2"});
}

// The start-up resume can come after a link handed over at start-up has started downloads.
// Their files, complete before a status tick recorded them, are not taken as present: the
// pack is not unpacked early, and the tasks, counters and rows stay theirs.
TEST_F(StatusTest, ResumeLeavesThisRunsDownloadsToTheirTasks) {
  view.addRow(kPack);
  auto a = addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
  queue->StartDownloads();
  const std::int32_t handle = a->taskHandle;
  ASSERT_NE(handle, 0);
  writeText(ctx.resourcesDir / "a.zip", "A");  // the transfer's last rename
  {
    bw::MutexLock lock(ctx.listsMutex);
    ctx.doneMB = 3;
    ctx.downloadBytes = 7;
  }
  queue->ResumeDownloads();
  EXPECT_TRUE(host.extractions.empty());
  EXPECT_EQ(rowCount("select * from tbl_downloading where resID = ?", {kResA}), 1);
  EXPECT_EQ(rowCount("select * from tbl_localResource where isDown = 0"), 0);
  bw::MutexLock lock(ctx.listsMutex);
  ASSERT_EQ(ctx.downloadList.size(), 1u);
  EXPECT_EQ(a->taskHandle, handle);
  EXPECT_EQ(ctx.doneMB, 3);
  EXPECT_EQ(ctx.downloadBytes, 7);
}

TEST_F(StatusTest, ResumeQueuesPackResourcesAndTheInstallerButNotOrphans) {
  auto a = addResource(kPack, kResA, "a.zip", kNowhere + "a.zip", 2, false);
  addResource("", kResB, "b.zip", kNowhere + "b.zip", 5, false);  // belongs to no pack
  addResource(kPack, kResC, "c.zip", kNowhere + "c.zip", 7, false);
  writeText(ctx.resourcesDir / "c.zip", "C");  // already here
  addInstaller(kNowhere + "jre.tar.gz", "jre.tar.gz");
  {
    bw::MutexLock lock(ctx.listsMutex);
    ctx.downloadList.clear();
    ctx.downloadBytes = 123;
  }
  queue->ResumeDownloads();
  bw::MutexLock lock(ctx.listsMutex);
  ASSERT_EQ(ctx.downloadList.size(), 2u);
  EXPECT_EQ(ctx.downloadList[0], a);
  EXPECT_EQ(a->imID, kPack);
  EXPECT_EQ(ctx.downloadList[1]->resType, bw::kResJavaInstaller);
  EXPECT_EQ(ctx.downloadList[1]->resName, "jre.tar.gz");
  EXPECT_EQ(ctx.downloadBytes, 2 * 1048576);
  EXPECT_EQ(ctx.startedCount, 4);
  EXPECT_EQ(ctx.currentPackId, kPack);
  EXPECT_EQ(rowCount("select * from tbl_downloading where resID = ?", {kResC}), 0);
  EXPECT_FALSE(queue->statusThread().Suspended());
  // The orphan's task was created and started (handle 2: after a's), though nothing watches it.
  bw::EngineTaskInfo info;
  bw::InitTaskInfo(info);
  EXPECT_TRUE(engine.api().XL_QueryTaskInfoEx(2, &info));
  EXPECT_NE(bw::taskStatus(info), bw::TSC_IDLE);
}

TEST_F(StatusTest, CancelRemovesEveryStoppableEntryWithItsPartialFile) {
  addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
  addResource(kPack, kResB, "b.zip", kNowhere + "b.zip");
  addInstaller(kNowhere + "jre.tar.gz", "jre.tar.gz");
  queue->StartDownloads();
  queue->statusThread().Suspend();
  auto c = addResource(kPack, kResC, "c.zip", kNowhere + "c.zip");  // no task: cannot be stopped
  ASSERT_TRUE(std::filesystem::exists(ctx.resourcesDir / "a.zip.bwpart"));
  queue->CancelPackDownloads(kPack);
  {
    bw::MutexLock lock(ctx.listsMutex);
    EXPECT_EQ(ctx.downloadList, bw::ResInfoList{c});
  }
  for (const char* f : {"a.zip.bwpart", "b.zip.bwpart", "jre.tar.gz.bwpart"})
    EXPECT_FALSE(std::filesystem::exists(ctx.resourcesDir / f)) << f;
  EXPECT_EQ(rowCount("select * from tbl_downloading"), 1);  // the installer's: not a pack member
  EXPECT_EQ(rowCount("select * from tbl_localResource"), 0);
}

// The window's start makes the engine's tasks on a worker. A pack deleted while they are being
// made loses its entries at once, and the tasks made for them are deleted as soon as they
// exist: nothing goes on downloading for a pack that is gone.
TEST_F(StatusTest, TasksMadeOnAWorkerForAPackDeletedMeanwhileAreDeleted) {
  addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
  addResource(kPack, kResB, "b.zip", kNowhere + "b.zip");
  bw::SerialWorker worker(ui);
  std::promise<void> hold;
  worker.run([held = hold.get_future().share()] { held.wait(); }, {});  // the tasks wait behind this
  queue->StartDownloadsOn(worker);
  queue->CancelPackDownloads(kPack);
  EXPECT_EQ(queueSize(), 0u);
  hold.set_value();
  bool applied = false;
  worker.run({}, [&] { applied = true; });  // continuations run in order: the start's first
  ASSERT_TRUE(pumpUntil([&] { return applied; }));
  bw::EngineTaskInfo info;
  for (std::int32_t task = 1; task <= 2; ++task) EXPECT_FALSE(engine.api().XL_QueryTaskInfoEx(task, &info)) << task;
  EXPECT_EQ(queueSize(), 0u);
}

// Two unfinished packs share a resource not downloaded yet. Cancelling one pack's downloads
// keeps what the other still needs known; only what no other pack holds is forgotten.
TEST_F(StatusTest, CancellingOnePackKeepsWhatAnotherPackHolds) {
  const std::string kOther = "P0000000000000000000000000000002";
  view.addRow(kPack);
  view.addRow(kOther);
  addResource(kPack, kResA, "shared.zip", kNowhere + "shared.zip");
  db->ExecSQL("insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?,?,1)", {kOther, kResA});
  addResource(kPack, kResB, "own.zip", kNowhere + "own.zip");
  addResource(kOther, kResC, "other.zip", kNowhere + "other.zip");
  queue->StartDownloads();
  queue->statusThread().Suspend();
  queue->CancelPackDownloads(kPack);
  EXPECT_EQ(rowCount("select * from tbl_localResource where resID = ?", {kResA}), 1) << "the other pack holds it";
  EXPECT_EQ(rowCount("select * from tbl_localResource where resID = ?", {kResB}), 0);
  EXPECT_EQ(rowCount("select * from tbl_localResource where resID = ?", {kResC}), 1);
  EXPECT_EQ(rowCount("select * from tbl_IntegrationInfo where imID = ?", {kOther}), 2);
}

// The poller's pass runs its statements on its own thread. While another thread holds the
// database (here the test thread, in a batch), the pass waits there and the UI thread goes on;
// nothing of the pass reaches the UI thread before its statements are done.
class SlowStoreTest : public QueueTest {
 protected:
  // Takes the database, starts a download that fails at once and pumps until the pass that
  // logs the failure is held at its statement.
  std::unique_ptr<bw::TDM::Batch> holdTheStoreAndStart() {
    view.addRow(kPack);
    addResource(kPack, kResA, "a.zip", kNowhere + "a.zip");
    auto hold = std::make_unique<bw::TDM::Batch>(*db);
    queue->StartDownloads();
    EXPECT_TRUE(pumpUntil([&] { return errorLog().find("viewName:va.zip, fail_code:1007") != std::string::npos; }));
    EXPECT_EQ(ui.pending(), 0u) << "a pass delivered before its statements ran";
    std::unique_lock lists(ctx.listsMutex, std::try_to_lock);
    EXPECT_TRUE(lists.owns_lock()) << "the pass holds the lists while it waits";
    EXPECT_FALSE(queue->statusThread().Suspended());
    return hold;
  }
  std::int64_t failures() { return value("select ErrCount from tbl_downloading where resID = ?", {kResA}, "ErrCount"); }
  static bool retrying(const std::vector<std::string>& label2) {
    return std::any_of(label2.begin(), label2.end(),
                       [](const std::string& t) { return t.find("秒后重试:va.zip") != std::string::npos; });
  }
};

TEST_F(SlowStoreTest, ThePassArrivesAfterItsStatementsAndTheUiThreadNeverWaits) {
  auto hold = holdTheStoreAndStart();
  EXPECT_FALSE(retrying(view.label2));
  hold.reset();
  ASSERT_TRUE(pumpUntil([&] { return retrying(view.label2); }));
  EXPECT_EQ(failures(), 1) << "the failure is counted once the database is free again";
}

TEST_F(SlowStoreTest, ClosingDuringAHeldPassNeitherHangsNorDeliversIntoTheGoneQueue) {
  auto hold = holdTheStoreAndStart();
  ui.close();  // the program winds down: the dispatcher first
  hold.reset();
  queue.reset();  // waits for the pass, whose result is dropped
  EXPECT_EQ(ui.processPending(), 0);
  EXPECT_FALSE(retrying(view.label2));
  EXPECT_EQ(failures(), 1);
}

}  // namespace
}  // namespace bwtest
