/*
 * Installs, upgrades or skips, and reports a first install. initInstallerState reads the
 * installer's information section once and keeps any error. checkInstalled and runIfUpToDate then
 * compare the recorded installation with this installer. runInstall does the work in order: it
 * ends running copies, checks the folder when running as root, copies the files, records them in
 * the manifest, registers with the desktop and writes the per-user config.ini. It then starts the
 * program and sends the report through a library loaded at run time. InstallerState carries the
 * choices and the cancel flag across these steps.
 */
#include "installer/setup.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <thread>

#include "core/common/deploy_settings.h"
#include "core/common/fs_util.h"
#include "core/common/ini_file.h"
#include "core/common/util.h"
#include "installer/install_files.h"
#include "installer/manifest.h"
#include "installer/processes.h"
#include "installer/registration.h"
#include "services/report_api.h"

namespace bw::installer {
namespace {

// Compares only the last suffix.size() characters, case-folded through unsigned char so bytes
// above 0x7F never reach tolower as negative values. It tests the end of the whole string and not
// a folder name, so both "/opt/Blockwright" and "/opt/MyBLOCKWRIGHT" match.
bool endsWithNoCase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
}

// The settings half of writeUserConfig: true when a new user was written.
bool saveNewUser(InstallerState& state) {
  // The folders made here are not recorded. runInstall makes and records the data folder itself
  // before it calls this.
  std::vector<std::filesystem::path> created;
  makeFolders(state.paths.dataDir, created);
  makePrivateFolder(state.paths.dataDir);
  IniFile config(state.paths.dataDir / "config.ini");
  // A TempUserName that is already present means an earlier install: no new name is made and
  // nothing is reported again.
  if (!config.readString("UserConfig", "TempUserName").empty()) return false;
  state.tempUserName = newTempUserName();
  // If the write fails, state.tempUserName already holds the new name. Returning false still keeps
  // the caller from reporting it.
  if (!config.writeString("UserConfig", "TempUserName", state.tempUserName)) {
    trace("config.ini cannot be written: " + config.path().string());
    return false;
  }
  // A channel from the information section wins and is stored as AreaID. Without one, the stored
  // AreaID fills the channel for the report.
  if (!state.tailInfo.channel.empty())
    config.writeString("Area", "AreaID", state.tailInfo.channel);
  else
    state.tailInfo.channel = config.readString("Area", "AreaID");
  config.writeInt("Area", "up", 0);
  return true;
}

}  // namespace

void initInstallerState(InstallerState& state, const std::filesystem::path& installer, const SystemPaths& paths) {
  state.installerPath = installer;
  state.paths = paths;
  // The tail is read once here. A stored error lets runInstall and checkPayload refuse without
  // reading the file again.
  TailRead tail = readTail(installer);
  state.tailInfo = tail.info;
  state.tailError = tail.error;
}

bool checkInstalled(InstallerState& state) {
  // Cleared first, so a repeated call never keeps an upgrade found earlier.
  state.oldInstallDir.clear();
  state.upgrading = false;
  std::filesystem::path dir = recordedInstallDir(state.paths);
  if (dir.empty()) return false;
  std::filesystem::path exe = dir / kProgramFile;
  std::error_code ec;
  // A record whose program file is gone counts as no installation, and the install goes ahead as a
  // fresh one.
  if (!std::filesystem::is_regular_file(exe, ec)) return false;
  state.newVersionPadded = fileVersionText(state.installerPath, true);
  state.oldVersionPadded = fileVersionText(exe, true);
  state.newVersion = fileVersionText(state.installerPath, false);
  state.oldVersion = fileVersionText(exe, false);
  trace("New: " + state.newVersionPadded + " -- old: " + state.oldVersionPadded);
  // The padded texts are compared as strings, so an equal or newer installed version is up to
  // date: the result is true and upgrading stays false.
  if (state.oldVersionPadded >= state.newVersionPadded) return true;
  state.upgrading = true;
  state.oldInstallDir = dir;
  trace("覆盖安装");
  return false;
}

bool runIfUpToDate(InstallerState& state) {
  if (!checkInstalled(state)) return false;
  // The folder is looked up again because checkInstalled sets oldInstallDir only when it finds an
  // upgrade.
  std::filesystem::path dir = recordedInstallDir(state.paths);
  if (state.paths.asRoot) {  // the program is the user's; root never runs it
    trace("installed for the machine: the program is not started as root");
    return true;
  }
  std::string error;
  if (!startDetached(dir / kProgramFile, {}, dir, error)) trace("cannot start the program: " + error);
  return true;
}

std::optional<std::filesystem::path> customInstallDir(const std::string& text, UserPrompt& prompt,
                                                      std::vector<std::filesystem::path>* created) {
  // Linux paths are case-sensitive: the text is kept as typed.
  std::string path = text;
  // Only one slash is dropped. "/a//" becomes "/a/" and then "/a//Blockwright", and
  // lexically_normal at the end turns that into "/a/Blockwright".
  if (!path.empty() && path.back() == '/') path.pop_back();
  // A line break would split the folder's line in the list the uninstaller reads.
  bool control = std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // A path that is empty or relative is refused, and so is one holding a byte below 0x20.
  if (path.empty() || path[0] != '/' || control) {
    prompt.show(kBadPathText, PromptKind::Warning);
    return std::nullopt;
  }
  if (!endsWithNoCase(path, "Blockwright")) path += "/Blockwright";
  std::vector<std::filesystem::path> made;
  bool ok = makeFolders(path, made);
  // Folders are handed over even when making one fails, so the caller can still remove those made
  // before the failure.
  if (created) created->insert(created->end(), made.begin(), made.end());
  if (!ok) {
    prompt.show(kBadPathText, PromptKind::Warning);
    return std::nullopt;
  }
  return std::filesystem::path(path).lexically_normal();
}

std::string checkPayload(const InstallerState& state) {
  // The error kept at start comes first. Next the tail is read afresh, then the full payload is
  // read, and the first error found is returned.
  if (!state.tailError.empty()) return state.tailError;
  TailRead tail = readTail(state.installerPath);
  if (!tail.error.empty()) return tail.error;
  return readPayload(state.installerPath, tail.sectionLength).error;
}

RunResult runInstall(InstallerState& state, UserPrompt& prompt, const std::function<void(int)>& onProgress) {
  RunResult r;
  if (!state.tailError.empty()) {
    r.error = state.tailError;
    return r;
  }
  // Only copies of the program living in the folders being replaced are ended: another
  // copy elsewhere (another user's, a developer's build) is none of the installer's business.
  bool ended = killProcesses((state.installDir / kProgramFile).string());
  // The old folder is checked separately only when it differs from the new one. Otherwise the same
  // executable would be ended twice.
  if (!state.oldInstallDir.empty() && state.oldInstallDir != state.installDir)
    ended = killProcesses((state.oldInstallDir / kProgramFile).string()) || ended;
  // Processes that were ended get one second to exit before their files are overwritten.
  if (ended) std::this_thread::sleep_for(std::chrono::seconds(1));
  if (state.cancelled) {
    r.status = RunResult::Status::Cancelled;
    return r;
  }

  if (state.paths.asRoot) {
    // When running as root, the new folder and every folder above it must be owned by root and not
    // writable by group or others.
    if (std::string why = rootInstallRefusal(state.installDir); !why.empty()) {
      r.error = std::string(kUnsafeRootFolderText) + why;
      return r;
    }
  }
  InstallManifest manifest(state.paths.manifestFile());
  manifest.load();
  // Starts from the folders made while the folder was chosen, so a failed install removes them as
  // well.
  std::vector<std::filesystem::path> created = state.createdFolders;
  if (!makeFolders(state.installDir, created)) {
    prompt.show(kBadPathText, PromptKind::Warning);
    r.error = kBadPathText;
    return r;
  }
  auto files =
      installFiles(state.installerPath, state.installDir, state.paths.dataDir, prompt, onProgress, state.cancelled);
  if (files.status != InstallFilesResult::Status::Done) {
    // Folders are created from the top down, so removing them in reverse deletes children before
    // parents. rmdir leaves any folder that is not empty.
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
    r.status = files.status == InstallFilesResult::Status::Cancelled ? RunResult::Status::Cancelled
                                                                     : RunResult::Status::Refused;
    r.error = files.error;
    return r;
  }
  // Folders and files are listed before any registration step, so the uninstaller can find them
  // even if a later step fails or is cancelled.
  manifest.addFolders(created);
  manifest.addFolders(files.createdFolders);
  for (const auto& f : files.writtenFiles) manifest.addFile(f);
  std::vector<std::filesystem::path> configCreated;
  makeFolders(state.paths.configDir, configCreated);
  makePrivateFolder(state.paths.configDir);
  manifest.addFolders(configCreated);
  if (!manifest.save()) trace("the list of installed files cannot be saved");
  if (state.cancelled) {  // closed just as the files landed: they are listed, nothing more is done
    r.status = RunResult::Status::Cancelled;
    return r;
  }

  unpinOldShortcut();
  // Failures of these steps are ignored, as their comments allow. The manifest is saved afterwards
  // so the entries they recorded are kept.
  createStartShortcut(state.paths, state.installDir, manifest);
  createUninstallShortcut(state.paths, state.installDir, manifest);
  createDesktopShortcut(state.paths, state.installDir, manifest);
  registerSystem(state.paths, state.installDir, manifest);
  manifest.save();

  // The per-user settings are in place before the program starts and reads them (a first
  // run would otherwise report without its user name); the report, which may wait on a slow
  // server, goes out after the start.
  std::vector<std::filesystem::path> dataCreated;
  makeFolders(state.paths.dataDir, dataCreated);
  makePrivateFolder(state.paths.dataDir);
  manifest.addFolders(dataCreated);
  std::error_code ec;
  // Checked before saveNewUser creates the file, so config.ini goes into the manifest only when
  // this installer made it.
  bool hadConfig = std::filesystem::exists(state.paths.dataDir / "config.ini", ec);
  bool newUser = saveNewUser(state);
  if (!hadConfig) manifest.addFile(state.paths.dataDir / "config.ini");
  manifest.save();

  // An upgrade always restarts the program. A silent install starts it only when runAfterInstall
  // is set. An interactive fresh install, or any run as root, never starts it here.
  if ((state.silentMode() || state.upgrading) && (state.tailInfo.runAfterInstall || state.upgrading) &&
      !state.paths.asRoot) {
    std::string error;
    r.programStarted = startDetached(state.installDir / kProgramFile, {}, state.installDir, error);
    if (!r.programStarted) trace("cannot start the program: " + error);
  }

  // Only a newly written user is reported, so reinstalls and upgrades send nothing.
  if (newUser)
    r.reported = reportInstall(state.installDir, state.tempUserName, state.tailInfo.channel) == ReportOutcome::Sent;
  r.status = RunResult::Status::Finished;
  return r;
}

std::string newTempUserName() {
  // Year, month, the hour twice, minutes, seconds; "-" only keeps the two hour fields apart
  // for the formatter and is dropped.
  std::string time = formatLocalTime("yyyyMMhh-hhmmss");
  // Removing "-" leaves 14 digits, which are joined to the GUID before hashing.
  time.erase(std::remove(time.begin(), time.end(), '-'), time.end());
  return md5Hex(newGuid() + time);
}

bool writeUserConfig(InstallerState& state, bool& reported) {
  reported = false;
  // A user that is not new, or that could not be saved, is never reported.
  if (!saveNewUser(state)) return false;
  reported = reportInstall(state.installDir, state.tempUserName, state.tailInfo.channel) == ReportOutcome::Sent;
  return true;
}

int reportChannel(const std::string& channel) {
  int value = 0;
  auto [end, ec] = std::from_chars(channel.data(), channel.data() + channel.size(), value);
  // "42" gives 42. "", "42a" and values outside the int range give kDefaultReportChannel. A
  // leading "-" is parsed, so "-5" gives -5.
  if (channel.empty() || ec != std::errc() || end != channel.data() + channel.size()) return kDefaultReportChannel;
  return value;
}

ReportOutcome reportInstall(const std::filesystem::path& installDir, const std::string& tempUserName,
                            const std::string& channel) {
  std::filesystem::path library = installDir / kReportLibrary;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(library, ec)) return ReportOutcome::NoLibrary;
  // RTLD_LOCAL keeps the library's symbols out of the global namespace. The three functions are
  // then found through dlsym.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    trace(std::string("report library cannot be loaded: ") + ::dlerror());
    return ReportOutcome::NoLibrary;
  }
  auto init = reinterpret_cast<KOR_Init_fn>(::dlsym(handle, "KOR_Init"));
  auto release = reinterpret_cast<KOR_Free_fn>(::dlsym(handle, "KOR_Free"));
  auto installSoft = reinterpret_cast<KOR_InstallSoft_fn>(::dlsym(handle, "KOR_InstallSoft"));
  // All three entry points must be present, otherwise the library is closed unused.
  if (!init || !release || !installSoft) {
    ::dlclose(handle);
    return ReportOutcome::Incomplete;
  }
  std::string version = fileVersionText(installDir / kProgramFile, false);
  DeploySettings servers = loadDeploySettings(deploySettingsPath(installDir));
  std::string host;
  int port = 0;
  if (!urlHostPort(servers.reportUrl, KOR_DEFAULT_PORT, host, port))
    trace("report server unusable: " + servers.reportUrl);
  // If urlHostPort fails, init is still called with whatever host and port it left.
  init(KOR_SERVICE_NAME, host.c_str(), port);
  bool sent =
      installSoft(KOR_PRODUCT_BLOCKWRIGHT, tempUserName.c_str(), reportChannel(channel), 0, version.c_str()) != 0;
  if (!sent) trace("上报安装失败");
  // Release runs before dlclose so the library frees its own state while its code is still mapped.
  release();
  ::dlclose(handle);
  return sent ? ReportOutcome::Sent : ReportOutcome::Failed;
}

}  // namespace bw::installer
