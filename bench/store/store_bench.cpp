// createPackRecords for a selection of 2,000 new resources, against the same inserts done
// straight through the engine's C API in one transaction, on the same kind of file, in the
// same run. Prints the median and best times of each and the ratio of the medians.
//
//   build/default/bin/store_bench [rounds]
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/common/user_prompt.h"
#include "core/common/util.h"
#include "core/store/catalog.h"
#include "core/store/keyed_connection.h"
#include "core/store/pack_records.h"
#include "core/store/tdm.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The selection's size: resource 0 is the game and the other 1,999 are mods.
constexpr int kResources = 2000;

// Each id is i + 1 as 32 upper-case hex digits, zero-padded; i = 0 gives 31 zeros and "1", i = 255
// gives "...100", so the 2,000 ids are distinct.
std::string hexId(int i) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032X", i + 1);
  return buf;
}

// The selection: one game and 1,999 mods, none of them known yet.
void fillSelection(bw::AppContext& ctx) {
  // Both lists are emptied and a new pack id taken every round, so each round records a new pack
  // from an empty start.
  ctx.selectedResources.clear();
  ctx.downloadList.clear();
  ctx.currentPackId = bw::newPackId();
  for (int i = 0; i < kResources; ++i) {
    bw::TResInfo v;
    v.resID = hexId(i);
    v.resType = i == 0 ? bw::kResGame : bw::kResMod;
    // The apostrophe puts a quote character into every name, which both sides carry as bound text.
    v.viewName = "Resource " + std::to_string(i) + " Steve's";
    v.resName = v.resID + ".zip";
    v.runExe = i == 0 ? "bin/start.sh" : "";
    v.version = "1.7.10";
    v.resSize = 12;
    v.shortDesc = "A resource used to measure how fast a pack is recorded.";
    v.savePath = ctx.resourcesDir.string();
    v.url = "http://files.test/res/" + v.resName;
    bw::selectResource(ctx, v);
  }
}

// Only createPackRecords is timed; opening the file through TDM happens before the clock starts. A
// failure throws, so main's catch removes the temporary folder.
double ours(const fs::path& file, bw::AppContext& ctx) {
  bw::ScriptedPrompt prompt;
  bw::TDM db(file, prompt);
  if (!db.ConnectDatabase()) throw std::runtime_error("cannot open " + file.string());
  auto t0 = Clock::now();
  if (!bw::createPackRecords(ctx, db, "user1")) throw std::runtime_error("createPackRecords failed");
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// sqlite3_step ends a finished insert with SQLITE_DONE, so that code counts as success alongside
// SQLITE_OK; any other code throws with the connection's message.
void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

double direct(const fs::path& file, const bw::AppContext& ctx) {
  sqlite3* db = nullptr;
  check(db, sqlite3_open(file.c_str(), &db));
  // The key and the compatibility setting are applied before any read, so the connection can open
  // the encrypted copy of the template.
  auto pw = bw::store_detail::kDatabasePassword;
  sqlite3_key(db, pw.data(), static_cast<int>(pw.size()));
  check(db, sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr));
  // Deriving the key happens at the first read; both sides have done it before timing.
  check(db, sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr));

  // The clock covers only begin through commit: the key derivation read is already done and
  // closing comes after.
  auto t0 = Clock::now();
  check(db, sqlite3_exec(db, "begin transaction", nullptr, nullptr, nullptr));
  // The four inserts are prepared once and reused for every row by binding and resetting.
  sqlite3_stmt *res, *queue, *member, *pack;
  check(db, sqlite3_prepare_v2(db,
                               "insert into tbl_localResource (resType, resID, viewName, resName, runExe, version, "
                               "resSize, shortDesc, isDown, zip) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               -1, &res, nullptr));
  check(db, sqlite3_prepare_v2(
                db, "insert into tbl_downloading (resID, resName, fileName, savePath, url) values (?, ?, ?, ?, ?)", -1,
                &queue, nullptr));
  check(db, sqlite3_prepare_v2(db, "insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?, ?, 1)", -1,
                               &member, nullptr));
  check(db, sqlite3_prepare_v2(db,
                               "insert into tbl_IntegrationList (imID, imName, creater, gameID, imStatus, server, "
                               "invode, inTime, dbgTime) values (?, ?, ?, ?, 0, ?, ?, ?, '')",
                               -1, &pack, nullptr));
  // SQLITE_TRANSIENT has SQLite copy the bytes, which the temporary built from viewName and "-整合包"
  // needs, since it is gone before the step runs.
  auto text = [](sqlite3_stmt* s, int n, const std::string& v) {
    sqlite3_bind_text(s, n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  };
  // Reset after each step lets the statement run again; the next row's binds replace the old
  // values.
  auto run = [&](sqlite3_stmt* s) {
    check(db, sqlite3_step(s));
    sqlite3_reset(s);
  };
  // Every resource adds one row to each of three tables, and the game adds a pack row: 3 × 2,000 +
  // 1 = 6,001 inserts per round.
  for (const auto& e : ctx.selectedResources) {
    sqlite3_bind_int(res, 1, e->resType);
    text(res, 2, e->resID);
    text(res, 3, e->viewName);
    text(res, 4, e->resName);
    text(res, 5, e->runExe);
    text(res, 6, e->version);
    sqlite3_bind_int(res, 7, e->resSize);
    text(res, 8, e->shortDesc);
    sqlite3_bind_int(res, 9, e->isDown);
    sqlite3_bind_int(res, 10, e->zip);
    run(res);
    text(queue, 1, e->resID);
    text(queue, 2, e->viewName);
    text(queue, 3, e->resName);
    text(queue, 4, e->savePath);
    text(queue, 5, e->url);
    run(queue);
    text(member, 1, ctx.currentPackId);
    text(member, 2, e->resID);
    run(member);
    // Only the game makes the pack row, so with fillSelection it runs once, for resource 0.
    if (e->resType == bw::kResGame) {
      text(pack, 1, ctx.currentPackId);
      text(pack, 2, e->viewName + "-整合包");
      text(pack, 3, "user1");
      text(pack, 4, e->resID);
      sqlite3_bind_int(pack, 5, 0);
      text(pack, 6, "");
      text(pack, 7, bw::formatLocalTime("yyyy-MM-dd hh:mm:ss"));
      run(pack);
    }
  }
  for (auto* s : {res, queue, member, pack}) sqlite3_finalize(s);
  check(db, sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  sqlite3_close(db);
  return ms;
}

struct Stats {
  double median, best;
};
// Works on a sorted copy: the median is element size / 2 (index 7 of 15 rounds; the upper middle
// for an even count) and the best is the smallest.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front()};
}

}  // namespace

int main(int argc, char** argv) {
  // At least one round, so stats never indexes an empty vector.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  char tmpl[] = "/tmp/bw-store-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX in tmpl itself, which then names the folder.
  if (!mkdtemp(tmpl)) return 1;
  fs::path dir = tmpl;
  bw::AppContext ctx;
  ctx.dataDir = dir;
  ctx.packsRoot = dir / "Blockwright";
  ctx.resourcesDir = ctx.packsRoot / "Resources";
  fs::create_directories(ctx.resourcesDir);

  // A fresh file with the program's tables for every round, copied from one template.
  fs::path blank = dir / "blank.db";
  {
    // Connecting TDM to the new file gives it the program's tables; the scope closes it before it
    // is copied.
    bw::ScriptedPrompt prompt;
    bw::TDM db(blank, prompt);
    if (!db.ConnectDatabase()) return 1;
  }
  std::vector<double> a, b;
  try {
    for (int r = 0; r < rounds; ++r) {
      fillSelection(ctx);
      fs::path f1 = dir / "ours.db", f2 = dir / "direct.db";
      // Both sides start each round from a fresh copy of the template, so neither sees the rows of
      // earlier rounds.
      fs::copy_file(blank, f1, fs::copy_options::overwrite_existing);
      fs::copy_file(blank, f2, fs::copy_options::overwrite_existing);
      // Alternate the order so neither side always runs on a warmer cache.
      if (r % 2 == 0) {
        a.push_back(ours(f1, ctx));
        b.push_back(direct(f2, ctx));
      } else {
        b.push_back(direct(f2, ctx));
        a.push_back(ours(f1, ctx));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "store_bench: %s\n", e.what());
    // The temporary folder is removed on failure too, before returning.
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  Stats sa = stats(a), sb = stats(b);
  std::printf("createPackRecords, %d new resources, %d rounds\n", kResources, rounds);
  std::printf("  ours   median %8.2f ms   best %8.2f ms\n", sa.median, sa.best);
  std::printf("  direct median %8.2f ms   best %8.2f ms\n", sb.median, sb.best);
  // A ratio above 1 means createPackRecords was slower than the direct inserts.
  std::printf("  ratio (median ours / median direct) %.2f\n", sa.median / sb.median);
  return 0;
}
