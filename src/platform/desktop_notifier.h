#pragma once
// Short messages to the player through the desktop's own notification bubbles, for news that
// should reach someone who is looking at another window. Without a notification service,
// nothing shows.
#include <string>

namespace bw {

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  virtual void notify(const std::string& summary, const std::string& body) = 0;
};

// For programs and tests without a desktop.
class NoDesktopNotifier : public DesktopNotifier {
 public:
  void notify(const std::string&, const std::string&) override {}
};

}  // namespace bw
