#include "core/workflow/background_fetch.h"

#include "core/common/util.h"

namespace bw {

BackgroundFetcher::~BackgroundFetcher() {
  stopping_ = true;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers)
    if (w.joinable()) w.join();
}

void BackgroundFetcher::fetch(const std::string& url, std::function<void(const std::string& body)> done) {
  std::lock_guard lock(mutex_);
  workers_.emplace_back([this, url, done = std::move(done)] {
    std::string body;
    // A small picture gets a short time; without it the previous one stays.
    bool ok = http_ ? http_->get(url, body) : httpGet(url, body, 5, 15);
    if (!ok || stopping_) return;
    ui_.deliver([&] {
      if (!stopping_) done(body);
    });
  });
}

}  // namespace bw
