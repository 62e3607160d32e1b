#pragma once
// The installer's decisions and its installation sequence: fresh install, upgrade or
// nothing to do; the files, the desktop registration, the per-user settings and the install
// report.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/user_prompt.h"
#include "installer/payload.h"
#include "installer/system_paths.h"

namespace bw::installer {

inline constexpr const char* kInstallerMutexName = "我的世界Blockwright安装包";
inline constexpr const char* kAlreadyRunningText = "我的世界Blockwright安装包已经运行.";
inline constexpr const char* kPromptCaption = "系统提示";
inline constexpr const char* kBadPathText = "安装路径错误，请选择！";
// As root only a folder that root alone can write is safe: anyone who can plant a file there
// would have it run as root.
inline constexpr const char* kUnsafeRootFolderText = "以管理员身份安装时，安装文件夹及其上级文件夹只能由管理员写入：";
inline constexpr int kDefaultReportChannel = 1000;

// What the installer knows about itself and the machine; fixed at start except installDir
// (fixed when the installation begins) and cancelled (set by the user at any time).
struct InstallerState {
  std::filesystem::path installerPath;
  SystemPaths paths;
  TGameKOInfo tailInfo;
  std::string tailError;  // a damaged information section: installing is refused
  std::filesystem::path installDir;
  std::filesystem::path oldInstallDir;  // folder of the installation found; empty when none
  bool upgrading = false;
  bool programRunning = false;
  std::string newVersion, oldVersion, newVersionPadded, oldVersionPadded;
  std::atomic<bool> cancelled{false};
  std::vector<std::filesystem::path> createdFolders;  // made while choosing the folder
  bool startAtLogin = false;                          // the "开机启动Blockwright" choice
  bool silentRequested = false;                       // --silent: as if the marker said so
  std::string tempUserName;                           // as written by writeUserConfig

  // The unattended mode: installs without a page and starts the program when the
  // information section asks for it.
  bool silentMode() const { return silentRequested || tailInfo.marker == kSilentMarker; }
};

// State for the installer file `installer` on this desktop: information section read.
void initInstallerState(InstallerState& state, const std::filesystem::path& installer, const SystemPaths& paths);

// Looks for an installation through the install record. True when the installed program is
// as new as this installer; otherwise sets `upgrading` and `oldInstallDir` when an older one
// was found.
bool checkInstalled(InstallerState& state);

// When the installation is up to date: starts the installed program and returns true.
bool runIfUpToDate(InstallerState& state);

// The installation folder a user typed: one trailing "/" removed, "Blockwright" appended
// unless it already ends so (without regard to case), the folder made. nullopt (after the
// warning "安装路径错误，请选择！") when it is empty, relative, holds control characters or
// cannot be made.
// Folders it makes are added to `created`, so the uninstaller removes them too.
std::optional<std::filesystem::path> customInstallDir(const std::string& text, UserPrompt& prompt,
                                                      std::vector<std::filesystem::path>* created = nullptr);

// Reads the whole payload once: empty when it is sound, else the message for the user.
std::string checkPayload(const InstallerState& state);

struct RunResult {
  enum class Status { Finished, Cancelled, Refused };
  Status status = Status::Refused;
  std::string error;
  bool programStarted = false;
  bool reported = false;
};

// The whole installation into state.installDir: end a running copy, files, registration,
// start the program when the mode asks for it, per-user settings and the first-install
// report. `onProgress` gets percentages while the files are written.
RunResult runInstall(InstallerState& state, UserPrompt& prompt, const std::function<void(int)>& onProgress);

// A new anonymous user name: lower-case hex MD5 of a new GUID and the time
// "yyyymmhhHHMMSS" (year, month, the hour twice, minutes, seconds).
std::string newTempUserName();

// config.ini in the data folder: on a first install (no TempUserName yet) writes
// TempUserName, AreaID (from the channel; an empty channel is read from AreaID instead),
// up = 0, and sends the install report. Returns true when it wrote a new user; a name that
// cannot be saved is not reported (the next install would report another "first" one).
bool writeUserConfig(InstallerState& state, bool& reported);

enum class ReportOutcome { NoLibrary, Incomplete, Sent, Failed };
// The install report through the report library of the installation.
ReportOutcome reportInstall(const std::filesystem::path& installDir, const std::string& tempUserName,
                            const std::string& channel);

// The channel as a number for the report; 1000 when empty or not a number.
int reportChannel(const std::string& channel);

}  // namespace bw::installer
