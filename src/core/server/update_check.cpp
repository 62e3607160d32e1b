/*
 * Runs the self-update check in two stages. The detached check thread posts act=softUpdate and
 * hands any reply other than "[]" to the UI thread through the dispatcher, then blocks until that
 * handler returns. handleUpdateInfo filters the offer in a fixed order: the build takes updates,
 * the reply is usable, our own version is known, the offer is newer, the channel matches, and the
 * copy was not installed by a package. Only then, if the updater file exists, does it start the
 * updater. The settings are copied from the context beforehand, so the thread never reads the
 * context.
 */
#include "core/server/update_check.h"

#include <charconv>
#include <thread>

#include "core/common/app_context.h"
#include "core/common/deploy_settings.h"
#include "core/common/util.h"
#include "core/server/server_replies.h"

namespace bw {

namespace {
// Both the check and the handler use this text, so the trace reads the same from either path.
constexpr const char* kNoUpdateKeyText = "此版本不接受在线升级 (built without an update key)";
}  // namespace

bool pushManChannel(const std::string& pushMan, long long& channel) {
  const char* first = pushMan.data();
  const char* last = first + pushMan.size();
  // from_chars rejects a leading '+', so one is skipped here, while '-' is accepted as it is.
  // "+800" gives 800; "" and "+" give false; "800x" and " 800" fail the end test.
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  auto [end, ec] = std::from_chars(first, last, channel);
  return ec == std::errc() && end == last;
}

UpdateCheckSettings updateCheckSettings(const AppContext& ctx) {
  UpdateCheckSettings s;
  s.endpoint = interfaceEndpoint(ctx.servers);
  s.timeouts = interfaceTimeouts(ctx.servers);
  s.areaId = ctx.areaId;
  s.ownVersion = fileVersionText(executablePath(), true);
  s.exeDir = ctx.exeDir;
  s.installedByPackage = installedByPackage(ctx.exeDir);
  // This is fixed when the program is built, not read at run time.
  s.takesUpdates = BW_TAKES_UPDATES != 0;
  return s;
}

FormFields softUpdateFields(std::int32_t channel) {
  // The area id is sent as pushMan, and the handler requires the offer's pushMan to match it.
  return {{"act", "softUpdate"}, {"version", "v2"}, {"pushMan", std::to_string(channel)}};
}

UpdateCheckResult checkForUpdate(const UpdateCheckSettings& settings, UiDispatcher& ui,
                                 const std::function<void(const std::string& reply)>& onUpdateInfo) {
  if (!settings.takesUpdates) {
    trace(kNoUpdateKeyText);
    return UpdateCheckResult::NoUpdateKey;
  }
  PostResult r = postForm(settings.endpoint, softUpdateFields(settings.areaId), settings.timeouts);
  if (!r.ok) {
    trace("获取升级信息出错,异常! (" + r.error + ")");
    return UpdateCheckResult::RequestFailed;
  }
  // The test is an exact text match. "[ ]" is delivered instead, and the handler finds it unusable
  // because it is not an object.
  if (r.body == "[]") return UpdateCheckResult::NothingOffered;
  trace("收到服务器信息:" + r.body);
  // The reply lives on this thread's stack; deliver() returns only after the handler ran.
  const std::string& reply = r.body;
  ui.deliver([&] { onUpdateInfo(reply); });
  return UpdateCheckResult::Delivered;
}

UpdateHandled handleUpdateInfo(const std::string& reply, const UpdateCheckSettings& settings,
                               const ProgramStarter& starter) {
  UpdateHandled h;
  auto note = [&](std::string line) {
    trace(line);
    h.traceLines.push_back(std::move(line));
  };
  // The handler can be called on its own, so the build setting is checked again here.
  if (!settings.takesUpdates) {
    note(kNoUpdateKeyText);
    h.decision = UpdateDecision::NoUpdateKey;
    return h;
  }
  UpdateInfoRead read = readUpdateInfo(reply);
  // The reader's lines are appended first, so the result lists them in the order they were traced.
  h.traceLines.insert(h.traceLines.end(), read.traceLines.begin(), read.traceLines.end());
  if (!read.usable) {
    h.decision = UpdateDecision::UnusableReply;
    return h;
  }
  // Padded versions compare in version order as plain byte strings. A build without a
  // version cannot tell whether the offer is newer, so it never replaces itself.
  if (settings.ownVersion.empty()) {
    note("own version unknown, update skipped");
    h.decision = UpdateDecision::NotNewer;
    return h;
  }
  if (!(read.info.version > settings.ownVersion)) {
    h.decision = UpdateDecision::NotNewer;
    return h;
  }
  long long channel = 0;
  // "0800" also parses to 800, so it matches area 800.
  if (!pushManChannel(read.info.pushMan, channel) || channel != settings.areaId) {
    h.decision = UpdateDecision::OtherChannel;
    return h;
  }
  if (settings.installedByPackage) {
    note("version " + read.info.version +
         " is out; this copy was installed by the system's package manager, "
         "which brings the update (no selfpatch)");
    h.decision = UpdateDecision::ByPackage;
    return h;
  }
  std::filesystem::path updater = settings.exeDir / kUpdaterName;
  std::error_code ec;
  // The error_code overload makes an unreadable path count as missing instead of throwing.
  if (!std::filesystem::is_regular_file(updater, ec)) {
    note("升级程序不存在");
    h.decision = UpdateDecision::UpdaterMissing;
    return h;
  }
  // An empty starter counts as a failed start. The one argument passed is the area id.
  if (!starter || !starter(updater, {std::to_string(settings.areaId)}, settings.exeDir)) {
    note("cannot start " + updater.string());
    h.decision = UpdateDecision::StartFailed;
    return h;
  }
  h.decision = UpdateDecision::UpdaterStarted;
  return h;
}

void startUpdateCheck(UpdateCheckSettings settings, std::shared_ptr<UiDispatcher> ui, ProgramStarter starter,
                      std::function<void(const UpdateHandled&)> onHandled) {
  // The lambda owns all four values, so the detached thread does not depend on the caller's
  // copies.
  auto body = [settings = std::move(settings), ui = std::move(ui), starter = std::move(starter),
               onHandled = std::move(onHandled)] {
    // onHandled runs inside the delivered handler, so it is on the UI thread too. The check's
    // result is not used.
    checkForUpdate(settings, *ui, [&](const std::string& reply) {
      UpdateHandled h = handleUpdateInfo(reply, settings, starter);
      if (onHandled) onHandled(h);
    });
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    trace(std::string("update check not started: ") + e.what());
  }
}

}  // namespace bw
