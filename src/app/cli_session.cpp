#include "cli_session.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "core/common/codec.h"
#include "core/common/util.h"
#include "core/download/engine_binding.h"
#include "core/server/reports.h"

namespace bwcli {

volatile std::sig_atomic_t workStarted = 0;

Session::Session(bool assumeYes) : prompt(assumeYes) { prompt.setView(&view); }

Session::~Session() {
  // A report thread cut off by the end of the process would still be using the network
  // libraries as they are torn down.
  if (core) finish();
  // Workers caught handing a result to this thread are let go before the core stops them.
  ui.close();
  core.reset();
  bw::releaseShared(ctx);
}

bool Session::open(bool needLocation, bool withCore, bool withPackList) {
  hasLocation = bw::loadStartupConfig(ctx);
  if (!ctx.servers.problem.empty()) std::cerr << "warning: " << bw::printableText(ctx.servers.problem) << '\n';
  if (!ctx.locationProblem.empty())
    std::cerr << "blockwright-cli: " << bw::printableText(ctx.locationProblem) << "; it counts as not set\n";
  if (needLocation && !hasLocation) {
    std::cerr << "blockwright-cli: no download location is set; choose one with `blockwright-cli location PATH`\n";
    return false;
  }
  platform = std::make_unique<bw::LinuxPlatform>(ctx.exeDir / "blockwright");
  if (!withCore) return true;
  lock = bw::SingleInstance::acquire(bw::runtimeFolder());
  if (lock->role() == bw::SingleInstance::Role::Unsure) {
    std::cerr << "blockwright-cli: " << bw::noLockMessage(lock->problem()) << '\n';
    return false;
  }
  if (lock->role() == bw::SingleInstance::Role::Second) {
    std::cerr << "blockwright-cli: Blockwright or another blockwright-cli is running; wait for it or close it "
                 "first (both would work on the same packs)\n";
    return false;
  }
  core = std::make_unique<bw::AppCore>(ctx, prompt, view, ui, *platform);
  if (!core->db().isConnected()) return false;
  core->main().selection().LoadKnownResources();
  if (withPackList) core->main().packs().LoadPackList();
  return true;
}

void Session::startServices() {
  std::string message;
  if (!bw::loadServiceLibraries(ctx, message))
    bw::trace("service libraries: " + message);
  else
    bw::initReportLibrary(ctx);
  engineLoaded = core->loadDownloadEngine();
}

bool Session::downloadsBlocked() {
  std::string file;
  {
    bw::MutexLock lock(ctx.listsMutex);
    // The queue gives every entry its engine task when it starts; one without a task never
    // finishes in this run, and waiting for it would wait for ever.
    for (const auto& entry : ctx.downloadList)
      if (entry && entry->taskHandle == 0) {
        file = entry->resName;
        break;
      }
  }
  if (file.empty()) return false;
  view.finishLine();
  std::cerr << "blockwright-cli: " << file << " cannot be downloaded: "
            << (engineLoaded ? "the download engine refused the task"
                             : "the download engine (xldl.so) could not be loaded")
            << ". The pack stays recorded; `blockwright-cli resume` finishes it later.\n";
  return true;
}

void Session::showNewLogLines() {
  std::filesystem::path file = ctx.dataDir / "error_log.txt";
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size <= logSeen_) {
    if (!ec) logSeen_ = size;
    return;
  }
  std::ifstream in(file, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(logSeen_));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only whole lines; a line still being written is read next time.
  std::size_t end = text.rfind('\n');
  if (end == std::string::npos) return;
  logSeen_ += end + 1;
  std::istringstream lines(text.substr(0, end + 1));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "YYYY-MM-DD HH:MM:SS TSC_ERROR___taskID:N, viewName:NAME, fail_code:CODE": a download
    // failed and the queue will try it again. Other lines are said by whoever wrote them.
    static const std::string head = "TSC_ERROR___taskID:", nameKey = ", viewName:", codeKey = ", fail_code:";
    std::string what = line.size() > 20 ? line.substr(20) : line;
    const auto n = what.find(nameKey), c = what.rfind(codeKey);
    if (what.rfind(head, 0) != 0 || n == std::string::npos || c == std::string::npos || c < n) continue;
    const std::string name = what.substr(n + nameKey.size(), c - n - nameKey.size());
    const int code = std::atoi(what.c_str() + c + codeKey.size());
    // A failure no retry mends is said once, as an error, when the queue stops the download.
    if (bw::failureIsFinal(code)) continue;
    std::string note = bw::printableText(name) + ": download failed (" + bw::failureWords(code) + "); trying again";
    if (!logShown_.insert(note).second) continue;
    view.finishLine();
    std::cerr << "note: " << note << '\n';
  }
}

bool Session::reportStoppedDownloads(const std::string& imID) {
  if (!core) return false;
  const auto& stopped = core->queue().stoppedDownloads();
  bool any = false;
  for (std::size_t i = stoppedSeen_; i < stopped.size(); ++i) {
    view.finishLine();
    std::cerr << "error: " << bw::printableText(stopped[i].viewName) << " (" << bw::printableText(stopped[i].fileName)
              << ") could not be downloaded: " << bw::printableText(stopped[i].reason) << '\n';
  }
  stoppedSeen_ = stopped.size();
  for (const auto& d : stopped) any |= imID.empty() || d.imID == imID;
  return any;
}

bool Session::runUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  auto start = std::chrono::steady_clock::now();
  int problemsBefore = prompt.problems();
  // What goes wrong in the background (a download the server refuses) lands in the error
  // log; the person at the terminal sees it there and then, not just a bar that stands still.
  std::error_code ec;
  logSeen_ = std::filesystem::file_size(ctx.dataDir / "error_log.txt", ec);
  if (ec) logSeen_ = 0;
  while (!done()) {
    showNewLogLines();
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
  const auto& rows = core->main().packs().packRows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].imName == name) return static_cast<int>(i);
  std::cerr << "blockwright-cli: no pack named \"" << name << "\" (see `blockwright-cli list`)\n";
  return -1;
}

}  // namespace bwcli
