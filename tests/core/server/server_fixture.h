#pragma once
// A devserver for one test and a context whose servers point at it.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/common/app_context.h"
#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace bwtest {

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : server(root.path()) {
    ctx.servers.interfaceUrl = server.siteUrl();
    ctx.servers.reportUrl = server.reportUrl();
    ctx.servers.connectTimeoutSec = 5;
    ctx.servers.totalTimeoutSec = 20;
    ctx.tempUserName = "player-1";
    ctx.areaId = 800;
  }

  // The logged requests of one interface action, oldest first.
  std::vector<nlohmann::json> requestsOf(const std::string& act) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : server.log())
      if (e.value("path", "") == "/interface.do" && e.value("act", "") == act) out.push_back(e);
    return out;
  }

  // The logged requests of the report server.
  std::vector<nlohmann::json> reports() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : server.log())
      if (e.value("server", "") == "report") out.push_back(e);
    return out;
  }

  // The log is written after each reply has gone out; wait until `n` entries of `act` are there.
  std::vector<nlohmann::json> waitForRequests(const std::string& act, std::size_t n) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto got = requestsOf(act);
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      got = requestsOf(act);
    }
    return got;
  }

  TempDir root;
  DevServer server;
  bw::AppContext ctx;
};

}  // namespace bwtest
