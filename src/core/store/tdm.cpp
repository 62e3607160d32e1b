/*
 * Puts every use of one keyed connection behind a recursive mutex. ConnectDatabase brings the file
 * up to date through TSyncDB, or takes an Opening prepared elsewhere. exec wraps each statement in
 * a transaction, query, each and OpenTable read, and a Batch holds the mutex from its begin to its
 * commit or rollback. batchOwner_ marks the thread whose batch is open, and closed_ keeps exec and
 * Batch from opening the file again after close().
 */
#include "core/store/tdm.h"

#include "core/common/util.h"
#include "core/store/sync_db.h"

namespace bw {

TDM::TDM(std::filesystem::path databaseFile, UserPrompt& prompt) : file_(std::move(databaseFile)), prompt_(prompt) {}

// Takes the lock so the connection is not closed while another thread's statement runs.
TDM::~TDM() {
  std::lock_guard lock(mutex_);
  conn_.close();
}

// Expects mutex_ held by the caller. After close() nothing is opened until ConnectDatabase clears
// closed_, so statements fail instead of reaching the file.
bool TDM::openConnectionLocked() {
  if (conn_.isOpen()) return true;
  if (closed_) return false;
  std::string error;
  if (conn_.open(file_, error)) return true;
  trace("database: cannot open " + file_.string() + ": " + error);
  return false;
}

// Static and touching no TDM member, so it can run on any thread before the store is used.
TDM::Opening TDM::openFile(const std::filesystem::path& databaseFile) {
  Opening opening;
  opening.file_ = databaseFile;
  TSyncDB sync(databaseFile);
  // A file that could not be created or upgraded keeps no connection here: ConnectDatabase
  // then opens it as it is, or fails to.
  if (sync.OpenOrCreate()) opening.conn_ = sync.takeConnection();
  return opening;
}

bool TDM::ConnectDatabase() {
  // Held through the upgrade too, as statements of other threads must not meet a file half
  // brought up to date.
  std::lock_guard lock(mutex_);
  // ConnectDatabase(Opening) takes mutex_ again; the mutex is recursive, so this thread does not
  // block on itself.
  return ConnectDatabase(openFile(file_));
}

bool TDM::ConnectDatabase(Opening opening) {
  std::lock_guard lock(mutex_);
  closed_ = false;
  trace("database: " + file_.string());
  conn_.close();
  // An Opening made for another path is not taken over, and this store's own file is opened below
  // instead.
  if (opening.conn_.isOpen() && opening.file_ == file_) conn_ = std::move(opening.conn_);
  if (openConnectionLocked()) return true;
  // failureShown_ is never reset, so a later failed ConnectDatabase on the same TDM traces only.
  if (!failureShown_) {
    failureShown_ = true;
    prompt_.show(std::string(kConnectFailedText), PromptKind::Warning);
  }
  return false;
}

void TDM::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  conn_.close();
}

bool TDM::isConnected() const {
  std::lock_guard lock(mutex_);
  return conn_.isOpen();
}

// Read under mutex_: another thread's batch holds that mutex for its whole life, so a caller
// holding the lock sees its own id or the empty id.
bool TDM::insideOwnBatch() const { return batchOwner_ == std::this_thread::get_id(); }

Result<void> TDM::exec(std::string_view sql, const SqlParams& params) {
  std::lock_guard lock(mutex_);
  auto failed = [&](ErrorCode code, const std::string& why) {
    trace("ExecSQL failed:" + std::string(sql) + " (" + why + ")");
    return Error{code, why + ": " + std::string(sql)};
  };
  if (insideOwnBatch()) return failed(ErrorCode::Failed, "called inside a batch");
  if (!openConnectionLocked()) return failed(ErrorCode::Unavailable, "database not open");
  try {
    conn_.inTransaction([&] { conn_.run(sql, params); });
    return {};
  } catch (const std::exception& e) {
    return failed(ErrorCode::Failed, e.what());
  }
}

bool TDM::ExecSQL(std::string_view sql, const SqlParams& params) { return exec(sql, params).ok(); }

namespace {

Error readFailed(std::string_view sql, ErrorCode code, const std::string& why) {
  trace("OpenTable failed:" + std::string(sql) + " (" + why + ")");
  return Error{code, why + ": " + std::string(sql)};
}

}  // namespace

Result<RowSet> TDM::query(std::string_view sql, const SqlParams& params) {
  std::lock_guard lock(mutex_);
  // Reads do not open the file again (the statements do): a closed store answers "cannot be
  // read" rather than an empty table.
  if (!conn_.isOpen()) return readFailed(sql, ErrorCode::Unavailable, "database not open");
  RowSet rows;
  try {
    conn_.run(sql, params, &rows);
    return rows;
  } catch (const std::exception& e) {
    return readFailed(sql, ErrorCode::Failed, e.what());
  }
}

Result<void> TDM::each(std::string_view sql, const SqlParams& params, const RowVisitor& visit) {
  std::lock_guard lock(mutex_);
  if (!conn_.isOpen()) return readFailed(sql, ErrorCode::Unavailable, "database not open");
  try {
    // Only SqlError becomes an Error; any other exception, such as one from the visitor, reaches
    // the caller once the lock_guard releases the mutex.
    conn_.each(sql, params, visit);
    return {};
  } catch (const SqlError& e) {
    // What the visitor itself throws is the caller's to handle.
    return readFailed(sql, ErrorCode::Failed, e.what());
  }
}

int TDM::OpenTable(RowSet& query, std::string_view sql, const SqlParams& params) {
  auto rows = this->query(sql, params);
  // The caller's set is replaced on failure as well, so rows from an earlier call never survive
  // it.
  query = rows ? std::move(*rows) : RowSet();
  return query.count();
}

// lock_ is taken before the checks. If a check or the begin statement throws, lock_ is destroyed
// and releases the mutex, and no rollback is sent.
TDM::Batch::Batch(TDM& db) : db_(db), lock_(db.mutex_) {
  if (db_.insideOwnBatch()) throw SqlError("begin transaction", "a batch is already open on this thread");
  if (!db_.openConnectionLocked()) throw SqlError("begin transaction", "database not open");
  db_.conn_.run("begin transaction");
  open_ = true;
  db_.batchOwner_ = std::this_thread::get_id();
}

TDM::Batch::~Batch() { rollback(); }

void TDM::Batch::exec(std::string_view sql, const SqlParams& params) {
  if (!open_) throw SqlError(std::string(sql), "the batch has ended");
  // A failed statement leaves open_ true, so the destructor still sends the rollback.
  db_.conn_.run(sql, params);
}

RowSet TDM::Batch::open(std::string_view sql, const SqlParams& params) {
  if (!open_) throw SqlError(std::string(sql), "the batch has ended");
  RowSet rows;
  db_.conn_.run(sql, params, &rows);
  return rows;
}

void TDM::Batch::commit() {
  if (!open_) throw SqlError("commit transaction", "the batch has ended");
  db_.conn_.run("commit transaction");
  // Cleared only after the commit ran: a failed commit throws with the batch still open, and the
  // destructor rolls back.
  open_ = false;
  db_.batchOwner_ = {};
}

void TDM::Batch::rollback() {
  if (!open_) return;
  // The batch ends before the statement is sent, so a failing rollback neither throws from the
  // destructor nor leaves this thread marked as owner.
  open_ = false;
  db_.batchOwner_ = {};
  try {
    db_.conn_.run("rollback transaction");
  } catch (const std::exception& e) {
    // The engine may already have ended the transaction after a failed statement.
    trace(std::string("rollback transaction: ") + e.what());
  }
}

}  // namespace bw
