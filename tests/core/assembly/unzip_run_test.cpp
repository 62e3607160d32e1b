/*
 * Tests running a pack's resource setup end to end over a temporary folder, then the UI handlers
 * that show its progress, finish and failure. PackFixture builds an AppContext whose resources
 * folder holds archives and files, registers each one's record with know(), and runs runUnzip
 * synchronously. It records every receiver callback and every id passed to the mark callback.
 * Later tests drive the same run through ExtractRuns, TUnzipThd and ExtractionService to cover
 * exceptions, overlapping runs and shutdown. RecordingView writes each view call as a string, so
 * the handler tests can compare exact call sequences and the row fields they change.
 */
#include "core/assembly/unzip_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "archive_fixtures.h"
#include "support/temp_dir.h"

using namespace bw;
using namespace bwtest;
namespace fs = std::filesystem;

namespace {

// Each callback appends under m, so the vectors are not raced on when runs overlap, as in the
// two-runs test. Tests read the vectors only after every run has ended.
class RecordingReceiver : public ExtractReceiver {
 public:
  void onConfigProgress(int percent) override {
    std::lock_guard lock(m);
    percents.push_back(percent);
  }
  void onConfigFinished(const std::string& imID) override {
    std::lock_guard lock(m);
    finished.push_back(imID);
  }
  void onConfigFailed(const std::string& imID, const std::string& message) override {
    std::lock_guard lock(m);
    // The id and the message are joined with ": ", so tests can search one string with find for
    // both the archive name and the error text.
    failed.push_back(imID + ": " + message);
  }
  std::mutex m;
  std::vector<int> percents;
  std::vector<std::string> finished, failed;
};

// A program context over a temporary folder, with resources known and downloaded.
struct PackFixture {
  // Declared first because the constructor builds every ctx path from it.
  TempDir tmp;
  AppContext ctx;
  InlineDispatcher ui;
  RecordingReceiver receiver;
  std::mutex markedMutex;
  std::vector<std::string> marked;
  // The callback records the id and returns true. It takes a lock because two runs may mark packs
  // at the same time. It captures this, so a PackFixture must stay where it was built; a copy
  // would still record into the original.
  MarkConfigured mark = [this](const std::string& id) {
    std::lock_guard lock(markedMutex);
    marked.push_back(id);
    return true;
  };

  // Packs are created as packsRoot/<imName>, which is the path pack() rebuilds. Resources are
  // looked up in packsRoot/Resources.
  PackFixture() {
    ctx.dataDir = tmp / "data";
    fs::create_directories(ctx.dataDir);
    ctx.packsRoot = tmp / "Blockwright";
    ctx.resourcesDir = ctx.packsRoot / "Resources";
    fs::create_directories(ctx.resourcesDir);
  }
  // Registers the record that a row's resID is resolved against: resName is the file in
  // resourcesDir. The tests show that a mod with zip 1 is unpacked and one with zip 0 is copied.
  // The shared list is changed only under listsMutex.
  void know(const std::string& resID, std::int32_t type, const std::string& resName, std::int32_t zip = 0) {
    auto r = std::make_shared<TResInfo>();
    r->resID = resID;
    r->resType = type;
    r->resName = resName;
    r->zip = zip;
    MutexLock lock(ctx.listsMutex);
    ctx.knownResources.push_back(r);
  }
  // Runs on this thread and returns the outcome, so the receiver and marked can be checked as soon
  // as it returns.
  UnzipOutcome run(const TMCCListData& row) {
    UnzipDeps deps{ctx, ui, receiver, mark};
    return runUnzip(deps, row);
  }
  fs::path pack(const std::string& name = "MyPack") const { return ctx.packsRoot / name; }
};

// The fixed name "MyPack" matches pack()'s default, so tests find the created folder without
// passing a name.
TMCCListData packRow(std::vector<TResource> resources, bool unzipGame = true) {
  TMCCListData row;
  row.imID = "PACK0000000000000000000000000001";
  row.imName = "MyPack";
  row.unzipGame = unzipGame;
  row.resources = std::move(resources);
  return row;
}

// One resource of each placement: game, zipped mod, plain mod, shader pack, map.
void seedEveryKind(PackFixture& f) {
  const fs::path res = f.ctx.resourcesDir;
  writeArchive(res / "game.zip", {{"launcher.sh", "run"}, {".minecraft/versions/v.jar", fillerText(5000, 1)}});
  writeArchive(res / "zipmod.zip", {{"zipped.jar", "zipped mod"}});
  writeText(res / "plain.jar", "plain mod");
  writeText(res / "shader.zip", "shader pack");
  writeArchive(res / "map.zip", {{"World1/level.dat", "level"}});
  f.know("G", kResGame, "game.zip");
  // zipmod.zip is unpacked, so the mods folder gets its entry zipped.jar; plain.jar is copied
  // under its own name.
  f.know("ZM", kResMod, "zipmod.zip", 1);
  f.know("PM", kResMod, "plain.jar", 0);
  f.know("SH", kResShader, "shader.zip");
  f.know("MAP", kResMap, "map.zip");
}

// The third field is resStatus, where 1 means enabled. The second test changes entries by index,
// so the order game, zipped mod, plain mod, shader, map must stay.
std::vector<TResource> everyKind() {
  return {{"G", kResGame, 1}, {"ZM", kResMod, 1}, {"PM", kResMod, 1}, {"SH", kResShader, 1}, {"MAP", kResMap, 1}};
}

}  // namespace

TEST(UnzipRun, PlacesEachKindWhereItBelongs) {
  PackFixture f;
  seedEveryKind(f);
  writeText(f.ctx.resourcesDir / kFixedNameFile, "fixed");
  // The record's resName is not used for this id: the file is read as kFixedNameFile and placed
  // under that name, which the checks below confirm.
  f.know(std::string(kFixedNameResID), kResMod, "whatever-the-record-says.jar", 0);
  f.know("GONE", kResMod, "never-downloaded.jar", 0);
  auto res = everyKind();
  res.push_back({std::string(kFixedNameResID), kResMod, 1});
  res.push_back({"GONE", kResMod, 1});     // missing source: passed over
  res.push_back({"UNKNOWN", kResMod, 1});  // no knownResources entry: passed over
  auto out = f.run(packRow(res));

  EXPECT_TRUE(out.finished);
  // placed follows row order and lists only what was put in place: GONE has no source file and
  // UNKNOWN has no record, yet the run still finishes.
  EXPECT_EQ(out.placed, (std::vector<std::string>{"G", "ZM", "PM", "SH", "MAP", std::string(kFixedNameResID)}));
  const fs::path p = f.pack();
  EXPECT_EQ(readText(p / "launcher.sh"), "run");
  EXPECT_EQ(readText(p / ".minecraft/mods/zipped.jar"), "zipped mod");
  EXPECT_EQ(readText(p / ".minecraft/mods/plain.jar"), "plain mod");
  EXPECT_EQ(readText(p / ".minecraft/shaderpacks/shader.zip"), "shader pack");
  EXPECT_EQ(readText(p / ".minecraft/saves/World1/level.dat"), "level");
  EXPECT_EQ(readText(p / ".minecraft/mods" / kFixedNameFile), "fixed");
  EXPECT_FALSE(fs::exists(p / ".minecraft/mods/whatever-the-record-says.jar"));
  EXPECT_EQ(f.marked, std::vector<std::string>{"PACK0000000000000000000000000001"});
  EXPECT_EQ(f.receiver.finished, std::vector<std::string>{"PACK0000000000000000000000000001"});
  EXPECT_TRUE(f.receiver.failed.empty());
  ASSERT_FALSE(f.receiver.percents.empty());
  // Progress is reported from 0 through to 100 when there is something to unpack.
  EXPECT_EQ(f.receiver.percents.front(), 0);
  EXPECT_EQ(f.receiver.percents.back(), 100);
}

TEST(UnzipRun, GameLeftOutWhenDisabledOrNotToUnzipAndDisabledResourcesPlacedNowhere) {
  struct Case {
    const char* what;
    bool unzipGame;
    std::int32_t gameStatus;
  } cases[] = {{"unzipGame false", false, 1}, {"game disabled", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackFixture f;
    seedEveryKind(f);
    auto res = everyKind();
    res[0].resStatus = c.gameStatus;
    res[2].resStatus = 0;  // the plain mod
    res[4].resStatus = 0;  // the map
    auto out = f.run(packRow(res, c.unzipGame));
    EXPECT_TRUE(out.finished);
    EXPECT_FALSE(fs::exists(f.pack() / "launcher.sh"));
    EXPECT_FALSE(fs::exists(f.pack() / ".minecraft/mods/plain.jar"));
    // A disabled map leaves no saves folder at all, not just no level file.
    EXPECT_FALSE(fs::exists(f.pack() / ".minecraft/saves"));
    EXPECT_TRUE(fs::exists(f.pack() / ".minecraft/mods/zipped.jar"));
    EXPECT_TRUE(fs::exists(f.pack() / ".minecraft/shaderpacks/shader.zip"));
  }
}

TEST(UnzipRun, ReconfigurationUnpacksAgainButKeepsCopiedFiles) {
  PackFixture f;
  seedEveryKind(f);
  ASSERT_TRUE(f.run(packRow(everyKind())).finished);
  const fs::path p = f.pack();
  writeText(p / "launcher.sh", "edited by the user");
  writeText(p / ".minecraft/mods/zipped.jar", "edited");
  writeText(p / ".minecraft/saves/World1/level.dat", "played");
  writeText(p / ".minecraft/mods/plain.jar", "edited plain");
  // The second run, with unzipGame false, unpacks the zipped mod and the map again over the user's
  // edits. The copied plain mod and shader are left alone and missing from placed, and the skipped
  // game keeps the edited launcher.
  auto out = f.run(packRow(everyKind(), /*unzipGame=*/false));
  EXPECT_TRUE(out.finished);
  EXPECT_EQ(out.placed, (std::vector<std::string>{"ZM", "MAP"}));
  EXPECT_EQ(readText(p / "launcher.sh"), "edited by the user");
  EXPECT_EQ(readText(p / ".minecraft/mods/zipped.jar"), "zipped mod");
  EXPECT_EQ(readText(p / ".minecraft/saves/World1/level.dat"), "level");
  EXPECT_EQ(readText(p / ".minecraft/mods/plain.jar"), "edited plain");
}

TEST(UnzipRun, ZeroTotalArchiveReportsZeroAndEmptyPackStillFinishes) {
  PackFixture f;
  // Holds only a folder entry and an empty file, so there are no bytes to count. Progress is then
  // reported once as 0 and never as 100.
  writeArchive(f.ctx.resourcesDir / "empty.zip", {{"saves/", "", true}, {"empty.txt", ""}});
  f.know("E", kResMap, "empty.zip");
  EXPECT_TRUE(f.run(packRow({{"E", kResMap, 1}})).finished);
  EXPECT_EQ(f.receiver.percents, std::vector<int>{0});

  PackFixture g;
  // Nothing to place; the server-list file is still fetched (an unreachable server leaves
  // an empty file, as a failed fetch does).
  g.ctx.serverFileUrl = "http://127.0.0.1:1/servers.dat";
  // With no resources the run still finishes, marks the pack once and writes servers.dat.
  auto out = g.run(packRow({}));
  EXPECT_TRUE(out.finished);
  EXPECT_EQ(g.marked.size(), 1u);
  EXPECT_EQ(g.receiver.finished.size(), 1u);
  EXPECT_EQ(readText(g.pack() / ".minecraft/servers.dat"), "");
}

TEST(UnzipRun, RefusedArchiveStopsTheRunAndTellsWhichAndWhy) {
  PackFixture f;
  seedEveryKind(f);
  // The first entry is valid; the second leaves the pack folder through "..".
  writeRawZip(f.ctx.resourcesDir / "map.zip", {{"World1/level.dat", "ok"}, {"../../evil.txt", "x"}});
  auto out = f.run(packRow(everyKind()));
  EXPECT_FALSE(out.finished);
  EXPECT_TRUE(f.marked.empty());
  EXPECT_TRUE(f.receiver.finished.empty());
  ASSERT_EQ(f.receiver.failed.size(), 1u);
  EXPECT_NE(f.receiver.failed[0].find("map.zip"), std::string::npos);
  EXPECT_NE(f.receiver.failed[0].find("../../evil.txt"), std::string::npos);
  // Not even the valid first entry is left behind, and nothing is written above packsRoot or the
  // temporary folder.
  EXPECT_FALSE(fs::exists(f.pack() / ".minecraft/saves"));
  EXPECT_FALSE(fs::exists(f.ctx.packsRoot / "evil.txt"));
  EXPECT_FALSE(fs::exists(f.tmp / "evil.txt"));
  // The failure is also appended to error_log.txt in dataDir.
  EXPECT_NE(readText(f.ctx.dataDir / "error_log.txt").find("map.zip"), std::string::npos);
}

TEST(UnzipRun, UnsafePackNameIsRefused) {
  PackFixture f;
  auto row = packRow({});
  // imName becomes the pack's folder name, so a name with ".." is refused before anything is
  // created.
  row.imName = "../escape";
  auto out = f.run(row);
  EXPECT_FALSE(out.finished);
  EXPECT_EQ(f.receiver.failed.size(), 1u);
  EXPECT_FALSE(fs::exists(f.tmp / "escape"));
}

TEST(UnzipRun, ARunThatThrowsStillReportsFailure) {
  PackFixture f;
  writeArchive(f.ctx.resourcesDir / "a.zip", {{"a.txt", "a"}});
  f.know("A", kResGame, "a.zip");
  // Recording the finished pack throws, as a database error may.
  MarkConfigured throwing = [](const std::string&) -> bool { throw std::runtime_error("database is locked"); };
  {
    // The exception from mark does not escape the run. It becomes one onConfigFailed call carrying
    // the exception's text, and onConfigFinished is never called.
    ExtractRuns runs(f.ctx, f.ui, f.receiver, throwing);
    runs.start(packRow({{"A", kResGame, 1}}));
  }  // waits for the run
  EXPECT_TRUE(f.receiver.finished.empty());
  ASSERT_EQ(f.receiver.failed.size(), 1u);
  EXPECT_NE(f.receiver.failed[0].find("database is locked"), std::string::npos) << f.receiver.failed[0];
}

TEST(UnzipRun, EachRunReportsOneEndAndNoneWhenTheProgramClosesFirst) {
  PackFixture f;
  writeArchive(f.ctx.resourcesDir / "a.zip", {{"a.txt", fillerText(1 << 20, 4)}});
  f.know("A", kResGame, "a.zip");
  // Taken on this thread: the run finishes once.
  {
    EventLoopDispatcher ui;
    // The run starts on construction. This thread plays the UI thread by running pending
    // deliveries until done() is true.
    TUnzipThd run({f.ctx, ui, f.receiver, f.mark}, packRow({{"A", kResGame, 1}}));
    while (!run.done()) ui.processPending(std::chrono::milliseconds(20));
    EXPECT_EQ(run.state(), TUnzipThd::State::Finished);
  }
  EXPECT_EQ(f.receiver.finished.size(), 1u);
  EXPECT_TRUE(f.receiver.failed.empty());
  // The program closes while the run waits for its first progress to be taken.
  RecordingReceiver late;
  EventLoopDispatcher ui;
  TUnzipThd run({f.ctx, ui, late, f.mark}, packRow({{"A", kResGame, 1}}));
  while (ui.pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // close releases the waiting run without running its delivery. The run then ends Dropped, and
  // late gets no callback, not even a progress one.
  ui.close();
  run.wait();
  EXPECT_EQ(run.state(), TUnzipThd::State::Dropped);
  EXPECT_TRUE(late.percents.empty());
  EXPECT_TRUE(late.finished.empty());
  EXPECT_TRUE(late.failed.empty());
}

TEST(UnzipRun, TwoRunsAtOnceEachFinishTheirPack) {
  PackFixture f;
  writeArchive(f.ctx.resourcesDir / "a.zip", {{"a.txt", fillerText(3 << 20, 2)}});
  writeArchive(f.ctx.resourcesDir / "b.zip", {{"b.txt", fillerText(3 << 20, 3)}});
  f.know("A", kResGame, "a.zip");
  f.know("B", kResGame, "b.zip");
  auto a = packRow({{"A", kResGame, 1}});
  auto b = packRow({{"B", kResGame, 1}});
  b.imID = "PACK0000000000000000000000000002";
  // A different name gives each run its own folder; both share the receiver and mark, which is why
  // those lock.
  b.imName = "Other";
  {
    ExtractRuns runs(f.ctx, f.ui, f.receiver, f.mark);
    runs.start(a);
    runs.start(b);
  }  // waits for both
  // Compared as sets because the order in which the two runs finish is not fixed.
  EXPECT_EQ(std::set<std::string>(f.marked.begin(), f.marked.end()), (std::set<std::string>{a.imID, b.imID}));
  EXPECT_EQ(f.receiver.finished.size(), 2u);
  EXPECT_EQ(readText(f.pack("MyPack") / "a.txt"), fillerText(3 << 20, 2));
  EXPECT_EQ(readText(f.pack("Other") / "b.txt"), fillerText(3 << 20, 3));
}

// ---- ExtractProgressMsg ----------------------------------------------------------------------

namespace {

// FindPackRow returns a pointer into rows, which stays valid because std::map never moves its
// elements. It returns nullptr for an unlisted id.
class RecordingView : public ExtractProgressView {
 public:
  std::map<std::string, TMCCListData> rows;
  std::vector<std::string> calls;
  TMCCListData* FindPackRow(const std::string& imID) override {
    auto it = rows.find(imID);
    return it == rows.end() ? nullptr : &it->second;
  }
  void repaintPackList() override { calls.push_back("repaint"); }
  void setLabel2(const std::string& t) override { calls.push_back("label2 " + t); }
  void setTaskbarProgress(int p) override { calls.push_back("taskbar " + std::to_string(p)); }
  void setTaskbarStateNone() override { calls.push_back("taskbar none"); }
  void showConfigComplete() override { calls.push_back("complete"); }
  void enableEditor() override { calls.push_back("editor"); }
  void setCreating(bool c) override { calls.push_back(c ? "creating" : "not creating"); }
  void setReconfiguring(bool r) override { calls.push_back(r ? "reconfiguring" : "not reconfiguring"); }
  void LoadPackList() override { calls.push_back("LoadPackList"); }
  void ResetSelection() override { calls.push_back("ResetSelection"); }
  void postDownLog(const std::string& code) override { calls.push_back("downLog " + code); }
};

}  // namespace

TEST(ExtractProgressMsg, ProgressUpdatesTheCurrentPackRowOnly) {
  AppContext ctx;
  RecordingView view;
  view.rows["P"].imID = "P";
  ctx.currentPackId = "NOT-LISTED";
  // The current pack is not in the list, so the update is dropped without any view call.
  ExtractProgressMsg(ctx, view, 40);
  EXPECT_TRUE(view.calls.empty());

  ctx.currentPackId = "P";
  ExtractProgressMsg(ctx, view, 42);
  // The order is: creating flag, taskbar percent, label with the percent, then repaint. The row
  // also gets its progress fields.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"creating", "taskbar 42", "label2 正在配置资源...42%", "repaint"}));
  EXPECT_EQ(view.rows["P"].progress, 42);
  EXPECT_EQ(view.rows["P"].stateText, "解压中");
  EXPECT_EQ(view.rows["P"].progressText, "42%");
}

TEST(ExtractProgressMsg, FinishEndsBuildingAndClearsImportState) {
  AppContext ctx;
  RecordingView view;
  view.rows["P"].imID = "P";
  {
    MutexLock lock(ctx.listsMutex);
    ctx.selectedResources.push_back(std::make_shared<TResInfo>());
    ctx.downloadList.push_back(ctx.selectedResources[0]);
  }
  ctx.shareCode = "CODE42";
  ctx.importName = "Shared pack";
  ctx.serverFileUrl = "http://example.invalid/servers.dat";
  ctx.importing = true;
  // Finishing sets the row's imStatus to 1. It clears the selection, the download list and the
  // import state, and posts the share code in downLog before resetting the taskbar.
  ExtractFinishedMsg(ctx, view, "P");
  EXPECT_EQ(view.rows["P"].imStatus, 1);
  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"not reconfiguring", "not creating", "label2 整合包配置中...", "complete",
                                      "LoadPackList", "ResetSelection", "editor", "downLog CODE42", "taskbar none"}));
  MutexLock lock(ctx.listsMutex);
  EXPECT_TRUE(ctx.selectedResources.empty());
  EXPECT_TRUE(ctx.downloadList.empty());
  EXPECT_TRUE(ctx.shareCode.empty() && ctx.importName.empty() && ctx.serverFileUrl.empty());
  EXPECT_FALSE(ctx.importing);
}

TEST(ExtractProgressMsg, FailureTellsTheUserAndPostsNoDownLog) {
  AppContext ctx;
  RecordingView view;
  ScriptedPrompt prompt;
  ctx.importing = true;
  ctx.shareCode = "CODE42";
  // The message is shown unchanged as one warning. importing is cleared, but no downLog is posted
  // for a failed pack.
  ExtractFailedMsg(ctx, view, prompt, "资源配置失败:map.zip");
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].kind, PromptKind::Warning);
  EXPECT_EQ(prompt.shown()[0].text, "资源配置失败:map.zip");
  for (const auto& c : view.calls) EXPECT_EQ(c.find("downLog"), std::string::npos);
  EXPECT_FALSE(ctx.importing);
}

TEST(UnzipRun, MarksThePackConfiguredInTheDatabase) {
  PackFixture f;
  ScriptedPrompt prompt;
  // A real database at the context's path inside the temporary data folder; the pack row starts
  // with imStatus 0.
  TDM db(f.ctx.databasePath(), prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  auto row = packRow({});
  ASSERT_TRUE(
      db.ExecSQL("insert into tbl_IntegrationList (imID, imName, creater, gameID, imStatus, server, invode, "
                 "inTime, dbgTime) values (?, ?, '', 'G', 0, 0, '', '', '')",
                 {row.imID, row.imName}));
  {
    // The table is read only after the service goes out of scope, and the check relies on the run
    // having ended by then.
    ExtractionService service(f.ctx, f.ui, f.receiver, db);
    service.startExtraction(row);
  }
  RowSet rows;
  ASSERT_EQ(db.OpenTable(rows, "select imStatus from tbl_IntegrationList where imID = ?", {row.imID}), 1);
  EXPECT_EQ(rows[0].integer("imStatus"), 1);
  EXPECT_EQ(f.receiver.finished, std::vector<std::string>{row.imID});
}
