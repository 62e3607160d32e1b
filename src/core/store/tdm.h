#pragma once
// TDM, the data module: the program's one connection to its database "bwpk.db", open for the
// whole run and shared by the UI thread and the worker threads.
//
//   TDM db(ctx.databasePath(), prompt);
//   db.ConnectDatabase();                        // creates or upgrades the file, then opens it
//   db.ExecSQL("update tbl_IntegrationList set imStatus = 1 where imID = ?", {packId});
//   RowSet rows;
//   if (db.OpenTable(rows, "select * from tbl_IntegrationList where imID = ?", {packId}) > 0)
//     name = rows[0].text("imName");             // column names compare without regard to case
//
//   {                                            // several writes as one unit
//     TDM::Batch batch(db);                      // "begin transaction"
//     batch.exec("insert into ...", {...});      // throws SqlError on failure
//     batch.commit();                            // "commit transaction"
//   }                                            // not committed: "rollback transaction"
//
// Values are always bound to "?" placeholders, never pasted into the statement text.
//
// Threads: every call takes the connection's lock, and a Batch holds it from "begin" to
// "commit"/"rollback", so a statement from another thread waits for the batch to end rather
// than landing inside it. The thread that owns a batch may read with OpenTable while the
// batch is open (it sees the batch's own writes); ExecSQL from that thread is refused then,
// since it would try to open a second transaction and its rollback would undo the batch.
// Lock order: no statement runs while AppContext::listsMutex is held (it is taken for copies
// only), and code inside a Batch never waits for listsMutex either; it copies what it needs
// from the lists before the batch begins.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/common/result.h"
#include "core/common/user_prompt.h"
#include "core/store/keyed_connection.h"
#include "core/store/row_set.h"

namespace bw {

// The message shown, once per run, when the database cannot be opened.
inline constexpr std::string_view kConnectFailedText = "连接数据库错误，请检查";

class TDM {
 public:
  // `databaseFile` is dataDir/"bwpk.db" (AppContext::databasePath()); `prompt` shows the
  // connection failure message. Nothing is opened until ConnectDatabase.
  TDM(std::filesystem::path databaseFile, UserPrompt& prompt);
  ~TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  // Brings the file to the current schema (creating it when missing), then opens the
  // connection. On failure the user is told "连接数据库错误，请检查" (once per run) and the
  // program goes on: OpenTable then gives 0 rows and ExecSQL false, each ExecSQL first
  // trying to open the connection again. No file is ever deleted or moved.
  bool ConnectDatabase();
  bool isConnected() const;

  // The part of ConnectDatabase that needs nothing of the program: bringing the file to the
  // current schema and opening it. The password's key derivation makes it the slow part of a
  // start, so the desktop program runs it on another thread while its window is built, and
  // hands the result to ConnectDatabase(Opening), which then only takes it over (or opens the
  // file itself, as ConnectDatabase() does, when it was not opened).
  class Opening {
   public:
    Opening() = default;

   private:
    friend class TDM;
    std::filesystem::path file_;
    store_detail::KeyedConnection conn_;
  };
  static Opening openFile(const std::filesystem::path& databaseFile);
  bool ConnectDatabase(Opening opening);

  // Closes the connection for good: later statements fail instead of opening the file again
  // (initialising the program deletes the file right after). ConnectDatabase opens it anew.
  void close();

  // Runs one statement in its own transaction ("begin transaction", the statement,
  // "commit transaction"). On any error: traces "ExecSQL failed:" with the statement, sends
  // "rollback transaction" and returns false; the database is as before the call.
  bool ExecSQL(std::string_view sql, const SqlParams& params = {});

  // Replaces `query`'s rows by those of the statement and returns their count. On any error
  // traces "OpenTable failed:" with the statement, leaves `query` empty and returns 0, so an
  // error and an empty result look the same to the caller.
  int OpenTable(RowSet& query, std::string_view sql, const SqlParams& params = {});

  // The same two with the failure kept apart from an empty answer, for the store's own
  // functions: exec traces and rolls back as ExecSQL does and answers an Error saying why;
  // query answers the rows (possibly none), or an Error (Unavailable when the database is not
  // open, Failed when the statement failed).
  Result<void> exec(std::string_view sql, const SqlParams& params = {});
  Result<RowSet> query(std::string_view sql, const SqlParams& params = {});
  // As query, for one statement whose rows are many: each row is handed to `visit` as it is
  // read, under the store's lock (so `visit` must not use the store), and none is kept.
  Result<void> each(std::string_view sql, const SqlParams& params, const RowVisitor& visit);

  // Several writes as one unit. Construction takes the connection's lock (waiting for
  // statements of other threads to finish), opens the connection again when it is closed,
  // and sends "begin transaction"; it throws SqlError when that fails. exec/open throw
  // SqlError on failure and leave the batch to be rolled back. The destructor sends
  // "rollback transaction" unless commit() succeeded.
  class Batch {
   public:
    explicit Batch(TDM& db);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    void exec(std::string_view sql, const SqlParams& params = {});
    RowSet open(std::string_view sql, const SqlParams& params = {});
    // Row count of a query: the existence checks.
    int count(std::string_view sql, const SqlParams& params = {}) { return open(sql, params).count(); }
    void commit();
    void rollback();

   private:
    TDM& db_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool open_ = false;
  };

 private:
  bool openConnectionLocked();
  bool insideOwnBatch() const;

  std::filesystem::path file_;
  UserPrompt& prompt_;
  mutable std::recursive_mutex mutex_;
  store_detail::KeyedConnection conn_;
  bool failureShown_ = false;
  bool closed_ = false;
  std::thread::id batchOwner_;
};

}  // namespace bw
