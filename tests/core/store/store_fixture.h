#pragma once
// Builds database files the way other programs or older releases left them, straight through
// the engine, for the store tests.
#include <filesystem>
#include <string>
#include <vector>

namespace storetest {

inline constexpr const char* kPassword = "lantern_box_k7q";

// Runs `script` on `file` opened with `key` (no key when empty). Throws on failure.
void runRaw(const std::filesystem::path& file, const std::string& key, const std::string& script);

// Rows of a query as "a|b|c" lines (NULL as "<null>"), opened with `key`. Throws on failure.
std::vector<std::string> queryRaw(const std::filesystem::path& file, const std::string& key, const std::string& sql);

// The file's first bytes.
std::string headBytes(const std::filesystem::path& file, std::size_t n);

}  // namespace storetest
