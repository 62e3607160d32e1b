#pragma once
// Where a task keeps its unfinished data: "<name>.bwpart" beside the target, and the
// validator "<name>.bwpart.meta" that says which file of which server those bytes belong to.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace xldl {

struct TaskTarget {
  std::filesystem::path dir;
  std::string name;

  std::filesystem::path finalPath() const { return dir / name; }
  std::filesystem::path partPath() const { return dir / (name + ".bwpart"); }
  std::filesystem::path metaPath() const { return dir / (name + ".bwpart.meta"); }
};

// What the server said about the file when the partial data was started.
struct Validator {
  std::string url;
  std::string etag;          // as sent, quotes included; may be weak (W/"...")
  std::string lastModified;  // HTTP date
  std::int64_t length = -1;  // full length of the file, -1 unknown

  // The If-Range value that proves the partial data still belongs to the file: a strong
  // ETag, else Last-Modified, else nothing (then the data cannot be resumed safely).
  std::string ifRange() const;
};

std::optional<Validator> readValidator(const std::filesystem::path& metaPath);
// Written to a temporary file and renamed, so readers see the old one or the new one.
bool writeValidator(const std::filesystem::path& metaPath, const Validator& v);

// UTF-16 (zero- or length-terminated) to UTF-8; nullopt for unpaired surrogates.
std::optional<std::string> utf16ToUtf8(const char16_t* text, std::size_t maxUnits);

// A single plain file name: not empty, not "." or "..", no separators or control characters.
bool isPlainFileName(const std::string& name);

}  // namespace xldl
