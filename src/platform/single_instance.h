#pragma once
// One running copy per user session. The first start holds an exclusive lock file in the
// user's runtime folder and listens on a private local socket beside it; a second start
// finds the lock taken, sends its hand-off record over the socket and waits until the first
// instance has handled it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/handoff.h"

namespace bw {

class UiDispatcher;

// How long a second start waits for the running instance to handle its hand-off (which may
// include a question to the user) before it says so and ends.
inline constexpr std::chrono::milliseconds kHandoffLimit = std::chrono::seconds(30);

// The name the lock file and the socket are called after.
inline constexpr const char* kInstanceName = "我的世界Blockwright_BWPK_VYN";

// The folder for the lock and the socket: the user's private runtime folder (see
// privateRuntimeFolder). Empty when none is usable.
std::filesystem::path runtimeFolder();

class SingleInstance {
 public:
  // Unsure: no lock could be taken (no private folder for it, or the lock file cannot be
  // made), so this start cannot know whether another copy runs. It must not go on: two
  // copies would work on one database and the same packs.
  enum class Role { First, Second, Unsure };

  // Takes the lock `folder`/`name`.lock.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& folder,
                                                 const std::string& name = kInstanceName);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Role role() const { return role_; }
  // Why the role is Unsure, for the user: what could not be used and what to do about it.
  const std::string& problem() const { return problem_; }
  const std::filesystem::path& socketPath() const { return socketPath_; }

  // First instance: starts accepting hand-offs. Each valid record is delivered through
  // `dispatcher` (blocking, so the sender waits until `handler` has returned). Messages
  // that are not exactly one record, that arrive too slowly, or that come from another user
  // are dropped. False when the socket could not be made (the program still runs).
  // `dispatcher` must outlive a delivery that stop() left behind (see there).
  bool listen(UiDispatcher& dispatcher, std::function<void(const THandoffRecord&)> handler,
              std::chrono::milliseconds readTimeout = std::chrono::seconds(2));

  // Second instance: sends `record` and waits until the first instance has handled it, for
  // at most `limit`. False when no listener answered (the first instance is still starting:
  // the link is lost, as it would be without this program's help) or the limit ran out
  // (`timedOut` then says so).
  bool send(const THandoffRecord& record, std::chrono::milliseconds limit = kHandoffLimit,
            bool* timedOut = nullptr) const;

  // Stops the listener and removes the socket (first instance only). Safe on the UI thread
  // at shutdown: it never waits for a hand-off that is itself waiting for the UI thread. Such
  // a hand-off is dropped (its sender gets no answer) and `handler` is not called once stop()
  // has begun, even if the UI thread runs the delivery later.
  void stop();

 private:
  struct Listener;  // the socket and its thread's state, shared with that thread

  SingleInstance() = default;

  Role role_ = Role::First;
  std::string problem_;
  int lockFd_ = -1;
  std::filesystem::path lockPath_;
  std::filesystem::path socketPath_;
  std::shared_ptr<Listener> listener_;
};

// The program entry's decision. A first start gets its instance (kept for the whole run;
// listen() once the main window exists). A second start hands `argument` over (its record is
// all zero unless the argument is a share link), waits until it has been handled, and gets
// null: it then ends without a window. A start that cannot take the lock says why on the
// standard error, sets `refused` and gets null as well: it must end too.
std::unique_ptr<SingleInstance> claimOrHandOff(const std::string& argument,
                                               const std::filesystem::path& folder = runtimeFolder(),
                                               const std::string& name = kInstanceName, bool* refused = nullptr);

// What to tell the user when no lock can be had: the folders tried and how to mend them.
std::string noLockMessage(const std::string& problem);

// True when the command line (without the program name) holds "REGSERVER" or "UNREGSERVER"
// after "/" or "-", in any case. Page scripts reach this program without any registration,
// so a first start given one of them has nothing to do and ends.
bool automationSwitchGiven(const std::vector<std::string>& args);

// The link or text a start was given (without the program name): the first argument after
// "--" when there is a "--" (the link handler's desktop entry passes "-- %u", so a link that
// looks like an option is never read as one), else the first argument; "" without any.
std::string startArgument(const std::vector<std::string>& args);

}  // namespace bw
