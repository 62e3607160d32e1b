// devserver: local stand-ins for the maker's servers, with sample content, for the demo and
// the tests. Prints one JSON line with its URLs once it listens; ends on SIGTERM or SIGINT.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/common/deploy_settings.h"
#include "devserver/http_servers.h"
#include "devserver/sample_content.h"
#include "devserver/server_state.h"

namespace {

const char* const kUsage =
    "usage: devserver --root DIR [--host 127.0.0.1] [--port N] [--java-port N] [--report-port N]\n"
    "                 [--large-file-size BYTES]\n"
    "Serves the catalog site, the interface server and /files/ on --port (default 8080), the Java\n"
    "runtime archives on --java-port (8081) and usage reports on --report-port (8082). 0 picks a\n"
    "free port. Sample content is generated into DIR when missing. Prints one JSON line with the\n"
    "URLs once listening; stops on SIGTERM/SIGINT.\n";

// Accepts 0 to 65535, and 0 asks for a free port. "", "80x" and "-1" are refused: the first two
// because strtol stops before the end, the last by the range check.
bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end || v < 0 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

// "67108864", "64M", "512K", "1G".
bool parseSize(const std::string& text, std::uint64_t& size) {
  // A trailing K, M or G (either case) multiplies by 1024, 1024² or 1024³: "64M" becomes 64 ×
  // 1048576 = 67108864. "1.5G" and "M" are refused.
  if (text.empty()) return false;
  std::uint64_t mult = 1;
  std::string digits = text;
  switch (text.back()) {
    case 'K':
    case 'k':
      mult = 1024;
      digits.pop_back();
      break;
    case 'M':
    case 'm':
      mult = 1024 * 1024;
      digits.pop_back();
      break;
    case 'G':
    case 'g':
      mult = 1024ull * 1024 * 1024;
      digits.pop_back();
      break;
    default: break;
  }
  // At most 12 digits, so stoull below cannot throw on the digit string.
  if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  size = std::stoull(digits) * mult;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  devserver::Options opt;
  // The deploy settings' default ports replace the ones in Options; the flags below can still
  // override them.
  opt.sitePort = bw::kDefaultSitePort;
  opt.javaPort = bw::kDefaultJavaPort;
  opt.reportPort = bw::kDefaultReportPort;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the next argument. When none is left, it prints the usage and exits with status 2
    // from inside the loop.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "devserver: %s needs a value\n%s", a.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    bool ok = true;
    if (a == "--root")
      opt.root = value();
    else if (a == "--host")
      opt.host = value();
    else if (a == "--port")
      ok = parsePort(value(), opt.sitePort);
    else if (a == "--java-port")
      ok = parsePort(value(), opt.javaPort);
    else if (a == "--report-port")
      ok = parsePort(value(), opt.reportPort);
    else if (a == "--large-file-size")
      ok = parseSize(value(), opt.largeFileSize);
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "devserver: unknown argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "devserver: bad value for %s\n", a.c_str());
      return 2;
    }
  }
  // --root is the only required flag.
  if (opt.root.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Signals are taken by sigwait below, never by a server thread; a client that hangs up
  // mid-transfer must not kill the process.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before any server thread exists, so those threads inherit the mask and only sigwait
  // below receives the stop signals.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a socket the client has closed then fails with an error instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  try {
    std::filesystem::create_directories(opt.root);
    // canonical needs the directory to exist, hence the create_directories just before it.
    opt.root = std::filesystem::canonical(opt.root);
    devserver::SampleCatalog catalog = devserver::prepareSampleContent(opt.root, opt.largeFileSize);
    devserver::ServerState state(opt.root);
    devserver::Servers servers(opt, catalog, state);
    // bind runs before start, so a taken port throws and ends with status 1 before any URL line is
    // printed.
    servers.bind();
    servers.start();
    nlohmann::json line = {{"siteUrl", servers.siteUrl()},
                           {"javaUrl", servers.javaUrl()},
                           {"reportUrl", servers.reportUrl()},
                           {"root", opt.root.string()},
                           {"pid", static_cast<long>(getpid())}};
    // std::endl flushes, so a parent reading stdout through a pipe gets the line at once.
    std::cout << line.dump() << std::endl;
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // Reached only after one of the two blocked signals arrives.
    servers.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devserver: %s\n", e.what());
    return 1;
  }
  return 0;
}
