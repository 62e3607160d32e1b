#include "core/common/app_context.h"

#include "core/common/fs_util.h"
#include "core/common/util.h"

namespace bw {

std::filesystem::path AppContext::configPath() const {
  return dataDir.empty() ? std::filesystem::path("config.ini") : dataDir / "config.ini";
}

std::filesystem::path AppContext::databasePath() const {
  return dataDir.empty() ? std::filesystem::path("bwpk.db") : dataDir / "bwpk.db";
}

bool applyDownloadLocation(AppContext& ctx, const std::filesystem::path& location) {
  ctx.packsRoot.clear();
  ctx.resourcesDir.clear();
  if (location.empty()) return false;
  std::filesystem::path root = location / "Blockwright";
  std::filesystem::path res = root / "Resources";
  std::error_code ec;
  std::filesystem::create_directories(res, ec);
  ctx.packsRoot = root;
  ctx.resourcesDir = res;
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
    std::lock_guard lock(ctx.listsMutex);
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
  ctx.isNewUser = ctx.configIni->readInt("area", "up", 0) == 0 ? 1 : 0;
  ctx.userInfo.headImage.clear();
  ctx.loginStr = ctx.configIni->readString("AutoLogin", "LoginStr");
  if (drive.empty()) {
    ctx.packsRoot.clear();
    ctx.resourcesDir.clear();
    return false;
  }
  return applyDownloadLocation(ctx, drive);
}

bool isSelected(const AppContext& ctx, const std::string& resID) {
  std::lock_guard lock(ctx.listsMutex);
  for (const auto& r : ctx.selectedResources)
    if (r && r->resID == resID) return true;
  return false;
}

bool fetchFileInto(const std::string& serverFileUrl, const std::filesystem::path& folder) {
  if (serverFileUrl.empty()) return false;
  std::string name = lastUrlSegment(serverFileUrl);
  if (auto q = name.find_first_of("?#"); q != std::string::npos) name.resize(q);
  if (!isSafeFileName(name)) {
    trace("server file: refusing the unsafe name in " + serverFileUrl);
    return false;
  }
  std::string body;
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
    std::lock_guard lock(ctx.listsMutex);
    ctx.downloadList.clear();
    ctx.selectedResources.clear();
    ctx.knownResources.clear();
    ctx.importedItems.clear();
  }
  ctx.userInfo.headImage.clear();
  for (auto it = ctx.releaseHooks.rbegin(); it != ctx.releaseHooks.rend(); ++it)
    if (*it) (*it)();
  ctx.releaseHooks.clear();
}

}  // namespace bw
