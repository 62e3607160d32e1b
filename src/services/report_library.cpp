// VaDuvedu.so: the report library. Each report is one HTTP POST of a JSON object to the
// report server named by KOR_Init: "http://<host>:<port>/report/<kind>" with kind run,
// install or func, and the object {"service", "product", "user", ...the report's values}.
// A 2xx answer means the report was taken.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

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

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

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

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return 0;
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Blockwright-report");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Reports are worth little: never hold the caller long.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  if (curl_easy_perform(c) != CURLE_OK) return 0;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299 ? 1 : 0;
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
