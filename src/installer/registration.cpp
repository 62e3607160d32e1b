#include "installer/registration.h"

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

std::string entryText(const std::string& name, const std::string& exec, const std::filesystem::path& workDir,
                      const std::string& extra) {
  std::string s = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + name + "\nExec=" + exec + "\n";
  if (!workDir.empty()) s += "Path=" + workDir.string() + "\n";
  return s + extra;
}

std::string iconLine(const std::filesystem::path& installDir) {
  std::error_code ec;
  auto icon = installDir / "blockwright.png";
  return std::filesystem::exists(icon, ec) ? "Icon=" + icon.string() + "\n" : std::string();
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
  // Inside the quotes " ` $ \ take a backslash; the key-file escaping then doubles every
  // backslash; a literal % is written %%.
  std::string quoted = "\"";
  for (char c : exe.string()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '\\')
      quoted += "\\\\";
    else if (c == '%')
      quoted += "%%";
    else
      quoted += c;
  }
  quoted += "\"";
  return args.empty() ? quoted : quoted + " " + args;
}

void unpinOldShortcut() {}

bool createStartShortcut(const SystemPaths& paths, const std::filesystem::path& installDir, InstallManifest& manifest) {
  auto exe = installDir / kProgramFile;
  return writeEntry(paths.applicationsDir / kMenuEntryFile,
                    entryText(std::string("启动") + kDisplayName, execLine(exe), installDir,
                              iconLine(installDir) + "Terminal=false\nCategories=Game;\nStartupNotify=true\n"),
                    0644, manifest);
}

bool createUninstallShortcut(const SystemPaths& paths, const std::filesystem::path& installDir,
                             InstallManifest& manifest) {
  // In a terminal: the uninstaller asks before it removes anything.
  return writeEntry(paths.applicationsDir / kUninstallEntryFile,
                    entryText(std::string("卸载") + kDisplayName, execLine(installDir / kUninstallFile), installDir,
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
                    entryText(kDisplayName, execLine(installDir / kProgramFile), installDir,
                              iconLine(installDir) + "Terminal=false\n"),
                    0755, manifest);
}

bool registerSystem(const SystemPaths& paths, const std::filesystem::path& installDir, InstallManifest& manifest) {
  auto exe = installDir / kProgramFile;
  std::string version = fileVersionText(exe, false);
  bool ok = true;
  {
    std::vector<std::filesystem::path> created;
    ok = makeFolders(paths.configDir, created);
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
         record.writeString(kRecordSection, "version", version);
    if (ok) manifest.addFile(paths.installRecord());
  }
  // The scheme handler; the desktop program writes the same entry when it finds none.
  bool scheme =
      writeEntry(paths.applicationsDir / kSchemeEntryFile,
                 entryText("URL:Blockwright专用链", execLine(exe, "%u"), installDir,
                           iconLine(installDir) + "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/bwpk;\n"),
                 0644, manifest) &&
      setSchemeDefault(paths.mimeappsList, manifest);
  if (!scheme) trace("link scheme cannot be registered");
  return ok && scheme;
}

bool writeRunKey(const SystemPaths& paths, const std::filesystem::path& installDir, InstallManifest& manifest) {
  return writeEntry(paths.autostartDir / kAutostartEntryFile,
                    entryText(kDisplayName, execLine(installDir / kProgramFile), {},
                              "Terminal=false\nX-GNOME-Autostart-enabled=true\n"),
                    0644, manifest);
}

std::filesystem::path recordedInstallDir(const SystemPaths& paths) {
  IniFile record(paths.installRecord());
  std::string dir = record.readString(kRecordSection, "path");
  if (dir.empty() || dir[0] != '/') return {};
  return dir;
}

UninstallResult uninstallAll(const SystemPaths& paths) {
  UninstallResult r;
  r.installDir = recordedInstallDir(paths);
  InstallManifest manifest(paths.manifestFile());
  manifest.load();
  if (!r.installDir.empty()) killProcesses((r.installDir / kProgramFile).string());
  std::error_code ec;
  for (const auto& file : manifest.files()) {
    if (file == paths.mimeappsList) continue;  // edited below, not simply deleted
    auto st = std::filesystem::symlink_status(file, ec);
    if (ec || !std::filesystem::exists(st)) continue;
    if (std::filesystem::is_directory(st)) continue;
    if (std::filesystem::remove(file, ec))
      ++r.removedFiles;
    else
      ++r.failed;
  }
  clearSchemeDefault(paths.mimeappsList, manifest.hasFile(paths.mimeappsList));
  std::filesystem::remove(paths.installRecord(), ec);
  std::filesystem::remove(paths.manifestFile(), ec);
  // Innermost folders first; rmdir refuses a folder that still holds something.
  auto folders = manifest.folders();
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const auto& f : folders) ::rmdir(f.c_str());
  return r;
}

}  // namespace bw::installer
