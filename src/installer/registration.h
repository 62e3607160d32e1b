#pragma once
// What the installer tells the desktop about the installed program: menu entries, the
// desktop shortcut, the bwpk:// scheme handler, the install record, the autostart entry;
// and the uninstaller that takes all of it away again.
#include <filesystem>
#include <string>

#include "core/common/user_prompt.h"
#include "installer/manifest.h"
#include "installer/system_paths.h"

namespace bw::installer {

inline constexpr const char* kMenuEntryFile = "blockwright.desktop";
inline constexpr const char* kUninstallEntryFile = "blockwright-uninstall.desktop";
inline constexpr const char* kSchemeEntryFile = "blockwright-bwpk.desktop";  // also the program's own
inline constexpr const char* kAutostartEntryFile = "blockwright.desktop";
inline constexpr const char* kRecordSection = "Blockwright";
inline constexpr const char* kUninstallSection = "Uninstall";
inline constexpr const char* kPublisher = "Blockwright";

// The value of an Exec= key that runs `exe` with `args` (quoted as desktop entries want).
std::string execLine(const std::filesystem::path& exe, const std::string& args = {});

// The program's menu entry and the bwpk:// handler's entry for the program at `exe`
// (`iconLine` is a whole "Icon=...\n" line, or empty). The installer writes them for one user;
// the Debian package carries the same entries, made by `bwpack --desktop-entries`.
std::string menuEntryText(const std::filesystem::path& exe, const std::filesystem::path& workDir,
                          const std::string& iconLine);
std::string schemeEntryText(const std::filesystem::path& exe, const std::filesystem::path& workDir,
                            const std::string& iconLine);

// Taskbar pins have no counterpart on Linux desktops; kept so the installation steps read
// the same everywhere.
void unpinOldShortcut();

// Each writes one desktop entry and records it (and any folder it made) in `manifest`.
// False when the entry could not be written; the installation goes on regardless.
bool createStartShortcut(const SystemPaths& paths, const std::filesystem::path& installDir, InstallManifest& manifest);
bool createUninstallShortcut(const SystemPaths& paths, const std::filesystem::path& installDir,
                             InstallManifest& manifest);
// On the desktop, replacing an old one; nothing when the user has no desktop folder.
bool createDesktopShortcut(const SystemPaths& paths, const std::filesystem::path& installDir,
                           InstallManifest& manifest);
// The install record (path, FileList, Protocol, version and the uninstall values) and the
// bwpk:// handler made the default in mimeapps.list.
bool registerSystem(const SystemPaths& paths, const std::filesystem::path& installDir, InstallManifest& manifest);
// Start at log-on: an autostart entry for the program, without arguments.
bool writeRunKey(const SystemPaths& paths, const std::filesystem::path& installDir, InstallManifest& manifest);

// The installation folder the install record names; empty when there is none.
std::filesystem::path recordedInstallDir(const SystemPaths& paths);

struct UninstallResult {
  int removedFiles = 0;
  int failed = 0;
  std::filesystem::path installDir;
};

// "device:inode" of a folder (not followed when a link), recorded at installation so that the
// uninstaller recognises the folder it installed into; "" when it is no folder.
std::string folderIdentity(const std::filesystem::path& dir);

// Ends the installed program, removes every file and folder in the manifest (folders only
// when empty: what the user put there stays), the scheme default and the install record.
UninstallResult uninstallAll(const SystemPaths& paths);

}  // namespace bw::installer
