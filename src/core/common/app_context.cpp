/*
 * Sets up and tears down the shared AppContext. loadStartupConfig reads the folders, the version,
 * config.ini values and the deploy settings, and empties the four lists under listsMutex. It then
 * derives packsRoot and resourcesDir from DOWNDRIVE through applyDownloadLocation without creating
 * anything. fetchFileInto saves the server-list file into a folder, and releaseShared empties the
 * lists and runs the release hooks.
 */
#include "core/common/app_context.h"

#include "core/common/fs_util.h"
#include "core/common/util.h"

namespace bw {

std::filesystem::path AppContext::configPath() const {
  // With no data folder, the file is resolved against the current working folder.
  return dataDir.empty() ? std::filesystem::path("config.ini") : dataDir / "config.ini";
}

std::filesystem::path AppContext::databasePath() const {
  return dataDir.empty() ? std::filesystem::path("bwpk.db") : dataDir / "bwpk.db";
}

bool applyDownloadLocation(AppContext& ctx, const std::filesystem::path& location, bool create) {
  // Both folders are cleared first, so an empty location leaves them empty and returns false.
  ctx.packsRoot.clear();
  ctx.resourcesDir.clear();
  if (location.empty()) return false;
  std::filesystem::path root = location / "Blockwright";
  std::filesystem::path res = root / "Resources";
  std::error_code ec;
  // The paths stay set even when creation below fails. For example, "D:/Games" gives
  // "D:/Games/Blockwright" and "D:/Games/Blockwright/Resources".
  ctx.packsRoot = root;
  ctx.resourcesDir = res;
  // Reading the settings makes nothing: the folders appear when something is put there.
  if (!create) return true;
  std::filesystem::create_directories(res, ec);
  // The error from create_directories is not read; this check decides instead, so a folder that
  // already exists counts as success.
  if (!std::filesystem::is_directory(res, ec)) {
    trace("download location: cannot create " + res.string());
    return false;
  }
  return true;
}

bool loadStartupConfig(AppContext& ctx) {
  // Progress arithmetic divides by totals that may be zero; it guards each division itself,
  // so no floating-point mode is changed here.
  ctx.exeDir = executableDir();
  ctx.dataDir = dataFolder();
  ctx.appVersion = fileVersionText(executablePath(), false);
  {
    MutexLock lock(ctx.listsMutex);
    ctx.downloadList.clear();
    ctx.selectedResources.clear();
    ctx.knownResources.clear();
    ctx.importedItems.clear();
  }
  ctx.servers = loadDeploySettings(deploySettingsPath(ctx.exeDir));
  ctx.configIni = std::make_unique<IniFile>(ctx.configPath());
  std::string drive = ctx.configIni->readString("MAIN", "DOWNDRIVE");
  ctx.tempUserName = ctx.configIni->readString("UserConfig", "TempUserName");
  ctx.areaId = static_cast<std::int32_t>(ctx.configIni->readInt("Area", "AreaID", 800));
  // A missing key reads as 0, so it counts as a new user (1).
  ctx.isNewUser = ctx.configIni->readInt("area", "up", 0) == 0 ? 1 : 0;
  ctx.userInfo.headImage.clear();
  ctx.loginStr = ctx.configIni->readString("AutoLogin", "LoginStr");
  ctx.locationProblem.clear();
  ctx.packsRoot.clear();
  ctx.resourcesDir.clear();
  // With no DOWNDRIVE, the function returns false and both folders are left empty.
  if (drive.empty()) return false;
  // A relative location would depend on the folder the program happens to start in, and a
  // missing one (a drive not mounted) must not be made anew: either counts as not set.
  const std::filesystem::path location(drive);
  std::error_code ec;
  if (!location.is_absolute())
    ctx.locationProblem = "the download location \"" + drive + "\" is not an absolute path";
  else if (!std::filesystem::is_directory(location, ec))
    ctx.locationProblem = "the download location " + drive + " is not an existing folder";
  if (!ctx.locationProblem.empty()) {
    trace(ctx.locationProblem);
    return false;
  }
  return applyDownloadLocation(ctx, location, false);
}

bool isSelected(const AppContext& ctx, const std::string& resID) {
  MutexLock lock(ctx.listsMutex);
  for (const auto& r : ctx.selectedResources)
    if (r && r->resID == resID) return true;
  return false;
}

bool fetchFileInto(const std::string& serverFileUrl, const std::filesystem::path& folder) {
  if (serverFileUrl.empty()) return false;
  std::string name = lastUrlSegment(serverFileUrl);
  // A query or fragment is cut off: "…/list.txt?v=2" becomes "list.txt".
  if (auto q = name.find_first_of("?#"); q != std::string::npos) name.resize(q);
  if (!isSafeFileName(name)) {
    trace("server file: refusing the unsafe name in " + serverFileUrl);
    return false;
  }
  std::string body;
  // A failed fetch still writes whatever body arrived, possibly empty; the result is only whether
  // the write succeeded.
  if (!httpGet(serverFileUrl, body)) trace("server file: fetch failed, writing what arrived");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return writeFileAtomically(folder / name, body);
}

bool fetchFileInto(const AppContext& ctx, const std::filesystem::path& folder) {
  return fetchFileInto(ctx.serverFileUrl, folder);
}

void releaseShared(AppContext& ctx) {
  {
    MutexLock lock(ctx.listsMutex);
    ctx.downloadList.clear();
    ctx.selectedResources.clear();
    ctx.knownResources.clear();
    ctx.importedItems.clear();
  }
  ctx.userInfo.headImage.clear();
  // Hooks run newest first, then the list is cleared, so a second call runs none.
  for (auto it = ctx.releaseHooks.rbegin(); it != ctx.releaseHooks.rend(); ++it)
    if (*it) (*it)();
  ctx.releaseHooks.clear();
}

}  // namespace bw
