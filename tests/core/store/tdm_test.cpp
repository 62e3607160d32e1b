// The data module over a real enciphered database file: creation, upgrade of older files,
// failure to connect, statements with bound values, batches, and the shared connection.
#include "core/store/tdm.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "core/store/sync_db.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

using namespace bw;
using storetest::kPassword;

namespace {

std::string schemaOf(const std::filesystem::path& file) {
  std::string all;
  for (const auto& line : storetest::queryRaw(file, kPassword, "select name, sql from sqlite_master order by name"))
    all += line + "\n";
  return all;
}

std::string tableSql(const std::filesystem::path& file, const std::string& table) {
  auto rows = storetest::queryRaw(file, kPassword, "select sql from sqlite_master where name = '" + table + "'");
  return rows.empty() ? "" : rows[0];
}

struct StoreTest : ::testing::Test {
  bwtest::TempDir dir;
  std::filesystem::path file = dir / "bwpk.db";
  ScriptedPrompt prompt;
};

TEST_F(StoreTest, NewFileGetsTheFourTablesEnciphered) {
  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  EXPECT_TRUE(prompt.shown().empty());

  RowSet rows;
  EXPECT_EQ(
      db.OpenTable(rows, "select name from sqlite_master where type = 'table' and name like 'tbl%' order by name"), 4);
  EXPECT_EQ(rows[0].text("NAME"), "tbl_IntegrationInfo");
  EXPECT_EQ(db.OpenTable(rows, "select * from tbl_IntegrationList"), 0);
  EXPECT_TRUE(rows.hasColumn("invode"));
  // The creation script declares the queue's paths with 256, unlike the upgrade.
  EXPECT_NE(tableSql(file, "tbl_downloading").find("savePath varchar(256),  URL varchar(256)"), std::string::npos);

  // Not readable without the password: the header is not the plain one, and a keyless
  // reader sees no database.
  EXPECT_NE(storetest::headBytes(file, 16), std::string("SQLite format 3\0", 16));
  EXPECT_THROW(storetest::queryRaw(file, "", "select count(*) from sqlite_master"), std::runtime_error);
  EXPECT_THROW(storetest::queryRaw(file, "other", "select count(*) from sqlite_master"), std::runtime_error);
  // The file opens with the password itself, as older versions of the program open it,
  // although it was made with a key derived beforehand.
  EXPECT_EQ(storetest::queryRaw(file, kPassword, "select count(*) from sqlite_master where name like 'tbl%'"),
            std::vector<std::string>{"4"});
}

TEST_F(StoreTest, TheFileIsTheUsersAlone) {
  // New, and left readable by an older version: both end up 0600 whatever the umask.
  mode_t old = ::umask(022);
  for (bool existed : {false, true}) {
    std::filesystem::remove(file);
    if (existed) {
      bwtest::writeText(file, "");
      ::chmod(file.c_str(), 0644);
    }
    TDM db(file, prompt);
    ASSERT_TRUE(db.ConnectDatabase());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << existed;
  }
  ::umask(old);
}

TEST_F(StoreTest, OlderReleaseFileIsUpgradedOnceAndKeepsItsRows) {
  storetest::runRaw(file, kPassword,
                    "create table tbl_localResource (resID varchar(32) PRIMARY KEY, resType Integer, viewName "
                    "varchar(256), resName varchar(256), runExe varchar(256), version varchar(16), resSize Integer, "
                    "isDown Integer, shortDesc varchar(255));"
                    "create table tbl_IntegrationList (imID varchar(32) PRIMARY KEY, imName varchar(256), gameID "
                    "varchar(32), imStatus Integer, inTime DateTime, dbgTime DateTime);"
                    "create table tbl_IntegrationInfo (ID INTEGER PRIMARY KEY AUTOINCREMENT, imID varchar(32), resID "
                    "varchar(32), resStatus Integer);"
                    "insert into tbl_localResource values ('R1', 2, 'Old mod', 'old.zip', '', '1.0', 3, 0, 'd');"
                    "insert into tbl_IntegrationList values ('P1', 'Old pack', 'G1', 1, '2013-01-02 03:04:05', '');");

  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  RowSet rows;
  ASSERT_EQ(db.OpenTable(rows, "select * from tbl_IntegrationList"), 1);
  EXPECT_EQ(rows[0].text("imName"), "Old pack");
  EXPECT_EQ(rows[0].integer("server"), 0);
  EXPECT_FALSE(rows[0].isNull("server"));
  EXPECT_TRUE(rows[0].isNull("creater"));
  EXPECT_TRUE(rows[0].isNull("invode"));
  ASSERT_EQ(db.OpenTable(rows, "select * from tbl_localResource"), 1);
  EXPECT_EQ(rows[0].integer("zip"), 0);
  EXPECT_FALSE(rows[0].isNull("zip"));
  EXPECT_NE(tableSql(file, "tbl_downloading").find("savePath varchar(255),  URL varchar(255)"), std::string::npos);

  // A second start changes nothing.
  std::string before = schemaOf(file);
  TDM again(file, prompt);
  ASSERT_TRUE(again.ConnectDatabase());
  EXPECT_EQ(schemaOf(file), before);
  EXPECT_TRUE(prompt.shown().empty());
}

TEST_F(StoreTest, ZeroByteFileIsTreatedAsAnEmptyDatabase) {
  bwtest::writeText(file, "");
  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  RowSet rows;
  EXPECT_EQ(db.OpenTable(rows, "select name from sqlite_master where type = 'table' and name like 'tbl%'"), 4);
  // Created one by one by the upgrade path.
  EXPECT_NE(tableSql(file, "tbl_downloading").find("varchar(255)"), std::string::npos);
  EXPECT_NE(tableSql(file, "tbl_IntegrationInfo").find("resStatus Integer  )"), std::string::npos);
}

TEST_F(StoreTest, FileWithAnotherPasswordIsLeftAloneAndTheUserToldOnce) {
  storetest::runRaw(file, "another password", "create table t (a); insert into t values (1);");
  std::string original = bwtest::readText(file);

  TDM db(file, prompt);
  EXPECT_FALSE(db.ConnectDatabase());
  EXPECT_FALSE(db.ConnectDatabase());
  RowSet rows;
  EXPECT_EQ(db.OpenTable(rows, "select * from tbl_IntegrationList"), 0);
  EXPECT_FALSE(db.ExecSQL("delete from tbl_IntegrationList"));
  EXPECT_THROW(TDM::Batch batch(db), SqlError);

  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].text, "连接数据库错误，请检查");
  EXPECT_EQ(prompt.shown()[0].kind, PromptKind::Warning);
  EXPECT_EQ(bwtest::readText(file), original);
  EXPECT_EQ(storetest::queryRaw(file, "another password", "select a from t"), std::vector<std::string>{"1"});
}

// The desktop program opens the file on another thread while its window is built and hands
// the connection over: it works as one opened by ConnectDatabase, an opening of another file
// is not taken, and a file that cannot be opened is reported as before.
TEST_F(StoreTest, AFileOpenedOnAnotherThreadIsTakenOver) {
  auto openElsewhere = [](const std::filesystem::path& f) {
    TDM::Opening opening;
    std::thread([&] { opening = TDM::openFile(f); }).join();
    return opening;
  };
  {
    TDM db(file, prompt);
    ASSERT_TRUE(db.ConnectDatabase(openElsewhere(file)));
    EXPECT_TRUE(db.ExecSQL("insert into tbl_IntegrationList (imID, imName) values (?, ?)", {"P1", "包"}));
    RowSet rows;
    ASSERT_EQ(db.OpenTable(rows, "select imName from tbl_IntegrationList"), 1);
    EXPECT_EQ(rows[0].text("imName"), "包");
  }
  {
    const std::filesystem::path other = dir / "other.db";
    TDM db(file, prompt);
    ASSERT_TRUE(db.ConnectDatabase(openElsewhere(other)));
    RowSet rows;
    EXPECT_EQ(db.OpenTable(rows, "select imName from tbl_IntegrationList"), 1);  // its own file
  }
  EXPECT_TRUE(prompt.shown().empty());

  const std::filesystem::path foreign = dir / "foreign.db";
  storetest::runRaw(foreign, "another password", "create table t (a);");
  TDM db(foreign, prompt);
  EXPECT_FALSE(db.ConnectDatabase(openElsewhere(foreign)));
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].text, "连接数据库错误，请检查");
}

TEST_F(StoreTest, ExecSqlOpensTheConnectionAgainOnceTheFileIsReadable) {
  storetest::runRaw(file, "another password", "create table t (a);");
  TDM db(file, prompt);
  ASSERT_FALSE(db.ConnectDatabase());
  // The user puts a good file in place while the program runs.
  std::filesystem::remove(file);
  ASSERT_TRUE(TSyncDB(file).OpenOrCreate());
  EXPECT_TRUE(db.ExecSQL("insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?, ?, 1)", {"P", "R"}));
  RowSet rows;
  EXPECT_EQ(db.OpenTable(rows, "select * from tbl_IntegrationInfo"), 1);
}

TEST_F(StoreTest, ClosedConnectionNeverRecreatesADeletedFile) {
  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  db.close();
  std::filesystem::remove(file);
  EXPECT_FALSE(db.ExecSQL("insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?, ?, 1)", {"P", "R"}));
  RowSet rows;
  EXPECT_EQ(db.OpenTable(rows, "select * from tbl_IntegrationInfo"), 0);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(StoreTest, FailedStatementsLeaveDataAsItWas) {
  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  ASSERT_TRUE(db.ExecSQL("insert into tbl_localResource (resID, viewName) values (?, ?)", {"R1", "first"}));

  RowSet rows;
  ASSERT_EQ(db.OpenTable(rows, "select * from tbl_localResource"), 1);
  EXPECT_EQ(db.OpenTable(rows, "selec * frm tbl_localResource"), 0);
  EXPECT_TRUE(rows.columns().empty());

  EXPECT_FALSE(db.ExecSQL("updat tbl_localResource set viewName = 'x'"));
  EXPECT_FALSE(db.ExecSQL("insert into tbl_localResource (resID, viewName) values (?, ?)", {"R1", "again"}));
  EXPECT_FALSE(db.ExecSQL("insert into tbl_localResource (resID) values (?)", {}));  // value missing
  ASSERT_EQ(db.OpenTable(rows, "select viewName from tbl_localResource"), 1);
  EXPECT_EQ(rows[0].text("viewname"), "first");
  // The connection is still usable after the failures.
  EXPECT_TRUE(db.ExecSQL("update tbl_localResource set viewName = ? where resID = ?", {"second", "R1"}));
}

TEST_F(StoreTest, ValuesAreStoredExactlyAsGiven) {
  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  const std::vector<std::string> names = {"Steve's World", "x'); drop table tbl_localResource; --",
                                          "我的世界 \"1.7.10\""};
  for (std::size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(db.ExecSQL("insert into tbl_localResource (resID, viewName, resSize) values (?, ?, ?)",
                           {"R" + std::to_string(i), names[i], 12}));
  RowSet rows;
  ASSERT_EQ(db.OpenTable(rows, "select * from tbl_localResource where viewName = ?", {"Steve's World"}), 1);
  EXPECT_EQ(rows[0].integer("RESSIZE"), 12);
  ASSERT_EQ(db.OpenTable(rows, "select viewName from tbl_localResource order by resID"), 3);
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(rows[i].text("viewName"), names[i]);
}

TEST_F(StoreTest, RowsReadInPlaceAsQueryReadsThem) {
  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  ASSERT_TRUE(db.ExecSQL("insert into tbl_localResource (resID, viewName, resSize) values (?, ?, ?)", {"R1", "我的世界", 7}));
  ASSERT_TRUE(db.ExecSQL("insert into tbl_localResource (resID, viewName, resSize) values (?, ?, ?)", {"R2", nullptr, "12abc"}));
  const std::string sql = "select resID, viewName, resSize from tbl_localResource where resID like ? order by resID";
  std::vector<std::string> seen;
  auto read = [&](const StepRow& r) {
    seen.push_back(r.text(0) + "|" + r.text(1) + "|" + std::to_string(r.integer(2)) + "|" + std::to_string(r.integer(1)));
  };
  ASSERT_TRUE(db.each(sql, {"R%"}, read));
  // The same values a RowSet gives: NULL as "" and 0, a text read as a number as far as it goes.
  auto rows = db.query(sql, {"R%"});
  ASSERT_TRUE(rows);
  std::vector<std::string> viaQuery;
  for (auto r : *rows)
    viaQuery.push_back(r.text("resID") + "|" + r.text("viewName") + "|" + std::to_string(r.integer("resSize")) + "|" +
                       std::to_string(r.integer("viewName")));
  EXPECT_EQ(seen, (std::vector<std::string>{"R1|我的世界|7|0", "R2||12|0"}));
  EXPECT_EQ(seen, viaQuery);

  // A visitor that throws ends the read: the file is not left locked for other connections,
  // and the statement is ready for the next read.
  EXPECT_THROW((void)db.each(sql, {"R%"}, [](const StepRow&) { throw std::runtime_error("stop"); }), std::runtime_error);
  TDM other(file, prompt);
  ASSERT_TRUE(other.ConnectDatabase());
  EXPECT_TRUE(other.ExecSQL("insert into tbl_localResource (resID) values (?)", {"S1"}));
  seen.clear();
  ASSERT_TRUE(db.each(sql, {"R2"}, read));
  EXPECT_EQ(seen, (std::vector<std::string>{"R2||12|0"}));

  // Failures are told apart from no rows.
  auto bad = db.each("selec resID frm tbl_localResource", {}, read);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Failed);
  db.close();
  auto closed = db.each(sql, {"R%"}, read);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, ErrorCode::Unavailable);
}

TEST_F(StoreTest, BatchIsAllOrNothing) {
  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  RowSet rows;
  {
    TDM::Batch batch(db);
    batch.exec("insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?, ?, 1)", {"P", "R1"});
    // The batch's own thread reads its uncommitted rows; ExecSQL would end the batch, so it
    // is refused and the batch goes on.
    EXPECT_EQ(db.OpenTable(rows, "select * from tbl_IntegrationInfo"), 1);
    EXPECT_FALSE(db.ExecSQL("delete from tbl_IntegrationInfo"));
    EXPECT_EQ(batch.count("select * from tbl_IntegrationInfo where resID = ?", {"R1"}), 1);
    EXPECT_THROW(batch.exec("insert into nowhere values (1)"), SqlError);
    // Not committed: undone when the batch goes.
  }
  EXPECT_EQ(db.OpenTable(rows, "select * from tbl_IntegrationInfo"), 0);
  {
    TDM::Batch batch(db);
    batch.exec("insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?, ?, 1)", {"P", "R1"});
    batch.exec("insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?, ?, 1)", {"P", "R2"});
    batch.commit();
  }
  EXPECT_EQ(db.OpenTable(rows, "select * from tbl_IntegrationInfo"), 2);
  EXPECT_TRUE(db.ExecSQL("delete from tbl_IntegrationInfo"));
}

// A worker thread runs single statements while the UI thread runs batches, half of which it
// rolls back. A worker statement that slipped into a batch would either fail ("cannot start
// a transaction within a transaction") or vanish with the rolled-back batch.
TEST_F(StoreTest, WorkerStatementsNeverLandInsideABatch) {
  TDM db(file, prompt);
  ASSERT_TRUE(db.ConnectDatabase());
  constexpr int kWorkerRows = 150, kBatches = 40;
  std::atomic<int> workerFailures{0};
  std::thread worker([&] {
    for (int i = 0; i < kWorkerRows; ++i)
      if (!db.ExecSQL("insert into tbl_downloading (resID, resName) values (?, ?)", {"W" + std::to_string(i), "w"}))
        ++workerFailures;
  });
  int committed = 0;
  for (int b = 0; b < kBatches; ++b) {
    TDM::Batch batch(db);
    for (int k = 0; k < 3; ++k)
      batch.exec("insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?, ?, 1)",
                 {"P" + std::to_string(b), "R" + std::to_string(k)});
    if (b % 2 == 0) {
      batch.commit();
      ++committed;
    }
  }
  worker.join();
  EXPECT_EQ(workerFailures.load(), 0);
  RowSet rows;
  EXPECT_EQ(db.OpenTable(rows, "select * from tbl_downloading"), kWorkerRows);
  EXPECT_EQ(db.OpenTable(rows, "select * from tbl_IntegrationInfo"), committed * 3);
}

TEST(AddColumnStatement, FollowsTheTypeWordAndBracketsKeywords) {
  struct Case {
    const char *column, *type, *size, *expected;
  };
  const Case cases[] = {
      {"creater", "varchar", "32", "Alter Table T add creater varchar (32)"},
      {"zip", "int", "0", "Alter Table T add zip int DEFAULT 0"},
      {"zip", "INT", "9", "Alter Table T add zip INT DEFAULT 0"},
      {"stamp", "datetime", "DEFAULT ''", "Alter Table T add stamp datetime DEFAULT ''"},
      {"pic", "image", "", "Alter Table T add pic image"},
      {"note", "Memo", "", "Alter Table T add note Memo"},
      {"index", "int", "0", "Alter Table T add [Index] int DEFAULT 0"},
      {"Group", "varchar", "8", "Alter Table T add [group] varchar (8)"},
      {"x", "blob", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(addColumnStatement("T", c.column, c.type, c.size), c.expected) << c.column;
}

TEST_F(StoreTest, AddColumnLooksUpTheColumnUnderItsOwnName) {
  storetest::runRaw(file, kPassword, "create table T (a integer);");
  TSyncDB sync(file);
  RowSet cols;
  ASSERT_TRUE(sync.OpenOrCreate());
  ASSERT_EQ(sync.QueryRows(cols, "select * from T"), 0);
  EXPECT_TRUE(sync.AddColumn(cols, "T", "index", "int", "0"));
  EXPECT_TRUE(sync.AddColumn(cols, "T", "Group", "varchar", "8"));
  EXPECT_FALSE(sync.AddColumn(cols, "T", "A", "int", "0"));   // present, other case
  EXPECT_FALSE(sync.AddColumn(cols, "T", "b", "blob", "0"));  // unknown type word
  ASSERT_EQ(sync.QueryRows(cols, "select * from T"), 0);
  EXPECT_FALSE(sync.AddColumn(cols, "T", "INDEX", "int", "0"));
  EXPECT_EQ(cols.columns(), (std::vector<std::string>{"a", "Index", "group"}));
  EXPECT_EQ(sync.QueryRows(cols, "select * from nowhere"), -1);
}

}  // namespace
