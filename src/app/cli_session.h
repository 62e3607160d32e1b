#pragma once
// One run of blockwright-cli against the user's data: configuration, the lock that keeps
// the desktop program and the terminal from working on the same packs at once, and the
// application core driven from this thread.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "cli_terminal.h"
#include "core/common/app_context.h"
#include "core/common/ui_dispatcher.h"
#include "core/workflow/app_core.h"
#include "platform/linux_platform.h"
#include "platform/single_instance.h"

namespace bwcli {

// Set once a command has recorded work that `resume` can go on with (read by the Ctrl-C
// handler, which says so only then).
extern volatile std::sig_atomic_t workStarted;

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

class Session {
 public:
  explicit Session(bool assumeYes);
  ~Session();

  // Reads the configuration; with `needLocation`, refuses (with a message) when no download
  // location is set. With `core`, takes the single-instance lock and builds the core, which
  // reads the pack list unless `withPackList` is false (a command that only adds a pack has
  // no use for the other packs' rows; the new pack's row is read once it is recorded).
  bool open(bool needLocation, bool core, bool withPackList = true);
  // Loads the download engine and the service libraries (for commands that download).
  void startServices();
  // After the queue was started: true, with a message, when a download got no engine task
  // (no engine, or the engine refused it), so the pack cannot be finished in this run.
  bool downloadsBlocked();
  // Runs the core's deliveries on this thread until `done` says so, a problem was shown, or
  // `timeout` (0: none) has passed. True when done.
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout);
  // Says, once each, which downloads the queue has stopped; true when one of them belongs to
  // the pack `imID` ("" : to any pack).
  bool reportStoppedDownloads(const std::string& imID);
  // The pack row index of a pack named `name`, or -1 with a message.
  int packIndexByName(const std::string& name);
  int exitCode() const { return prompt.problems() > 0 ? kExitFailed : kExitOk; }

  bw::AppContext ctx;
  TerminalPrompt prompt;
  TerminalView view;
  bw::EventLoopDispatcher ui;
  std::unique_ptr<bw::LinuxPlatform> platform;
  std::unique_ptr<bw::SingleInstance> lock;
  std::unique_ptr<bw::AppCore> core;
  bool hasLocation = false;
  bool engineLoaded = false;

 private:
  // Lets reports still on their way finish (bounded); the destructor calls it, so every way
  // out of a command waits for them.
  void finish();
  // Shows, once each, the lines added to the error log since the wait began.
  void showNewLogLines();
  std::uintmax_t logSeen_ = 0;
  std::set<std::string> logShown_;
  std::size_t stoppedSeen_ = 0;
};

}  // namespace bwcli
