#include "core/store/keyed_connection.h"

#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/common/fs_util.h"

namespace bw::store_detail {
namespace {

constexpr std::size_t kCacheLimit = 128;

// The key to hand to the engine for the file open as `fd`: the derived key with its salt for
// a file that is new (empty) or made with the program's salt, the password for any other.
std::string keyFor(int fd) {
  unsigned char head[16];
  ssize_t n;
  do n = ::pread(fd, head, sizeof head, 0);
  while (n < 0 && errno == EINTR);
  std::string salt;
  if (n == static_cast<ssize_t>(sizeof head)) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char c : head) {
      salt += kHex[c >> 4];
      salt += kHex[c & 15];
    }
  }
  if (n == 0 || salt == kDatabaseSaltHex)
    return "x'" + std::string(kDatabaseKeyHex) + std::string(kDatabaseSaltHex) + "'";
  return std::string(kDatabasePassword);
}

bool onlyBlanks(std::string_view text) {
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != ';') return false;
  return true;
}

}  // namespace

KeyedConnection::~KeyedConnection() { close(); }

KeyedConnection::KeyedConnection(KeyedConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  other.cache_.clear();
}

KeyedConnection& KeyedConnection::operator=(KeyedConnection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
  }
  return *this;
}

bool KeyedConnection::open(const std::filesystem::path& file, std::string& error) {
  close();
  // The database holds the user's packs and codes: created for the user alone (the engine's
  // journal files take the database's mode), and a copy left readable by older versions is
  // narrowed. A link in its place is refused rather than followed.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  narrowToPrivate(fd);
  const std::string fastKey = keyFor(fd);
  ::close(fd);
  sqlite3* db = nullptr;
  int rc = SQLITE_OK;
  // Should the file have been made in between by a program with a salt of its own, the
  // derived key does not fit and the password is tried after it.
  for (const std::string& key : {fastKey, std::string(kDatabasePassword)}) {
    // Without the engine's own lock around every call (three per value read): a connection is
    // used by one thread at a time, under TDM's lock or by the one thread that opened it.
    rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close(db);
      return false;
    }
    rc = sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    // Files are written in the cipher format of the 3.x engine line. Newer engines default to
    // another key derivation and would see every existing file as unreadable after a system
    // upgrade; this pins the format (older engines do not know the setting and ignore it).
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    error = sqlite3_errmsg(db);
    sqlite3_close(db);
    db = nullptr;
    if (key == kDatabasePassword) break;
  }
  if (rc != SQLITE_OK) return false;
  // A second program instance or a backup tool may hold the file briefly.
  sqlite3_busy_timeout(db, 5000);
  db_ = db;
  return true;
}

void KeyedConnection::clearCache() {
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
}

void KeyedConnection::close() {
  clearCache();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

sqlite3_stmt* KeyedConnection::prepare(const std::string& sql, bool& cached, std::string_view& tail) {
  cached = false;
  tail = {};
  if (auto it = cache_.find(sql); it != cache_.end()) {
    cached = true;
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* rest = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, &rest) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    throw SqlError(sql, message);
  }
  if (rest) tail = std::string_view(rest, static_cast<std::size_t>(sql.data() + sql.size() - rest));
  if (stmt && onlyBlanks(tail)) {
    tail = {};
    if (cache_.size() >= kCacheLimit) clearCache();
    cache_.emplace(sql, stmt);
    cached = true;
  }
  return stmt;
}

namespace {

class StatementRow final : public StepRow {
 public:
  explicit StatementRow(sqlite3_stmt* stmt) : stmt_(stmt) {}
  std::string text(int column) const override {
    const unsigned char* t = sqlite3_column_text(stmt_, column);
    if (!t) return {};
    return std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace

void KeyedConnection::step(sqlite3_stmt* stmt, std::string_view sql, const SqlParams& params, RowSet* rows,
                           const RowVisitor* visit) {
  // Every placeholder is bound below (the count must match), so no value of an earlier use
  // can reach this one.
  sqlite3_reset(stmt);
  if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt))
    throw SqlError(std::string(sql), "statement expects " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
                                         " values, " + std::to_string(params.size()) + " given");
  for (std::size_t i = 0; i < params.size(); ++i) {
    const SqlValue& v = params[i];
    int n = static_cast<int>(i + 1), rc = SQLITE_OK;
    switch (v.kind()) {
      case SqlValue::Kind::Null: rc = sqlite3_bind_null(stmt, n); break;
      case SqlValue::Kind::Integer: rc = sqlite3_bind_int64(stmt, n, v.rawInteger()); break;
      case SqlValue::Kind::Real: rc = sqlite3_bind_double(stmt, n, v.rawReal()); break;
      case SqlValue::Kind::Text:
        // Not copied: `params` outlives the statement's run, and the bindings are cleared
        // before this function returns.
        rc = sqlite3_bind_text(stmt, n, v.rawText().data(), static_cast<int>(v.rawText().size()), SQLITE_STATIC);
        break;
    }
    if (rc != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db_);
      sqlite3_clear_bindings(stmt);
      throw SqlError(std::string(sql), message);
    }
  }
  // Column names are read after the first step: a cached statement is prepared again by the
  // engine when the schema has changed (a column added), and only then shows the new columns.
  int columns = 0;
  bool first = true;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (first && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
      first = false;
      columns = sqlite3_column_count(stmt);
      if (rows && columns > 0) {
        std::vector<std::string> names;
        for (int c = 0; c < columns; ++c) {
          const char* name = sqlite3_column_name(stmt, c);
          names.emplace_back(name ? name : "");
        }
        rows->setColumns(std::move(names));
      }
    }
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      std::string message = sqlite3_errmsg(db_);
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      throw SqlError(std::string(sql), message);
    }
    if (visit) {
      try {
        (*visit)(StatementRow(stmt));
      } catch (...) {
        // Ended here: a statement left mid-read would keep the file locked for others.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        throw;
      }
      continue;
    }
    if (!rows) continue;
    std::vector<SqlValue> values;
    values.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c))); break;
        case SQLITE_FLOAT: values.emplace_back(sqlite3_column_double(stmt, c)); break;
        case SQLITE_NULL: values.emplace_back(); break;
        default: {
          const unsigned char* t = sqlite3_column_text(stmt, c);
          int len = sqlite3_column_bytes(stmt, c);
          values.emplace_back(std::string(t ? reinterpret_cast<const char*>(t) : "", static_cast<std::size_t>(len)));
        }
      }
    }
    rows->addRow(std::move(values));
  }
  sqlite3_reset(stmt);
  // The texts were bound in place: a cached statement keeps no pointer into the caller's
  // values once they are gone.
  sqlite3_clear_bindings(stmt);
}

void KeyedConnection::each(std::string_view sqlText, const SqlParams& params, const RowVisitor& visit) {
  if (!db_) throw SqlError(std::string(sqlText), "database not open");
  if (auto it = cache_.find(sqlText); it != cache_.end()) {
    step(it->second, sqlText, params, nullptr, &visit);
    return;
  }
  std::string sql(sqlText);
  bool cached = false;
  std::string_view tail;
  sqlite3_stmt* stmt = prepare(sql, cached, tail);
  if (!cached) {
    sqlite3_finalize(stmt);
    throw SqlError(sql, "rows are handed on from a single statement only");
  }
  step(stmt, sql, params, nullptr, &visit);
}

void KeyedConnection::inTransaction(const std::function<void()>& work) {
  run("begin transaction");
  try {
    work();
    run("commit transaction");
  } catch (...) {
    try {
      run("rollback transaction");
    } catch (const std::exception&) {
      // Nothing left to undo: the engine already ended the transaction.
    }
    throw;
  }
}

void KeyedConnection::run(std::string_view sqlText, const SqlParams& params, RowSet* rows) {
  if (rows) rows->clear();
  if (!db_) throw SqlError(std::string(sqlText), "database not open");
  // The workflows repeat a few statements: those run from the cache without a copy of their text.
  if (auto it = cache_.find(sqlText); it != cache_.end()) {
    step(it->second, sqlText, params, rows);
    return;
  }
  std::string sql(sqlText);
  bool cached = false;
  std::string_view tail;
  sqlite3_stmt* stmt = prepare(sql, cached, tail);
  if (cached) {
    step(stmt, sql, params, rows);
    return;
  }
  // A script of several statements (the creation script): only without values, since the
  // placeholders of several statements cannot be told apart.
  std::string remaining(tail);
  if (!params.empty()) {
    sqlite3_finalize(stmt);
    throw SqlError(sql, "values can only be bound to a single statement");
  }
  auto runAndFinalize = [&](sqlite3_stmt* one) {
    try {
      if (one) step(one, sql, {}, rows);
    } catch (...) {
      sqlite3_finalize(one);
      throw;
    }
    sqlite3_finalize(one);
  };
  runAndFinalize(stmt);
  while (!onlyBlanks(remaining)) {
    const char* rest = nullptr;
    stmt = nullptr;
    if (sqlite3_prepare_v2(db_, remaining.c_str(), static_cast<int>(remaining.size()), &stmt, &rest) != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db_);
      sqlite3_finalize(stmt);
      throw SqlError(sql, message);
    }
    std::string next = rest ? std::string(rest) : std::string();
    runAndFinalize(stmt);
    remaining = std::move(next);
  }
}

}  // namespace bw::store_detail
