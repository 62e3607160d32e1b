/*
 * Performs one HTTP or HTTPS request with libcurl and follows redirects itself. perform resets a
 * single easy handle for each hop and configures it through setOptions. onBody then routes the
 * body: a 3xx body is discarded, a 2xx body goes into the caller's sink when there is one, and
 * anything else goes into the response body, all under a byte cap. After each transfer, the
 * Transfer flags and curl's result code are turned into one Failure. A 3xx answer goes to
 * redirectOrFail, which either sets the url for the next hop or ends the request. When a cancel
 * flag is given, it is polled from curl's progress callback.
 */
#include "net/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

namespace bw::net {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The scheme of an address, lower case; "" when it has none.
std::string schemeOf(const std::string& url) {
  // Only "://" marks a scheme, so a bare host or "mailto:x" gives "" and allowedScheme then
  // refuses it.
  auto colon = url.find("://");
  if (colon == std::string::npos) return {};
  std::string s = url.substr(0, colon);
  // The byte goes to tolower as an unsigned char, so bytes above 127 are never passed as negative
  // values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool allowedScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// One answer's body on its way in.
struct Transfer {
  const Request& request;
  Response& response;
  CURL* curl;
  bool decided = false;  // where this answer's body goes is known
  bool toSink = false;
  bool discard = false;
  bool tooLarge = false;
  bool writeFailed = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // The status is read once, on the first chunk of the body, and every later chunk of this answer
  // follows the same route.
  if (!t->decided) {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    t->decided = true;
    // A redirect's own page is of no use; only a success reaches the caller's sink, so an
    // error page never ends up in the caller's file.
    t->discard = code >= 300 && code <= 399;
    t->toSink = t->request.sink && code >= 200 && code <= 299;
  }
  if (t->discard) return len;
  // The cap counts bytes sent to the sink as well as the bytes kept. With maxBytes 1000, 600
  // received and a 500-byte chunk, 1100 exceeds it and the chunk is refused.
  if (t->response.received + len > t->request.maxBytes) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->response.received += len;
  if (t->toSink) {
    if (!t->request.sink(data, len)) {
      t->writeFailed = true;
      // Returning less than was given makes curl stop with a write error. writeFailed lets perform
      // report it as Failure::Write rather than as a network failure.
      return 0;
    }
  } else {
    t->response.body.append(data, len);
  }
  return len;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  // A non-zero return makes curl abort with CURLE_ABORTED_BY_CALLBACK, which perform reports as
  // Cancelled.
  return cancel->load() ? 1 : 0;
}

Response& fail(Response& r, Failure f, std::string why) {
  r.failure = f;
  r.error = std::move(why);
  return r;
}

void setOptions(CURL* c, const Request& req, const std::string& url, Transfer& t, char* errbuf, curl_slist* headers,
                long timeoutMs) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Curl speaks only these two protocols; any other scheme ends in CURLE_UNSUPPORTED_PROTOCOL.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are looked at here, hop by hop, so that every hop meets the same rules.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Both the peer certificate and the host name are checked, and nothing older than TLS 1.2 is
  // accepted.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, req.connectTimeoutSec);
  if (timeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  // A transfer that stays below one byte per second for stallTimeoutSec seconds ends as a
  // time-out.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, req.stallTimeoutSec);
  // A size query asks how large a file is: its answer has no body to cap.
  if (req.method != Method::Head) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.maxBytes));
  if (!req.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, req.userAgent.c_str());
  if (!req.proxy.empty()) curl_easy_setopt(c, CURLOPT_PROXY, req.proxy.c_str());
  if (req.http10) curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  if (req.method == Method::Head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (req.method == Method::Post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // POSTFIELDS does not copy the data, so req.body has to stay alive until curl_easy_perform
    // returns, which it does within perform.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
  }
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  // t lives on perform's stack for one hop only, and it is set again after each reset.
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (req.cancel) {
    // curl calls the progress callback only while NOPROGRESS is off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(req.cancel));
  }
}

// Where to go next after a 3xx answer, or the failure that ends the request.
Response& redirectOrFail(Response& r, const Request& req, CURL* c, int hop, std::string& url, bool& follow) {
  follow = false;
  char* location = nullptr;
  curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
  // A 3xx answer without a Location ends as an HTTP status failure.
  if (!location) return fail(r, Failure::HttpStatus, "HTTP status " + std::to_string(r.status));
  const std::string next = location;
  // A POST is never followed to another address, whatever req.redirects says.
  if (req.redirects == Redirects::Refuse || req.method == Method::Post)
    return fail(r, Failure::Refused, "redirected to " + next + ", which is not followed");
  // hop counts the redirects already followed, so at most kMaxRedirects are followed before the
  // next one is refused.
  if (hop >= kMaxRedirects)
    return fail(r, Failure::Refused, "more than " + std::to_string(kMaxRedirects) + " redirects");
  const std::string scheme = schemeOf(next);
  if (!allowedScheme(scheme)) return fail(r, Failure::Refused, "redirected to a non-http address: " + next);
  // A step down from https to http is refused, while a step up from http to https is allowed.
  if (schemeOf(url) == "https" && scheme == "http")
    return fail(r, Failure::Refused, "redirected from https down to http: " + next);
  url = next;
  follow = true;
  return r;
}

}  // namespace

std::string_view failureName(Failure f) {
  switch (f) {
    case Failure::None: return "none";
    case Failure::Refused: return "refused";
    case Failure::Network: return "network";
    case Failure::Timeout: return "timeout";
    case Failure::TooLarge: return "too large";
    case Failure::HttpStatus: return "HTTP status";
    case Failure::Write: return "write";
    case Failure::Cancelled: return "cancelled";
  }
  // Reached only for a value outside the enumerators, such as one cast from an int.
  return "unknown";
}

Response perform(const Request& req) {
  Response r;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(r, Failure::Network, "cannot create an HTTP client");
  CURL* c = curl.get();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // The header list is built once, used by every hop, and freed by SlistDeleter when perform
  // returns.
  if (!req.contentType.empty()) headers.reset(curl_slist_append(nullptr, ("Content-Type: " + req.contentType).c_str()));

  using Clock = std::chrono::steady_clock;
  // The deadline is fixed before the first hop. With totalTimeoutSec 30 and 12 s spent before a
  // redirect, the next hop gets about 18000 ms.
  const auto deadline = Clock::now() + std::chrono::seconds(req.totalTimeoutSec);
  std::string url = req.url;
  for (int hop = 0;; ++hop) {
    // Each hop starts from an empty Response, so a redirect's status and body never reach the
    // final answer; finalUrl is the address that answered last.
    r = Response{};
    r.finalUrl = url;
    if (!allowedScheme(schemeOf(url))) return fail(r, Failure::Refused, "not an http or https address: " + url);
    long timeoutMs = 0;
    if (req.totalTimeoutSec > 0) {
      // The time-out covers the whole request, redirects included.
      timeoutMs =
          static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (timeoutMs <= 0)
        return fail(r, Failure::Timeout, "timed out after " + std::to_string(req.totalTimeoutSec) + " s");
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer t{req, r, c};
    // Resetting clears the previous hop's options, so nothing set for an earlier hop carries over
    // unless setOptions sets it again.
    curl_easy_reset(c);
    setOptions(c, req, url, t, errbuf, headers.get(), timeoutMs);
    const CURLcode rc = curl_easy_perform(c);
    // Status and declared length are read even after a failure, so a failed Response still carries
    // them; the length stays -1 when none was declared.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    r.declaredLength = length;
    // The error buffer's text is used when curl wrote one, since it is more specific than the
    // generic text for the code.
    const std::string curlText = errbuf[0] ? errbuf : curl_easy_strerror(rc);

    // These flags are checked before the result code, because a size or write abort also ends in a
    // curl error and the flags tell which one it was.
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
      return fail(r, Failure::TooLarge, "reply larger than " + std::to_string(req.maxBytes) + " bytes");
    if (t.writeFailed) return fail(r, Failure::Write, "cannot store the reply");
    if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(r, Failure::Cancelled, "cancelled");
    // Both the total time-out and the stall limit end here.
    if (rc == CURLE_OPERATION_TIMEDOUT) return fail(r, Failure::Timeout, "timed out: " + curlText);
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) return fail(r, Failure::Refused, "not an http or https address: " + url);
    if (rc != CURLE_OK) return fail(r, Failure::Network, curlText);
    if (r.status >= 300 && r.status <= 399) {
      bool follow = false;
      // redirectOrFail writes the failure into r itself; when follow stays false, r is returned as
      // it stands.
      redirectOrFail(r, req, c, hop, url, follow);
      if (follow) continue;
      return r;
    }
    // 1xx answers and anything at 400 or above end as an HTTP status failure.
    if (r.status < 200 || r.status > 299)
      return fail(r, Failure::HttpStatus, "HTTP status " + std::to_string(r.status));
    return r;
  }
}

}  // namespace bw::net
