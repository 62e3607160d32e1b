// What the store's lookups answer: rows, no rows, or an error saying the database could not
// be read; and the lookups' indexes on files of every age.
#include <gtest/gtest.h>

#include <functional>

#include "core/store/download_records.h"
#include "core/store/pack_rows.h"
#include "core/store/tdm.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

using namespace bw;
using storetest::kPassword;

namespace {

struct AnswersTest : ::testing::Test {
  bwtest::TempDir dir;
  std::filesystem::path file = dir / "bwpk.db";
  ScriptedPrompt prompt;
};

// Each lookup, reduced to "an error" or "how many things it found".
struct Lookup {
  const char* name;
  std::function<Result<std::size_t>(TDM&)> run;
};

template <class T>
Result<std::size_t> sizeOf(const Result<T>& r, std::function<std::size_t(const T&)> size) {
  if (!r) return r.error();
  return size(*r);
}

const Lookup kLookups[] = {
    {"readPackRows",
     [](TDM& db) { return sizeOf<std::vector<TMCCListData>>(readPackRows(db), [](auto& v) { return v.size(); }); }},
    {"readKnownResources",
     [](TDM& db) { return sizeOf<ResInfoList>(readKnownResources(db), [](auto& v) { return v.size(); }); }},
    {"queuedDownloads",
     [](TDM& db) {
       return sizeOf<std::vector<QueuedDownload>>(queuedDownloads(db), [](auto& v) { return v.size(); });
     }},
    {"packMemberIds",
     [](TDM& db) {
       return sizeOf<std::vector<std::string>>(packMemberIds(db, "P"), [](auto& v) { return v.size(); });
     }},
    {"packOfResource",
     [](TDM& db) { return sizeOf<std::string>(packOfResource(db, "R"), [](auto& v) { return v.size(); }); }},
    {"packNameOf", [](TDM& db) { return sizeOf<std::string>(packNameOf(db, "P"), [](auto& v) { return v.size(); }); }},
    {"packWaitsForDownloads",
     [](TDM& db) { return sizeOf<bool>(packWaitsForDownloads(db, "P"), [](auto& v) { return std::size_t(v); }); }},
};

}  // namespace

// An empty library answers empty values; one that cannot be read answers an error, which the
// lists and the queue must not take for "nothing there" (an unreadable queue is not a
// finished one, an unreadable list is not an empty one).
TEST_F(AnswersTest, NothingThereIsNotTheSameAsCannotBeRead) {
  {
    TDM db(file, prompt);
    ASSERT_TRUE(db.ConnectDatabase());
    for (const auto& l : kLookups) {
      auto r = l.run(db);
      ASSERT_TRUE(r.ok()) << l.name << ": " << r.error().message;
      EXPECT_EQ(*r, 0u) << l.name;
    }
    db.close();
    for (const auto& l : kLookups) {
      auto r = l.run(db);
      ASSERT_FALSE(r.ok()) << l.name << " answered a value on a closed database";
      EXPECT_EQ(r.error().code, ErrorCode::Unavailable) << l.name;
    }
  }

  // A file the program cannot open (another password): every lookup says so.
  std::filesystem::path other = dir / "other.db";
  storetest::runRaw(other, "another password", "create table t (a);");
  TDM db(other, prompt);
  ASSERT_FALSE(db.ConnectDatabase());
  for (const auto& l : kLookups) {
    auto r = l.run(db);
    ASSERT_FALSE(r.ok()) << l.name;
    EXPECT_NE(r.error().message.find("not open"), std::string::npos) << l.name << ": " << r.error().message;
  }
  // The writes too, the batched ones included.
  EXPECT_FALSE(recordDownloadComplete(db, "R").ok());
  EXPECT_FALSE(queueFetchAgain(db, "R", "/x/").ok());
  EXPECT_FALSE(markPackConfigured(db, "P").ok());
}

// A statement the engine refuses is a Failed error carrying the engine's words, and leaves
// the rows as they were.
TEST_F(AnswersTest, ARefusedStatementSaysWhy) {
  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  ASSERT_TRUE(queueDownload(db, {"R", "Mod", "mod.zip", "/res/", "http://h/mod.zip"}).ok());
  ASSERT_TRUE(db.ExecSQL("drop table tbl_IntegrationInfo"));
  auto pack = packOfResource(db, "R");
  ASSERT_FALSE(pack.ok());
  EXPECT_EQ(pack.error().code, ErrorCode::Failed);
  EXPECT_NE(pack.error().message.find("tbl_IntegrationInfo"), std::string::npos) << pack.error().message;
  auto queued = queuedDownloads(db);
  ASSERT_TRUE(queued.ok());
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_EQ((*queued)[0].fileName, "mod.zip");
  EXPECT_EQ((*queued)[0].url, "http://h/mod.zip");
}

// A file made before the lookups had indexes gets them at its next start, with every row
// and every column as it was; the lookups then use them instead of reading the whole table.
TEST_F(AnswersTest, AnOlderFileGetsTheIndexesAndKeepsItsRows) {
  storetest::runRaw(
      file, kPassword,
      "create table tbl_localResource (resID varchar(32) PRIMARY KEY, resType Integer, viewName varchar(256), resName "
      "varchar(256), runExe varchar(256), version varchar(16), resSize Integer, isDown Integer, zip Integer, shortDesc "
      "varchar(255), fromURL varchar(1024));"
      "create table tbl_IntegrationList (imID varchar(32) PRIMARY KEY, imName varchar(256), gameID varchar(32), "
      "creater varchar(32), imStatus Integer, server Integer, invode varchar(32), inTime DateTime, dbgTime DateTime);"
      "create table tbl_downloading (id INTEGER PRIMARY KEY AUTOINCREMENT, resID varchar(32), resName varchar(256), "
      "fileName varchar(256), savePath varchar(256), URL varchar(256), ErrCount Integer);"
      "create table tbl_IntegrationInfo (ID INTEGER PRIMARY KEY AUTOINCREMENT, imID varchar(32), resID varchar(32), "
      "resStatus Integer);"
      "insert into tbl_IntegrationList values ('P1', 'Pack', 'G', 'u', 1, 0, '', '2020-01-02 03:04:05', '');"
      "insert into tbl_IntegrationInfo (imID, resID, resStatus) values ('P1', 'G', 1), ('P1', 'M', 0);"
      "insert into tbl_downloading (resID, fileName) values ('M', 'm.zip');");
  auto dump = [&] {
    std::vector<std::string> all;
    for (const char* t : {"tbl_IntegrationList", "tbl_IntegrationInfo", "tbl_downloading", "tbl_localResource"})
      for (auto& line : storetest::queryRaw(file, kPassword, std::string("select * from ") + t)) all.push_back(line);
    return all;
  };
  const auto before = dump();
  EXPECT_TRUE(storetest::queryRaw(file, kPassword,
                                  "select name from sqlite_master where type = 'index' and name "
                                  "like 'idx_%'")
                  .empty());

  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  EXPECT_EQ(dump(), before);
  for (const char* plan : {"explain query plan select * from tbl_IntegrationInfo where imID = 'P1'",
                           "explain query plan select * from tbl_IntegrationInfo where resID = 'M'",
                           "explain query plan select * from tbl_downloading where resID = 'M'",
                           "explain query plan select * from tbl_IntegrationList where imName = 'Pack'",
                           "explain query plan select * from tbl_IntegrationList where gameID = 'G'"}) {
    std::string text;
    for (auto& line : storetest::queryRaw(file, kPassword, plan)) text += line;
    EXPECT_NE(text.find("USING INDEX idx_"), std::string::npos) << plan << "\n" << text;
  }
  auto packs = readPackRows(db);
  ASSERT_TRUE(packs.ok());
  ASSERT_EQ(packs->size(), 1u);
  ASSERT_EQ((*packs)[0].resources.size(), 2u);
  EXPECT_EQ((*packs)[0].resources[0].resID, "G");
  EXPECT_EQ((*packs)[0].resources[1].resID, "M");
}
