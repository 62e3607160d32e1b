#pragma once
// An INI file with Windows profile semantics: section and key names compare without regard
// to case, a missing key reads as the caller's default, erasing a section removes its keys,
// and every write reaches the disk at once (written to a temporary file, then renamed, so a
// crash never leaves half a file). Lines that cannot be read are skipped, the rest is kept.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace bw {

class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(std::filesystem::path path);

  // Re-reads the file (a missing file is an empty profile).
  void reload();
  const std::filesystem::path& path() const { return path_; }

  std::string readString(const std::string& section, const std::string& key,
                         const std::string& defaultValue = {}) const;
  // A value that is not a whole number reads as the default, as the Windows profile API does.
  std::int64_t readInt(const std::string& section, const std::string& key, std::int64_t defaultValue) const;
  bool sectionExists(const std::string& section) const;
  bool valueExists(const std::string& section, const std::string& key) const;

  // Writes return false when the file could not be saved (the value is still held in memory).
  bool writeString(const std::string& section, const std::string& key, const std::string& value);
  bool writeInt(const std::string& section, const std::string& key, std::int64_t value);
  bool eraseSection(const std::string& section);
  bool deleteKey(const std::string& section, const std::string& key);

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  Section* findSection(const std::string& name);
  const Section* findSection(const std::string& name) const;
  bool save() const;

  std::filesystem::path path_;
  std::vector<Section> sections_;
  mutable std::mutex mutex_;
};

}  // namespace bw
