#include "cli_session.h"

#include <iostream>

#include "core/common/util.h"
#include "core/server/reports.h"

namespace bwcli {

Session::Session(bool assumeYes) : prompt(assumeYes) {}

Session::~Session() {
  core.reset();
  bw::releaseShared(ctx);
}

bool Session::open(bool needLocation, bool withCore) {
  hasLocation = bw::loadStartupConfig(ctx);
  if (needLocation && !hasLocation) {
    std::cerr << "blockwright-cli: no download location is set; choose one with `blockwright-cli location PATH`\n";
    return false;
  }
  platform = std::make_unique<bw::LinuxPlatform>(ctx.exeDir / "blockwright");
  if (!withCore) return true;
  lock = bw::SingleInstance::acquire(bw::runtimeFolder());
  if (lock->role() == bw::SingleInstance::Role::Second) {
    std::cerr << "blockwright-cli: Blockwright is running; close it first (both would work on the same packs)\n";
    return false;
  }
  core = std::make_unique<bw::AppCore>(ctx, prompt, view, ui, *platform);
  if (!core->db().isConnected()) return false;
  core->main().LoadKnownResources();
  core->main().LoadPackList();
  return true;
}

void Session::startServices() {
  std::string message;
  if (!bw::loadServiceLibraries(ctx, message))
    bw::trace("service libraries: " + message);
  else
    bw::initReportLibrary(ctx);
  if (!core->loadDownloadEngine()) std::cerr << "warning: the download engine (xldl.so) could not be loaded\n";
}

bool Session::runUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  auto start = std::chrono::steady_clock::now();
  int problemsBefore = prompt.problems();
  while (!done()) {
    if (prompt.problems() > problemsBefore) {
      view.finishLine();
      return false;
    }
    if (timeout.count() > 0 && std::chrono::steady_clock::now() - start > timeout) {
      view.finishLine();
      std::cerr << "blockwright-cli: gave up after " << timeout.count() << " s\n";
      return false;
    }
    ui.processPending(std::chrono::milliseconds(200));
  }
  view.finishLine();
  return true;
}

void Session::finish() { bw::waitForReports(ctx, std::chrono::seconds(5)); }

int Session::packIndexByName(const std::string& name) {
  const auto& rows = core->main().packRows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].imName == name) return static_cast<int>(i);
  std::cerr << "blockwright-cli: no pack named \"" << name << "\" (see `blockwright-cli list`)\n";
  return -1;
}

}  // namespace bwcli
