#include "installer/registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/common/fs_util.h"
#include "core/common/ini_file.h"
#include "core/common/util.h"
#include "installer/processes.h"

namespace bw::installer {
namespace {

constexpr const char* kSchemeKey = "x-scheme-handler/bwpk";
constexpr const char* kDefaultsSection = "[Default Applications]";

bool writeEntry(const std::filesystem::path& file, const std::string& text, mode_t mode, InstallManifest& manifest) {
  std::vector<std::filesystem::path> created;
  bool ok = makeFolders(file.parent_path(), created);
  manifest.addFolders(created);
  ok = ok && writeFileAtomically(file, text);
  if (ok) {
    ::chmod(file.c_str(), mode);
    manifest.addFile(file);
  } else {
    trace("desktop entry cannot be written: " + file.string());
  }
  return ok;
}

// A string value of a desktop entry: a backslash or a line break in a path would otherwise
// end the value or start an escape, breaking the launch or adding keys of its own.
std::string keyFileString(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == ' ' && i == 0)
      out += "\\s";
    else
      out += c;
  }
  return out;
}

// What a launcher shows for an entry, in the program's own language (the default, for
// players whose desktop speaks neither) and in English.
struct EntryTexts {
  std::string name, nameEn, comment, commentEn;
};

const EntryTexts kProgramTexts{std::string("启动") + kDisplayName, "Blockwright", "整合并启动我的世界整合包",
                               "Put together, keep, share and start Minecraft modpacks"};
const EntryTexts kSchemeTexts{"URL:Blockwright专用链", "Blockwright link", "打开Blockwright专用链",
                              "Open bwpk:// links with Blockwright"};
const EntryTexts kUninstallTexts{std::string("卸载") + kDisplayName, "Remove Blockwright", "卸载Blockwright",
                                 "Remove Blockwright and what its installer set up"};
const EntryTexts kShortcutTexts{kDisplayName, "Blockwright", kProgramTexts.comment, kProgramTexts.commentEn};

std::string entryText(const EntryTexts& texts, const std::string& exec, const std::filesystem::path& workDir,
                      const std::string& extra) {
  auto localized = [](const char* key, const std::string& own, const std::string& en) {
    return std::string(key) + "=" + keyFileString(own) + "\n" + key + "[zh_CN]=" + keyFileString(own) + "\n" + key +
           "[en]=" + keyFileString(en) + "\n";
  };
  std::string s = "[Desktop Entry]\nType=Application\nVersion=1.0\n" + localized("Name", texts.name, texts.nameEn) +
                  localized("Comment", texts.comment, texts.commentEn) + "Exec=" + exec + "\n";
  if (!workDir.empty()) s += "Path=" + keyFileString(workDir.string()) + "\n";
  return s + extra;
}

std::string iconLine(const std::filesystem::path& installDir) {
  std::error_code ec;
  auto icon = installDir / "blockwright.png";
  return std::filesystem::exists(icon, ec) ? "Icon=" + keyFileString(icon.string()) + "\n" : std::string();
}

// mimeapps.list edited line by line, so everything else in it stays as the user had it.
std::vector<std::string> readLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

bool setSchemeDefault(const std::filesystem::path& mimeapps, InstallManifest& manifest) {
  std::error_code ec;
  bool existed = std::filesystem::exists(mimeapps, ec);
  auto lines = readLines(mimeapps);
  const std::string entry = std::string(kSchemeKey) + "=" + kSchemeEntryFile;
  bool inDefaults = false, done = false;
  for (std::size_t i = 0; i < lines.size() && !done; ++i) {
    if (!lines[i].empty() && lines[i][0] == '[') {
      if (inDefaults) {  // the section ends without our key: add it at its end
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), entry);
        done = true;
      }
      inDefaults = lines[i] == kDefaultsSection;
    } else if (inDefaults && lines[i].rfind(std::string(kSchemeKey) + "=", 0) == 0) {
      lines[i] = entry;
      done = true;
    }
  }
  if (!done) {
    if (!inDefaults) lines.push_back(kDefaultsSection);
    lines.push_back(entry);
  }
  std::vector<std::filesystem::path> created;
  if (!makeFolders(mimeapps.parent_path(), created) || !writeFileAtomically(mimeapps, joinLines(lines))) return false;
  manifest.addFolders(created);
  if (!existed) manifest.addFile(mimeapps);  // ours alone: the uninstaller may take it away
  return true;
}

// Takes our default out again; leaves a file that still says something else.
void clearSchemeDefault(const std::filesystem::path& mimeapps, bool ownFile) {
  auto lines = readLines(mimeapps);
  const std::string entry = std::string(kSchemeKey) + "=" + kSchemeEntryFile;
  auto it = std::remove(lines.begin(), lines.end(), entry);
  if (it == lines.end()) return;
  lines.erase(it, lines.end());
  bool onlyHeaders =
      std::all_of(lines.begin(), lines.end(), [](const std::string& l) { return l.empty() || l[0] == '['; });
  if (ownFile && onlyHeaders)
    ::unlink(mimeapps.c_str());
  else
    writeFileAtomically(mimeapps, joinLines(lines));
}

}  // namespace

std::string execLine(const std::filesystem::path& exe, const std::string& args) {
  // Inside the quotes " ` $ \ take a backslash and a literal % is written %%; the whole is
  // then a string value like any other (backslashes doubled, line breaks escaped).
  std::string quoted = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string line = keyFileString(quoted);
  return args.empty() ? line : line + " " + args;
}

std::string menuEntryText(const std::filesystem::path& exe, const std::filesystem::path& workDir,
                          const std::string& iconLine) {
  return entryText(kProgramTexts, execLine(exe), workDir,
                   iconLine + "Terminal=false\nCategories=Game;\nStartupNotify=true\n");
}

std::string schemeEntryText(const std::filesystem::path& exe, const std::filesystem::path& workDir,
                            const std::string& iconLine) {
  // "--" before the link: a link that looks like an option is never read as one.
  return entryText(kSchemeTexts, execLine(exe, "-- %u"), workDir,
                   iconLine + "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/bwpk;\n");
}

void unpinOldShortcut() {}

bool createStartShortcut(const SystemPaths& paths, const std::filesystem::path& installDir, InstallManifest& manifest) {
  return writeEntry(paths.applicationsDir / kMenuEntryFile,
                    menuEntryText(installDir / kProgramFile, installDir, iconLine(installDir)), 0644, manifest);
}

bool createUninstallShortcut(const SystemPaths& paths, const std::filesystem::path& installDir,
                             InstallManifest& manifest) {
  // In a terminal: the uninstaller asks before it removes anything.
  return writeEntry(paths.applicationsDir / kUninstallEntryFile,
                    entryText(kUninstallTexts, execLine(installDir / kUninstallFile), installDir,
                              "Terminal=true\nCategories=Game;\n"),
                    0644, manifest);
}

bool createDesktopShortcut(const SystemPaths& paths, const std::filesystem::path& installDir,
                           InstallManifest& manifest) {
  std::error_code ec;
  if (!std::filesystem::is_directory(paths.desktopDir, ec)) {
    trace("no desktop folder, no desktop shortcut: " + paths.desktopDir.string());
    return false;
  }
  auto file = paths.desktopDir / (std::string(kDisplayName) + ".desktop");
  std::filesystem::remove(file, ec);
  // Desktops only launch entries on the desktop that are executable.
  return writeEntry(file,
                    entryText(kShortcutTexts, execLine(installDir / kProgramFile), installDir,
                              iconLine(installDir) + "Terminal=false\n"),
                    0755, manifest);
}

bool registerSystem(const SystemPaths& paths, const std::filesystem::path& installDir, InstallManifest& manifest) {
  auto exe = installDir / kProgramFile;
  std::string version = fileVersionText(exe, false);
  bool ok = true;
  {
    std::vector<std::filesystem::path> created;
    ok = makeFolders(paths.configDir, created) && makePrivateFolder(paths.configDir);
    manifest.addFolders(created);
    IniFile record(paths.installRecord());
    ok = ok && record.writeString(kUninstallSection, "DisplayName", kDisplayName) &&
         record.writeString(kUninstallSection, "UninstallString", (installDir / kUninstallFile).string()) &&
         record.writeString(kUninstallSection, "DisplayIcon", exe.string()) &&
         record.writeString(kUninstallSection, "Publisher", kPublisher) &&
         record.writeString(kUninstallSection, "DisplayVersion", version) &&
         record.writeString(kRecordSection, "path", installDir.string()) &&
         record.writeString(kRecordSection, "FileList", "webFileList.ini") &&
         record.writeString(kRecordSection, "Protocol", "bwpk") &&
         record.writeString(kRecordSection, "version", version) &&
         record.writeString(kRecordSection, "folderId", folderIdentity(installDir));
    if (ok) manifest.addFile(paths.installRecord());
  }
  // The scheme handler; the desktop program writes the same entry when it finds none.
  bool scheme = writeEntry(paths.applicationsDir / kSchemeEntryFile,
                           schemeEntryText(exe, installDir, iconLine(installDir)), 0644, manifest) &&
                setSchemeDefault(paths.mimeappsList, manifest);
  if (!scheme) trace("link scheme cannot be registered");
  return ok && scheme;
}

bool writeRunKey(const SystemPaths& paths, const std::filesystem::path& installDir, InstallManifest& manifest) {
  return writeEntry(paths.autostartDir / kAutostartEntryFile,
                    entryText(kShortcutTexts, execLine(installDir / kProgramFile), {},
                              "Terminal=false\nX-GNOME-Autostart-enabled=true\n"),
                    0644, manifest);
}

std::filesystem::path recordedInstallDir(const SystemPaths& paths) {
  IniFile record(paths.installRecord());
  std::string dir = record.readString(kRecordSection, "path");
  if (dir.empty() || dir[0] != '/') return {};
  return dir;
}

namespace {

// A folder the uninstaller may delete in, held open so that swapping a part of its path for a
// link afterwards changes nothing.
struct Root {
  std::filesystem::path path;
  int fd = -1;
};

// Removes `rel` inside the open folder `rootFd`, opening each folder on the way without
// following links; the last part itself is unlinked, never followed.
bool removeBelow(int rootFd, const std::filesystem::path& rel, bool folder) {
  std::vector<std::string> parts;
  for (const auto& p : rel)
    if (!p.empty() && p != ".") parts.push_back(p.string());
  if (parts.empty()) return false;
  int fd = ::dup(rootFd);
  for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  bool ok = ::unlinkat(fd, parts.back().c_str(), folder ? AT_REMOVEDIR : 0) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string folderIdentity(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

UninstallResult uninstallAll(const SystemPaths& paths) {
  UninstallResult r;
  r.installDir = recordedInstallDir(paths);
  InstallManifest manifest(paths.manifestFile());
  manifest.load();
  std::string recordedId = IniFile(paths.installRecord()).readString(kRecordSection, "folderId");

  // The folders the installer writes in. The installation folder is opened without following
  // a link and must be the very folder that was installed into: one put in its place, by a
  // link or otherwise, is left alone, and so is every entry outside these folders.
  std::vector<Root> roots;
  if (!r.installDir.empty()) {
    int fd = ::open(r.installDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    bool same = fd >= 0 && ::fstat(fd, &st) == 0 &&
                (recordedId.empty() || recordedId == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    if (same) {
      killProcesses((r.installDir / kProgramFile).string());
      roots.push_back({r.installDir, fd});
    } else {
      trace("uninstall: " + r.installDir.string() + " is not the folder that was installed into; left alone");
      if (fd >= 0) ::close(fd);
    }
  }
  for (const auto& dir :
       {paths.dataDir, paths.configDir, paths.applicationsDir, paths.autostartDir, paths.desktopDir}) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) roots.push_back({dir, fd});
  }
  auto rootOf = [&](const std::filesystem::path& p) -> const Root* {
    for (const auto& root : roots)
      if (isInside(root.path, p)) return &root;
    return nullptr;
  };

  std::error_code ec;
  for (const auto& file : manifest.files()) {
    if (file == paths.mimeappsList) continue;  // edited below, not simply deleted
    const Root* root = rootOf(file);
    if (!root) {
      trace("uninstall: " + file.string() + " is outside the installation; left alone");
      continue;
    }
    auto st = std::filesystem::symlink_status(file, ec);
    if (ec || !std::filesystem::exists(st)) continue;
    if (std::filesystem::is_directory(st)) continue;
    if (removeBelow(root->fd, file.lexically_normal().lexically_relative(root->path.lexically_normal()), false))
      ++r.removedFiles;
    else
      ++r.failed;
  }
  clearSchemeDefault(paths.mimeappsList, manifest.hasFile(paths.mimeappsList));
  std::filesystem::remove(paths.installRecord(), ec);
  std::filesystem::remove(paths.manifestFile(), ec);
  // Innermost folders first; a folder that still holds something stays. Folders inside the
  // roots go relative to them; the ones made above a root (the parents of a chosen
  // installation folder) only when they are those parents.
  auto folders = manifest.folders();
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const auto& f : folders) {
    if (const Root* root = rootOf(f)) {
      removeBelow(root->fd, f.lexically_normal().lexically_relative(root->path.lexically_normal()), true);
      continue;
    }
    bool parentOfRoot = false;
    for (const auto& root : roots) parentOfRoot = parentOfRoot || isInside(f, root.path) || f == root.path;
    if (parentOfRoot) ::rmdir(f.c_str());
  }
  for (const auto& root : roots) ::close(root.fd);
  return r;
}

}  // namespace bw::installer
