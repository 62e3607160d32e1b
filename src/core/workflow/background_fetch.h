#pragma once
// Small downloads the windows wait for without waiting: the user's head picture. Each fetch
// runs on its own worker and hands the body to the UI thread through the dispatcher, so a
// slow or dead picture server never freezes a window.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/ui_dispatcher.h"
#include "core/workflow/ports.h"

namespace bw {

class BackgroundFetcher {
 public:
  // `http` may be null: then the program's own HTTP client fetches.
  BackgroundFetcher(UiDispatcher& ui, HttpPort* http) : ui_(ui), http_(http) {}
  // Waits for the workers; close the dispatcher first when this runs on the UI thread.
  ~BackgroundFetcher();
  BackgroundFetcher(const BackgroundFetcher&) = delete;
  BackgroundFetcher& operator=(const BackgroundFetcher&) = delete;

  // `done` runs on the UI thread with the body, and only when the fetch succeeded.
  void fetch(const std::string& url, std::function<void(const std::string& body)> done);

 private:
  UiDispatcher& ui_;
  HttpPort* http_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace bw
