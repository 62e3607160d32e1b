#pragma once
// The real devserver as a child process for one test: port 0 everywhere, URLs read from the
// JSON line it prints. See src/devserver/README.md for the sample content and the knobs.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace bwtest {

class DevServer {
 public:
  // Starts BW_BIN_DIR/devserver --root root with port 0 for all three ports and waits for
  // its JSON line. Extra arguments (for example {"--large-file-size", "1M"}) go last.
  explicit DevServer(const std::filesystem::path& root, std::vector<std::string> extraArgs = {});
  ~DevServer();  // SIGTERM, wait
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Stops and starts again over the same root, on the same ports when they are still free
  // (so a deploy.ini written before stays valid).
  void restart();

  // SIGTERM and wait, as the destructor does: the exit code (0 for a clean end), or -1 when
  // the server had to be killed because it did not end within five seconds.
  int terminate();

  const std::string& siteUrl() const { return siteUrl_; }      // catalog pages, /interface.do?, /files/, /_log
  const std::string& javaUrl() const { return javaUrl_; }      // the Java server
  const std::string& reportUrl() const { return reportUrl_; }  // the report server

  // The /_log array: {seq, time, server, port, method, path, target, httpVersion, status,
  // fields{...decoded, UTF-8}, fieldOrder, body, act, range?, ifRange?, error?, fault?, ...}.
  nlohmann::json log() const;
  void clearLog();
  // Per-file fault: {"delayMs":N, "status":N, "closeAfter":N, "ignoreRange":true,
  // "rateLimit":bytesPerSec, "count":N}. Also "act=<action>" (with "reply":"text") and
  // "report". An empty object removes the fault.
  void setFault(const std::string& fileName, const nlohmann::json& fault);
  void clearFaults();
  void setSoftUpdateReply(const std::string& body);              // act=softUpdate answers this until changed
  std::filesystem::path filesDir() const;                        // where /files/ content lives under root
  void writeDeployIni(const std::filesystem::path& file) const;  // [Servers] pointing at this instance

  pid_t pid() const { return pid_; }

 private:
  void start(int sitePort, int javaPort, int reportPort);
  int stop();
  std::filesystem::path root_;
  std::vector<std::string> extraArgs_;
  pid_t pid_ = -1;
  std::string siteUrl_, javaUrl_, reportUrl_;
};

// A small HTTP client for tests that talk to the devserver directly.
struct HttpReply {
  long status = 0;  // 0: no HTTP answer (connection failed or dropped before the headers)
  std::string body;
  std::map<std::string, std::string> headers;  // names lower-cased
  bool complete = false;                       // the transfer ended normally
};
HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body = "",
                      const std::vector<std::string>& headers = {}, bool http10 = false);

// An attribute value of a devserver page as the browser reads it (the five entities undone).
std::string htmlUnescape(std::string s);

// The first `bwpk://down=` link of resource `type` on the devserver page at `url`, as a click
// in the page hands it over (a map only when it is not zipped); empty when there is none.
std::string firstDownLink(const std::string& url, int type);

// The bytes of the devserver's large file ("large.bin") at `offset`.
std::string largeFileBytes(std::uint64_t offset, std::size_t length);

}  // namespace bwtest
