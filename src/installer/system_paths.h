#pragma once
// Where the installer puts things on this desktop. Everything is derived from HOME and the
// XDG variables, so a test (or a packager) can aim the whole installation at another folder.
#include <filesystem>
#include <string>
#include <vector>

namespace bw::installer {

inline constexpr const char* kProgramFile = "blockwright";
inline constexpr const char* kUninstallFile = "uninstall";
inline constexpr const char* kWizardProgram = "install-wizard";  // the installer's window
inline constexpr const char* kReportLibrary = "VaDuvedu.so";
inline constexpr const char* kInstallLogFile = "Install.log";
inline constexpr const char* kDisplayName = "我的世界Blockwright";

struct SystemPaths {
  std::filesystem::path home;
  std::filesystem::path dataDir;          // $XDG_DATA_HOME/blockwright: config.ini, login.ini
  std::filesystem::path configDir;        // $XDG_CONFIG_HOME/blockwright: the install record
  std::filesystem::path applicationsDir;  // $XDG_DATA_HOME/applications
  std::filesystem::path autostartDir;     // $XDG_CONFIG_HOME/autostart
  std::filesystem::path mimeappsList;     // $XDG_CONFIG_HOME/mimeapps.list
  std::filesystem::path desktopDir;       // XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop
  std::filesystem::path defaultInstallDir;
  // Installing for the whole machine: the folders must be root's alone, and nothing the
  // installer starts may run as root.
  bool asRoot = false;

  std::filesystem::path installRecord() const { return configDir / "install.ini"; }
  // Every file and folder the installer made, so the uninstaller removes exactly those.
  std::filesystem::path manifestFile() const { return configDir / "installed-files.lst"; }

  // Nothing is created here; the folders are made when something is written into them.
  static SystemPaths fromEnvironment();
};

// As root, why `dir` is no safe place to install: "" when it and every existing parent are
// folders owned by root that neither group nor others may write, checked part by part
// without following links; the parts that do not exist yet are made by root later.
std::string rootInstallRefusal(const std::filesystem::path& dir);

// Creates `dir` and its missing parents, adding each folder it made to `created` (outermost
// first). False when a part exists and is not a folder, or cannot be made.
bool makeFolders(const std::filesystem::path& dir, std::vector<std::filesystem::path>& created);

}  // namespace bw::installer
