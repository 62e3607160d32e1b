// VaDuvedu.so: the report library. Each report is one HTTP POST of a JSON object to the
// report server named by KOR_Init: "http://<host>:<port>/report/<kind>" with kind run,
// install or func, and the object {"service", "product", "user", ...the report's values}.
// A 2xx answer means the report was taken.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "net/http_request.h"
#include "services/report_api.h"

namespace {

// The library's own process state: where reports go.
struct Target {
  std::mutex mutex;
  bool ready = false;
  std::string service;
  std::string host;
  int port = 0;
};

Target& target() {
  static Target t;
  return t;
}

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

int post(const char* kind, nlohmann::json report) {
  std::string url;
  {
    Target& t = target();
    std::lock_guard lock(t.mutex);
    if (!t.ready) return 0;
    // An IPv6 address needs brackets inside a URL.
    std::string host = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
    url = "http://" + host + ":" + std::to_string(t.port) + "/report/" + kind;
    report["service"] = t.service;
  }
  // Texts that are not UTF-8 are sent with replacement characters rather than dropped.
  std::string body = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  bw::net::Request req;
  req.method = bw::net::Method::Post;
  req.url = url;
  req.body = std::move(body);
  req.contentType = "application/json";
  req.userAgent = "Blockwright-report";
  // Reports are worth little: never hold the caller long, and the answer is only a word.
  req.connectTimeoutSec = 10;
  req.totalTimeoutSec = 30;
  req.maxBytes = 64u << 10;
  return bw::net::perform(req).ok() ? 1 : 0;
}

// No exception may cross the C interface: a report that cannot be built is not sent.
template <typename Build>
int sendReport(const char* kind, Build build) noexcept {
  try {
    return post(kind, build());
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

KOR_EXPORT int KOR_Init(const char* service, const char* host, int port) {
  Target& t = target();
  std::lock_guard lock(t.mutex);
  t.ready = host && *host && port > 0 && port < 65536;
  t.service = text(service);
  t.host = text(host);
  t.port = port;
  return t.ready ? 0 : -1;
}

KOR_EXPORT void KOR_Free(void) {
  Target& t = target();
  std::lock_guard lock(t.mutex);
  t.ready = false;
}

KOR_EXPORT int KOR_RunSoft(int product, const char* user, int isNewUser, int channel, int reserved,
                           const char* version) {
  return sendReport("run", [&]() -> nlohmann::json {
    return {{"product", product}, {"user", text(user)},   {"isNewUser", isNewUser},
            {"channel", channel}, {"reserved", reserved}, {"version", text(version)}};
  });
}

KOR_EXPORT int KOR_InstallSoft(int product, const char* user, int channel, int reserved, const char* version) {
  return sendReport("install", [&]() -> nlohmann::json {
    return {{"product", product},
            {"user", text(user)},
            {"channel", channel},
            {"reserved", reserved},
            {"version", text(version)}};
  });
}

KOR_EXPORT int KOR_FuncReport(int product, const char* user, const char* function, const char* detail) {
  return sendReport("func", [&]() -> nlohmann::json {
    return {{"product", product}, {"user", text(user)}, {"function", text(function)}, {"detail", text(detail)}};
  });
}

}  // extern "C"
