#pragma once
// The process-wide values of the desktop program and the terminal front end: folders,
// configuration, the signed-in user, the pack being assembled, the four resource lists and
// the selection and download counters. `main` owns the one instance and passes it by
// reference; a test builds its own over a temporary folder.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/deploy_settings.h"
#include "core/common/ini_file.h"
#include "core/common/records.h"
#include "core/common/thread_annotations.h"

namespace bw {

struct ReportCenter;  // core/server: the report lock, running reports, the service libraries

struct AppContext {
  // Folders. packsRoot and resourcesDir are empty until a download location is chosen.
  std::filesystem::path exeDir;
  std::filesystem::path dataDir;
  std::filesystem::path packsRoot;
  std::filesystem::path resourcesDir;
  // Why the configured download location (DOWNDRIVE) is not used, when it is set but is
  // relative or not an existing folder; empty otherwise.
  std::string locationProblem;

  std::string appVersion;
  std::unique_ptr<IniFile> configIni;
  DeploySettings servers;

  std::string tempUserName;
  std::int32_t areaId = 800;
  std::int32_t isNewUser = 0;
  std::string loginStr;
  TUserInfo userInfo;

  // The pack being assembled or edited, and the state of an import.
  std::string currentPackId;
  std::string shareCode;
  std::string serverFileUrl;
  std::string importName;
  std::string importCreatorId;
  bool importing = false;

  // The four lists. Entries are shared: emptying a list never frees an entry another list
  // still holds. `listsMutex` guards all four and the counters below: other threads (an
  // extraction run, for one) read them while the UI thread changes them. It is a
  // plain mutex, so a function called with it held must not take it again (such helpers say
  // REQUIRES and come as an `...Locked` body behind a locking entry). Hold it to copy or
  // change the lists, never across a statement, an engine call, a view or a dispatcher: copy
  // what is needed, release, then call out.
  mutable Mutex listsMutex;
  ResInfoList knownResources GUARDED_BY(listsMutex);
  ResInfoList selectedResources GUARDED_BY(listsMutex);
  ResInfoList downloadList GUARDED_BY(listsMutex);
  std::vector<TMCCollShowData> importedItems GUARDED_BY(listsMutex);

  // Selection counters. downloadBytes is 64-bit: a selection may exceed 2 GiB.
  std::int64_t downloadBytes GUARDED_BY(listsMutex) = 0;
  std::int64_t localMB GUARDED_BY(listsMutex) = 0;
  std::int32_t modCount GUARDED_BY(listsMutex) = 0;
  std::int32_t mapCount GUARDED_BY(listsMutex) = 0;
  std::int32_t shaderCount GUARDED_BY(listsMutex) = 0;

  // Download queue progress.
  std::int32_t doneCount GUARDED_BY(listsMutex) = 0;
  std::int32_t startedCount GUARDED_BY(listsMutex) = 0;
  std::int64_t doneMB GUARDED_BY(listsMutex) = 0;
  bool allPresent GUARDED_BY(listsMutex) = false;

  // Clean-up steps registered by the parts that loaded something (libraries, the engine);
  // releaseShared() runs them last-registered first.
  std::vector<std::function<void()>> releaseHooks;

  // The usage-report state (core/server), made on first use. Report threads share it, so it
  // outlives this object while a report is still on its way.
  std::shared_ptr<ReportCenter> reports;

  std::filesystem::path configPath() const;
  std::filesystem::path databasePath() const;
};

// Reads the start-up configuration into `ctx`: folders, version, config.ini values, deploy
// settings. Returns true when a download location is configured (and its resources folder
// exists or could be made).
bool loadStartupConfig(AppContext& ctx);

// Sets packsRoot/resourcesDir from a download location ("<location>/Blockwright/",
// "<...>/Resources/"), creating the resources folder when `create` (choosing a location);
// without it nothing is made. False when it cannot be created.
bool applyDownloadLocation(AppContext& ctx, const std::filesystem::path& location, bool create = true);

// True when an entry of selectedResources has that resID.
bool isSelected(const AppContext& ctx, const std::string& resID) EXCLUDES(ctx.listsMutex);

// Downloads ctx.serverFileUrl into `folder` under its last URL segment, replacing a file of
// that name. False when there is no server file URL or the name is unsafe.
bool fetchFileInto(const AppContext& ctx, const std::filesystem::path& folder);
// The same for a URL taken earlier (a worker thread reads no shared value while the UI
// thread may change it).
bool fetchFileInto(const std::string& serverFileUrl, const std::filesystem::path& folder);

// Exit clean-up: empties the lists, runs the release hooks.
void releaseShared(AppContext& ctx) EXCLUDES(ctx.listsMutex);

}  // namespace bw
