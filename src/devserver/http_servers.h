#pragma once
// The three listening servers: the site (pages, interface, files, log, control), the Java
// download server and the report server.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "devserver/sample_content.h"
#include "devserver/server_state.h"

namespace devserver {

struct Options {
  std::filesystem::path root;
  std::string host = "127.0.0.1";
  int sitePort = 8080;
  int javaPort = 8081;
  int reportPort = 8082;
  std::uint64_t largeFileSize = 64ull * 1024 * 1024;
};

class Servers {
 public:
  Servers(const Options& options, const SampleCatalog& catalog, ServerState& state);
  ~Servers();
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;

  // Binds all three ports; throws std::runtime_error naming the port that failed.
  void bind();
  // Serves on background threads until stop().
  void start();
  void stop();

  std::string siteUrl() const;
  std::string javaUrl() const;
  std::string reportUrl() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace devserver
