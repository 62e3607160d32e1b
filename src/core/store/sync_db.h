#pragma once
// TSyncDB: creates the database file or brings a file written by an older release up to the
// current tables. Short-lived, with a connection of its own; TDM::ConnectDatabase uses it
// first and then keeps its connection (opening costs a key derivation each time).
//
// No schema version is stored: the state of a file is read from the engine's table list and
// each table's columns at every start, and upgrading a current file changes nothing.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/store/keyed_connection.h"
#include "core/store/row_set.h"

namespace bw {

// The creation script of a new file: four tables, run as one unit.
extern const std::string_view kCreateTablesScript;
// The single-table statements the upgrade uses for a missing table. tbl_downloading's
// savePath and URL are declared varchar(255) here, varchar(256) in the creation script.
extern const std::string_view kCreateLocalResourceSql;
extern const std::string_view kCreateIntegrationListSql;
extern const std::string_view kCreateDownloadingSql;
extern const std::string_view kCreateIntegrationInfoSql;

// The lookups by pack, by resource and by name, made on every file (new or older) at each
// start when missing: without them reading the list and naming a new pack cost a scan of
// the whole library per pack.
extern const std::string_view kIndexStatements[5];

// The "Alter Table ... add ..." statement AddColumn runs for a column, or "" when the type
// word is not one it knows. A column named INDEX or GROUP (any case) is written "[Index]" /
// "[group]", since both are SQL keywords.
std::string addColumnStatement(std::string_view table, std::string_view column, std::string_view type,
                               std::string_view size);

class TSyncDB {
 public:
  explicit TSyncDB(std::filesystem::path databaseFile);
  ~TSyncDB();  // closes its connection
  TSyncDB(const TSyncDB&) = delete;
  TSyncDB& operator=(const TSyncDB&) = delete;

  // An existing file (also one of zero bytes) is opened and upgraded; any failure there is
  // swallowed and the file stays as it was. A missing file is created. Returns the result of
  // the creation, or true for an existing file that could be upgraded.
  bool OpenOrCreate();
  // Creates a new file holding the four tables (one transaction). False on any failure.
  bool CreateTables();
  // Creates missing tables, adds missing columns and makes missing indexes on an open file. A failed creation makes
  // the result false and the next steps still run; a failed column addition throws SqlError.
  bool UpgradeTables();
  // Adds `column` to `table` when it is not among `existing`'s columns (compared without
  // regard to case) and the type word is known; true when a statement ran. Throws SqlError
  // when the statement fails.
  bool AddColumn(const RowSet& existing, std::string_view table, std::string_view column, std::string_view type,
                 std::string_view size);
  // Replaces `query`'s rows by those of the statement; the row count, or -1 on any error.
  int QueryRows(RowSet& query, std::string_view sql);
  // Hands over the connection (closed when OpenOrCreate could not open the file).
  store_detail::KeyedConnection takeConnection() { return std::move(conn_); }

 private:
  bool tableExists(std::string_view table);

  std::filesystem::path file_;
  store_detail::KeyedConnection conn_;
};

}  // namespace bw
