/*
 * Keeps in memory the absolute paths of the files and folders the installer made, and reads and
 * writes them as a text file with one "F /path" or "D /path" line each. load replaces both lists
 * from the file, the add methods append normalized paths without duplicates, and save writes all
 * folders first, then all files, in one atomic write.
 */
#include "installer/manifest.h"

#include <algorithm>
#include <fstream>

#include "core/common/fs_util.h"

namespace bw::installer {

InstallManifest::InstallManifest(std::filesystem::path file) : file_(std::move(file)) {}

void InstallManifest::load() {
  files_.clear();
  folders_.clear();
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    // A line counts only when its second character is a blank and its third a slash, so substr(2)
    // keeps the leading slash; an unreadable or missing file leaves both lists empty.
    if (line.size() < 3 || line[1] != ' ' || line[2] != '/') continue;  // absolute paths only
    if (line[0] == 'F')
      addFile(line.substr(2));
    else if (line[0] == 'D')
      addFolder(line.substr(2));
  }
}

bool InstallManifest::save() const {
  std::string text;
  for (const auto& f : folders_) text += "D " + f.string() + "\n";
  for (const auto& f : files_) text += "F " + f.string() + "\n";
  return writeFileAtomically(file_, text);
}

void InstallManifest::addFile(const std::filesystem::path& file) {
  // Comparing normalized paths makes "/a/./b" and "/a/b" one entry.
  if (!hasFile(file)) files_.push_back(file.lexically_normal());
}

void InstallManifest::addFolder(const std::filesystem::path& folder) {
  auto f = folder.lexically_normal();
  if (std::find(folders_.begin(), folders_.end(), f) == folders_.end()) folders_.push_back(f);
}

void InstallManifest::addFolders(const std::vector<std::filesystem::path>& folders) {
  for (const auto& f : folders) addFolder(f);
}

bool InstallManifest::hasFile(const std::filesystem::path& file) const {
  return std::find(files_.begin(), files_.end(), file.lexically_normal()) != files_.end();
}

}  // namespace bw::installer
