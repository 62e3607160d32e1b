#pragma once
// The self-update check: once per start, on its own thread, ask the interface server
// whether a newer version exists for our channel; the answer is handed to the UI thread,
// which starts the updater `selfpatch` beside the executable when the offer is newer and
// meant for our channel. The updater does the rest.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/ui_dispatcher.h"
#include "core/server/interface_client.h"

namespace bw {

struct AppContext;

// Starts `program` with `args` in `workDir`, detached; true when it started. The desktop
// program passes the platform's process start.
using ProgramStarter = std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args,
                                          const std::filesystem::path& workDir)>;

inline constexpr int kUpdateCheckDelayMs = 8000;  // after the main window is created
inline constexpr const char* kUpdaterName = "selfpatch";

// What the check works with, taken from the context on the UI thread.
struct UpdateCheckSettings {
  std::string endpoint;  // the interface endpoint
  HttpTimeouts timeouts;
  std::int32_t areaId = 800;
  std::string ownVersion;  // padded "%.3d.%.3d.%.3d.%.3d" of the running executable
  std::filesystem::path exeDir;
  bool installedByPackage = false;  // the package manager brings updates, not selfpatch
  // False for a build configured without an update key: its updater could not tell the
  // maker's installers from anyone's, so the check asks nothing and starts nothing.
  bool takesUpdates = true;
};

// From the context; ownVersion is the padded file version of the running executable.
UpdateCheckSettings updateCheckSettings(const AppContext& ctx);

// The channel an offer is meant for: pushMan taken as a whole number (an optional sign and
// decimal digits, nothing else). False when it is not one, which rules the offer out.
bool pushManChannel(const std::string& pushMan, long long& channel);

// The act=softUpdate request of one channel.
FormFields softUpdateFields(std::int32_t channel);

enum class UpdateCheckResult {
  NothingOffered,  // the reply was "[]"
  Delivered,       // the reply went to the UI thread
  RequestFailed,   // no reply: "获取升级信息出错,异常!"
  NoUpdateKey,     // this build takes no updates: nothing was asked
};

// The body of the check thread: in a build that takes no updates, says so in the trace and
// asks nothing; otherwise posts act=softUpdate; a reply "[]" ends the check; any other
// reply is traced and handed to `onUpdateInfo` on the UI thread through `ui`, and this call
// returns only when the handler has run.
UpdateCheckResult checkForUpdate(const UpdateCheckSettings& settings, UiDispatcher& ui,
                                 const std::function<void(const std::string& reply)>& onUpdateInfo);

enum class UpdateDecision {
  UpdaterStarted,
  UnusableReply,   // empty, "null", not JSON or no targetUrl
  NotNewer,        // the offered version is not greater than ours (or ours is unknown)
  OtherChannel,    // pushMan is not our channel, or not a whole number
  ByPackage,       // installed by the package manager, which brings the update
  UpdaterMissing,  // "升级程序不存在"
  StartFailed,     // the updater is there but could not be started
  NoUpdateKey,     // this build takes no updates
};

struct UpdateHandled {
  UpdateDecision decision = UpdateDecision::UnusableReply;
  std::vector<std::string> traceLines;
};

// The UI-thread handler of the update information: versions compared as texts, byte by
// byte; pushMan must equal our channel; then `selfpatch` in exeDir is started with the
// channel number as its one argument and exeDir as its working folder.
UpdateHandled handleUpdateInfo(const std::string& reply, const UpdateCheckSettings& settings,
                               const ProgramStarter& starter);

// Starts the check on a detached thread (nobody waits for it): checkForUpdate, with the
// handler run on the UI thread through `ui`. `onHandled`, when given, runs on the UI thread
// after the handler.
void startUpdateCheck(UpdateCheckSettings settings, std::shared_ptr<UiDispatcher> ui, ProgramStarter starter,
                      std::function<void(const UpdateHandled&)> onHandled = {});

}  // namespace bw
