#pragma once
// One HTTP request, start to end, under one set of rules shared by every caller:
// - only http and https, also after a redirect, and never from https down to http;
// - redirects are refused unless the request asks to follow them (at most 5 hops);
// - TLS peers and host names are always verified, TLS 1.2 at least;
// - a connect time-out, a total time-out, and a stall guard (no byte for a while ends the
//   transfer even when there is no total limit);
// - a cap on the reply's size, checked against the announced length and while it arrives;
// - an error text that says which of these failed.
// Only the C++ standard library and libcurl: the engine's plug-in links this too.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace bw::net {

enum class Method { Get, Head, Post };

enum class Redirects {
  Refuse,  // a 3xx answer is a failure: the caller checked this address, not the next one
  Follow,  // up to kMaxRedirects hops, http and https only, never https -> http
};

inline constexpr int kMaxRedirects = 5;
// What a reply held in memory may weigh unless the request says otherwise.
inline constexpr std::uint64_t kDefaultMaxBytes = 8u << 20;

struct Request {
  Method method = Method::Get;
  std::string url;
  std::string body;         // sent with Post
  std::string contentType;  // the body's Content-Type
  std::string userAgent = "Blockwright";
  std::string proxy;  // empty: libcurl's own choice (the usual proxy variables)
  bool http10 = false;
  Redirects redirects = Redirects::Refuse;
  long connectTimeoutSec = 10;
  long totalTimeoutSec = 30;  // 0: no limit (large files); the stall guard still applies
  long stallTimeoutSec = 60;  // ends a transfer that has not moved a byte for this long
  std::uint64_t maxBytes = kDefaultMaxBytes;
  // When set, a 2xx answer's body goes here instead of into Response::body; returning false
  // ends the transfer as a write failure. Other answers' bodies still land in `body`.
  std::function<bool(const char* data, std::size_t size)> sink;
  // When set, the request ends as soon as this turns true (checked at least once a second).
  const std::atomic<bool>* cancel = nullptr;
};

enum class Failure {
  None,
  Refused,     // an address or a redirect the rules do not allow
  Network,     // no connection, a broken transfer, a TLS failure
  Timeout,     // the total time-out or the stall guard
  TooLarge,    // the reply is larger than maxBytes
  HttpStatus,  // a complete answer whose status is not 2xx
  Write,       // the sink refused the bytes
  Cancelled,
};

struct Response {
  Failure failure = Failure::None;
  std::string error;                 // what failed, for the trace; "" on success
  long status = 0;                   // the last answer's status; 0 when no status line arrived
  std::string body;                  // the reply (or, with a sink, the body of a non-2xx answer)
  std::int64_t declaredLength = -1;  // Content-Length of the last answer, -1 when not given
  std::uint64_t received = 0;        // body bytes of the last answer
  std::string finalUrl;              // the address that answered last

  bool ok() const { return failure == Failure::None; }
};

Response perform(const Request& request);

std::string_view failureName(Failure f);

}  // namespace bw::net
