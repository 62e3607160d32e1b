/*
 * Opens database files directly through the SQLCipher engine, outside the program's data module,
 * so tests can build files or read them back. Each helper opens its own connection, runs one
 * script or query, closes it, and turns an engine error into std::runtime_error.
 */
#include "store_fixture.h"

#include <sqlcipher/sqlite3.h>

#include <fstream>
#include <stdexcept>

namespace storetest {
namespace {

sqlite3* openRaw(const std::filesystem::path& file, const std::string& key) {
  sqlite3* db = nullptr;
  // sqlite3_open can hand back a handle even when it fails, so it is closed before throwing.
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file.string());
  }
  if (!key.empty()) {
    sqlite3_key(db, key.data(), static_cast<int>(key.size()));
    // The key is only checked by the first statement, so a wrong key fails in the exec calls
    // below, not here.
    sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr);
  }
  return db;
}

}  // namespace

void runRaw(const std::filesystem::path& file, const std::string& key, const std::string& script) {
  sqlite3* db = openRaw(file, key);
  char* err = nullptr;
  int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &err);
  // The message is copied before sqlite3_free releases it.
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(message);
}

std::vector<std::string> queryRaw(const std::filesystem::path& file, const std::string& key, const std::string& sql) {
  sqlite3* db = openRaw(file, key);
  std::vector<std::string> out;
  char* err = nullptr;
  int rc = sqlite3_exec(
      db, sql.c_str(),
      [](void* p, int n, char** values, char**) {
        std::string line;
        // A row (4, NULL) becomes "4|<null>".
        for (int i = 0; i < n; ++i) line += (i ? "|" : "") + std::string(values[i] ? values[i] : "<null>");
        static_cast<std::vector<std::string>*>(p)->push_back(line);
        return 0;
      },
      &out, &err);
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(message);
  return out;
}

std::string headBytes(const std::filesystem::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  // A file shorter than n gives back fewer bytes: a 10-byte file read with n = 16 yields 10.
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

}  // namespace storetest
