#pragma once
// The engine connection behind TDM and TSyncDB: opens the database file with the program's
// password and runs statements with bound values. Internal to the store; other parts use TDM.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/store/row_set.h"

struct sqlite3;
struct sqlite3_stmt;

namespace bw::store_detail {

// The password every connection hands to the engine. A file the program makes is enciphered
// with it and cannot be read without it.
inline constexpr std::string_view kDatabasePassword = "lantern_box_k7q";

// The engine turns the password into the cipher key with 64,000 rounds of PBKDF2-HMAC-SHA1
// over the file's 16-byte salt (its first bytes), about 40 ms of a processor at every open and
// most of what the window's first paint waited for. Files the program makes get this salt, and
// their key, derived once from the password and this salt, is handed over as it is: the file
// is the same one the password makes and opens with the password as ever (the password is in
// the program, so a salt of its own per file kept nothing secret). Files made before, with a
// salt of their own, are opened with the password.
inline constexpr std::string_view kDatabaseSaltHex = "d1af5f657c703014844fe45407c9d454";
inline constexpr std::string_view kDatabaseKeyHex = "878ac0f0bdc2a2a3569ae37636455ac080ad77c74944ea47ef33a253bd261d5b";

class KeyedConnection {
 public:
  KeyedConnection() = default;
  ~KeyedConnection();
  KeyedConnection(const KeyedConnection&) = delete;
  KeyedConnection& operator=(const KeyedConnection&) = delete;
  // A connection opened on one thread may be handed to another, but is used by one thread at
  // a time (it has no lock of its own); the one moved from is closed.
  KeyedConnection(KeyedConnection&& other) noexcept;
  KeyedConnection& operator=(KeyedConnection&& other) noexcept;

  // Opens (creating when missing) the file, applies the password and reads the table list
  // once, so a file enciphered with another password or not a database at all fails here
  // rather than at the first query. On failure the connection stays closed, `error` says
  // why, and the file is left exactly as it was.
  bool open(const std::filesystem::path& file, std::string& error);
  void close();
  bool isOpen() const { return db_ != nullptr; }

  // Runs `sql` with `params` bound to its "?" placeholders; when `rows` is given, the rows
  // of the statement are collected into it (it is cleared first). Text without parameters
  // may hold several statements, run in order. Throws SqlError on any failure.
  void run(std::string_view sql, const SqlParams& params = {}, RowSet* rows = nullptr);
  // Runs one statement and hands each of its rows to `visit` as it is stepped, nothing
  // collected. Throws SqlError on any failure, and what `visit` throws.
  void each(std::string_view sql, const SqlParams& params, const RowVisitor& visit);
  // Runs `work` between "begin transaction" and "commit transaction". What `work` or the
  // commit throws rolls the transaction back and is thrown on; a failed begin is thrown as it is.
  void inTransaction(const std::function<void()>& work);

 private:
  sqlite3_stmt* prepare(const std::string& sql, bool& cached, std::string_view& tail);
  void step(sqlite3_stmt* stmt, std::string_view sql, const SqlParams& params, RowSet* rows,
            const RowVisitor* visit = nullptr);
  void clearCache();

  sqlite3* db_ = nullptr;
  // Prepared statements by their text: the workflows repeat the same few statements with
  // other values, and preparing is most of the cost of a small statement.
  // Looked up by the caller's text as it is, without copying it into a string first.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cache_;
};

}  // namespace bw::store_detail
