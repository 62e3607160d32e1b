#include "core/store/sync_db.h"

#include "core/common/util.h"

namespace bw {

// The statements below are kept character for character as older releases wrote them: the
// engine stores each table's creation text in the file, and files made by either path must
// read back the same.
const std::string_view kCreateTablesScript =
    " create table tbl_localResource  (  resID varchar(32) PRIMARY KEY,  resType Integer,  viewName varchar(256),  "
    "resName varchar(256),  runExe varchar(256),  version varchar(16), resSize Integer,  isDown Integer,  zip Integer, "
    " "
    "shortDesc varchar(255) );  create table tbl_IntegrationList  (  imID varchar(32) PRIMARY KEY,  imName "
    "varchar(256),  gameID varchar(32),  creater varchar(32),  imStatus Integer,  server Integer,  invode varchar(32), "
    " "
    "inTime DateTime,  dbgTime DateTime );  create table tbl_downloading  (  id INTEGER PRIMARY KEY AUTOINCREMENT,  "
    "resID varchar(32),  resName varchar(256),  fileName varchar(256),  savePath varchar(256),  URL varchar(256),  "
    "ErrCount Integer );  create table tbl_IntegrationInfo  (  ID INTEGER PRIMARY KEY AUTOINCREMENT,  imID "
    "varchar(32),  resID varchar(32),  resStatus Integer ); ";

const std::string_view kCreateLocalResourceSql =
    " create table tbl_localResource  (  resID varchar(32) PRIMARY KEY,  resType Integer,  viewName varchar(256),  "
    "resName varchar(256),  runExe varchar(256),  version varchar(16), resSize Integer,  isDown Integer,  zip Integer, "
    " "
    "shortDesc varchar(255) ); ";

const std::string_view kCreateIntegrationListSql =
    " create table tbl_IntegrationList  (  imID varchar(32) PRIMARY KEY,  imName varchar(256),  gameID varchar(32),  "
    "creater varchar(32),  imStatus Integer,  server Integer,  invode varchar(32),  inTime DateTime,  dbgTime DateTime "
    "); ";

const std::string_view kCreateDownloadingSql =
    " create table tbl_downloading  (  id INTEGER PRIMARY KEY AUTOINCREMENT,  resID varchar(32),  resName "
    "varchar(256),  fileName varchar(256),  savePath varchar(255),  URL varchar(255),  ErrCount Integer ); ";

const std::string_view kCreateIntegrationInfoSql =
    " create table tbl_IntegrationInfo  (  ID INTEGER PRIMARY KEY AUTOINCREMENT,  imID varchar(32),  resID "
    "varchar(32),  resStatus Integer  ); ";

const std::string_view kIndexStatements[5] = {
    "create index if not exists idx_IntegrationInfo_imID on tbl_IntegrationInfo (imID)",
    "create index if not exists idx_IntegrationInfo_resID on tbl_IntegrationInfo (resID)",
    "create index if not exists idx_downloading_resID on tbl_downloading (resID)",
    "create index if not exists idx_IntegrationList_imName on tbl_IntegrationList (imName)",
    "create index if not exists idx_IntegrationList_gameID on tbl_IntegrationList (gameID)",
};

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::string addColumnStatement(std::string_view table, std::string_view column, std::string_view type,
                               std::string_view size) {
  std::string name(column);
  if (lower(column) == "index") name = "[Index]";
  if (lower(column) == "group") name = "[group]";
  std::string head = "Alter Table " + std::string(table) + " add " + name + " " + std::string(type);
  std::string kind = lower(type);
  if (kind == "varchar") return head + " (" + std::string(size) + ")";
  if (kind == "int") return head + " DEFAULT 0";
  if (kind == "datetime") return head + " " + std::string(size);
  if (kind == "image" || kind == "memo") return head;
  return {};
}

TSyncDB::TSyncDB(std::filesystem::path databaseFile) : file_(std::move(databaseFile)) {}

TSyncDB::~TSyncDB() { conn_.close(); }

bool TSyncDB::OpenOrCreate() {
  conn_.close();
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return CreateTables();
  try {
    std::string error;
    if (!conn_.open(file_, error)) {
      trace("database upgrade: cannot open " + file_.string() + ": " + error);
      return false;
    }
    // One transaction: a file that needs columns, tables or indexes gets them in one commit,
    // one wait for the disk instead of one per statement; an up-to-date file writes nothing.
    bool ok = false;
    conn_.inTransaction([&] { ok = UpgradeTables(); });
    return ok;
  } catch (const std::exception& e) {
    trace(std::string("database upgrade stopped: ") + e.what());
    return false;
  }
}

bool TSyncDB::CreateTables() {
  conn_.close();
  std::string error;
  if (!conn_.open(file_, error)) {
    trace("database creation: cannot open " + file_.string() + ": " + error);
    return false;
  }
  try {
    // The tables, the columns added since their statements were fixed and the indexes in one
    // commit: a first start waits for the disk once, not once per statement.
    conn_.inTransaction([&] {
      conn_.run(kCreateTablesScript);
      UpgradeTables();
    });
    return true;
  } catch (const std::exception& e) {
    trace(std::string("database creation failed: ") + e.what());
    return false;
  }
}

bool TSyncDB::tableExists(std::string_view table) {
  RowSet rows;
  conn_.run("SELECT tbl_name FROM sqlite_master WHERE type='table' and tbl_name = ?", {table}, &rows);
  return rows.count() > 0;
}

bool TSyncDB::UpgradeTables() {
  bool ok = true;
  auto exists = [&](std::string_view table) {
    try {
      return tableExists(table);
    } catch (const std::exception&) {
      return false;
    }
  };
  auto create = [&](std::string_view sql) {
    try {
      conn_.run(sql);
    } catch (const std::exception& e) {
      trace(std::string("database upgrade: creation failed: ") + e.what());
      ok = false;
    }
  };

  if (exists("tbl_localResource")) {
    RowSet cols;
    QueryRows(cols, "select * from tbl_localResource limit 0");
    AddColumn(cols, "tbl_localResource", "zip", "int", "0");
    // Where each file came from: a file is reused only for the address it was fetched from,
    // and one found broken can be fetched again.
    AddColumn(cols, "tbl_localResource", "fromURL", "varchar", "1024");
  } else {
    create(kCreateLocalResourceSql);
    RowSet cols;
    QueryRows(cols, "select * from tbl_localResource limit 0");
    AddColumn(cols, "tbl_localResource", "fromURL", "varchar", "1024");
  }

  if (exists("tbl_IntegrationList")) {
    RowSet cols;
    QueryRows(cols, "select * from tbl_IntegrationList limit 0");
    AddColumn(cols, "tbl_IntegrationList", "creater", "varchar", "32");
    AddColumn(cols, "tbl_IntegrationList", "invode", "varchar", "32");
    AddColumn(cols, "tbl_IntegrationList", "server", "int", "0");
  } else {
    create(kCreateIntegrationListSql);
  }

  if (!exists("tbl_downloading")) create(kCreateDownloadingSql);
  if (!exists("tbl_IntegrationInfo")) create(kCreateIntegrationInfoSql);

  // Indexes change no row and no result, only how fast a lookup is; a file without one
  // (older, or where making it failed) still reads correctly, so a failure is traced only.
  for (std::string_view sql : kIndexStatements) {
    try {
      conn_.run(sql);
    } catch (const std::exception& e) {
      trace(std::string("database upgrade: index not made: ") + e.what());
    }
  }
  return ok;
}

bool TSyncDB::AddColumn(const RowSet& existing, std::string_view table, std::string_view column, std::string_view type,
                        std::string_view size) {
  std::string sql = addColumnStatement(table, column, type, size);
  if (sql.empty() || existing.hasColumn(column)) return false;
  conn_.run(sql);
  return true;
}

int TSyncDB::QueryRows(RowSet& query, std::string_view sql) {
  try {
    conn_.run(sql, {}, &query);
    return query.count();
  } catch (const std::exception&) {
    query.clear();
    return -1;
  }
}

}  // namespace bw
