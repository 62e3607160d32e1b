#pragma once
// The list of what the installer made (files and folders, absolute paths), kept beside the
// install record. Upgrades add to it, so the uninstaller also finds files of older versions.
#include <filesystem>
#include <vector>

namespace bw::installer {

class InstallManifest {
 public:
  explicit InstallManifest(std::filesystem::path file);
  void load();
  bool save() const;
  void addFile(const std::filesystem::path& file);
  void addFolder(const std::filesystem::path& folder);
  void addFolders(const std::vector<std::filesystem::path>& folders);
  bool hasFile(const std::filesystem::path& file) const;
  const std::vector<std::filesystem::path>& files() const { return files_; }
  const std::vector<std::filesystem::path>& folders() const { return folders_; }
  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> folders_;
};

}  // namespace bw::installer
