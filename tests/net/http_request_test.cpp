// Every single request the program makes goes through one helper with one set of rules; the
// callers below each once met a hostile or broken server with rules of their own.
#include "net/http_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/common/codec.h"
#include "core/common/util.h"
#include "core/download/engine_binding.h"
#include "core/server/interface_client.h"
#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace bwtest {
namespace {

using bw::net::Failure;
using bw::net::Method;
using bw::net::Redirects;

// Every test gets its own temporary folder and development server; the server serves files from
// its files folder and a set of /test endpoints that the cases below use.
class HttpRequestTest : public ::testing::Test {
 protected:
  // Writes the 1000-byte file of 's' that the success cases fetch and compare against.
  void SetUp() override { std::ofstream(server.filesDir() / "small.bin", std::ios::binary) << std::string(1000, 's'); }
  std::string site(const std::string& path) const { return server.siteUrl() + path; }
  // The same server under another host name.
  std::string elsewhere(const std::string& path) const {
    std::string u = site(path);
    return u.replace(u.find("127.0.0.1"), 9, "localhost");
  }
  // The target is form-encoded into the query, so a full URL with its own ":" and "/" survives as
  // one parameter of the redirect endpoint.
  std::string redirectTo(const std::string& url) const { return site("/test/redirect?to=" + bw::formEncodeValue(url)); }

  // Declared before server on purpose: members are built in declaration order and server's
  // constructor reads tmp.path().
  TempDir tmp;
  // One byte over the cap of a reply held in memory.
  DevServer server{tmp.path(), {"--large-file-size", std::to_string(bw::net::kDefaultMaxBytes + 1)}};
};

// Each case builds a fresh request through a lambda, so an arranged fault is set on the server
// just before that one request runs.
TEST_F(HttpRequestTest, TheRulesAndWhatEachFailureSays) {
  struct Case {
    const char* what;
    std::function<bw::net::Request()> request;
    Failure expected;
    const char* errorHas;
  };
  // A bare request keeps every default of Request, including the refusal to follow redirects that
  // the second case relies on.
  auto get = [](std::string url) {
    bw::net::Request r;
    r.url = std::move(url);
    return r;
  };
  auto following = [&](std::string url) {
    bw::net::Request r = get(std::move(url));
    r.redirects = Redirects::Follow;
    return r;
  };
  const Case cases[] = {
      {"plain get", [&] { return get(site("/files/small.bin")); }, Failure::None, ""},
      {"redirect refused by default", [&] { return get(redirectTo(elsewhere("/files/small.bin"))); }, Failure::Refused,
       "not followed"},
      {"redirect to another host followed on request",
       [&] { return following(redirectTo(elsewhere("/files/small.bin"))); }, Failure::None, ""},
      {"a post never follows",
       [&] {
         // Follow is set and the redirect stays on the same host, so only the method can explain
         // the refusal.
         bw::net::Request r = following(redirectTo(site("/files/small.bin")));
         r.method = Method::Post;
         return r;
       },
       Failure::Refused, "not followed"},
      {"redirect loop", [&] { return following(site("/test/redirect")); }, Failure::Refused, "more than 5 redirects"},
      {"redirect to a local file", [&] { return following(redirectTo("file:///etc/passwd")); }, Failure::Refused,
       "non-http"},
      {"non-http scheme", [&] { return get("file:///etc/passwd"); }, Failure::Refused, "not an http or https"},
      {"ftp scheme", [&] { return get("ftp://127.0.0.1:1/a"); }, Failure::Refused, "not an http or https"},
      {"announced length over the cap", [&] { return get(site("/files/large.bin")); }, Failure::TooLarge,
       "larger than"},
      {"unannounced length over the cap",
       [&] {
         // never-loads gives no length up front, so the 16-byte cap can only be enforced while
         // bytes arrive, and the message must quote that cap.
         bw::net::Request r = get(site("/test/never-loads"));
         r.maxBytes = 16;
         return r;
       },
       Failure::TooLarge, "larger than 16 bytes"},
      {"slow server against the total time-out",
       [&] {
         // One delayed reply of 4000 ms against a 1 s total limit; count 1 limits the fault to
         // this request.
         server.setFault("small.bin", {{"delayMs", 4000}, {"count", 1}});
         bw::net::Request r = get(site("/files/small.bin"));
         r.totalTimeoutSec = 1;
         return r;
       },
       Failure::Timeout, "timed out"},
      {"a stalled transfer without a total time-out",
       [&] {
         // With the total limit turned off, only the 1 s stall limit can end a transfer that never
         // sends anything.
         bw::net::Request r = get(site("/test/never-loads"));
         r.totalTimeoutSec = 0;
         r.stallTimeoutSec = 1;
         return r;
       },
       Failure::Timeout, "timed out"},
      {"error status", [&] { return get(site("/test/status/404")); }, Failure::HttpStatus, "HTTP status 404"},
      {"nobody listening", [&] { return get("http://127.0.0.1:1/"); }, Failure::Network, ""},
      {"cancelled",
       [&] {
         // Static so the pointer stored in the request still points at a live flag after the
         // lambda returns; already true, so the request is cancelled before any body arrives.
         static const std::atomic<bool> cancelled{true};
         bw::net::Request r = get(site("/test/never-loads"));
         r.cancel = &cancelled;
         return r;
       },
       Failure::Cancelled, "cancelled"},
  };
  for (const auto& c : cases) {
    bw::net::Response r = bw::net::perform(c.request());
    // Failures are compared by name so a mismatch prints readable names, and the error text is
    // added to help trace the cause.
    EXPECT_EQ(bw::net::failureName(r.failure), bw::net::failureName(c.expected)) << c.what << ": " << r.error;
    // An empty errorHas is found at position 0 in any message, so those cases check only the
    // failure kind.
    EXPECT_NE(r.error.find(c.errorHas), std::string::npos) << c.what << ": " << r.error;
    // The body is checked only on success; the cross-host redirect case fetches the same file and
    // must give the same 1000 bytes.
    if (c.expected == Failure::None) {
      EXPECT_EQ(r.body, std::string(1000, 's')) << c.what;
    }
  }
}

// With a sink set, a successful body goes to the sink; an error status leaves the sink untouched
// and keeps the body in the response instead.
TEST_F(HttpRequestTest, OnlyASuccessReachesTheSink) {
  std::string sunk;
  bw::net::Request req;
  req.sink = [&](const char* d, std::size_t n) {
    sunk.append(d, n);
    return true;
  };
  req.url = site("/test/status/404");
  bw::net::Response r = bw::net::perform(req);
  EXPECT_EQ(r.failure, Failure::HttpStatus);
  EXPECT_TRUE(sunk.empty());
  EXPECT_FALSE(r.body.empty());  // the error page, for the trace

  req.url = site("/files/small.bin");
  r = bw::net::perform(req);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(sunk, std::string(1000, 's'));
  // received counts the bytes handed on, and declaredLength is the length the server announced;
  // both equal the 1000-byte file here.
  EXPECT_EQ(r.received, 1000u);
  EXPECT_EQ(r.declaredLength, 1000);

  // A sink that returns false stops the transfer, and perform reports it as a write failure, not
  // as a network one.
  req.sink = [](const char*, std::size_t) { return false; };
  EXPECT_EQ(bw::net::perform(req).failure, Failure::Write);
}

// Each caller of the helper, against the same hostile answers: a caller passes when it
// gives up where the rules say and still works where they allow.
TEST_F(HttpRequestTest, EveryCallerKeepsTheRules) {
  // The size query goes through the loaded engine, which must be loaded from BW_BIN_DIR and
  // initialised before any case runs, and is shut down at the end.
  bw::EngineBinding engine;
  ASSERT_TRUE(engine.LoadEngine(std::string(BW_BIN_DIR) + "/xldl.so", false));
  ASSERT_TRUE(engine.api().XL_Init());

  using Caller = std::function<bool(const std::string& url)>;
  const Caller httpGet = [](const std::string& url) {
    std::string body;
    return bw::httpGet(url, body, 2, 2);
  };
  const Caller postForm = [](const std::string& url) {
    return bw::postForm(url, {{"act", "downLog"}, {"id", "X"}, {"userName", "u"}}, {2, 2, nullptr}).ok;
  };
  // The URL is widened byte by byte into UTF-16, which is enough for the ASCII URLs used here; a
  // size query passes when the call returns non-zero.
  const Caller sizeQuery = [&](const std::string& url) {
    std::int64_t size = -1;
    const std::u16string u(url.begin(), url.end());
    return engine.api().XL_GetFileSizeWithUrl(u.c_str(), &size) != 0;
  };
  const std::string interface = site("/interface.do?");
  // One byte over the reply cap, so a caller that still reads it whole has not applied the cap.
  const std::string oversize = site("/test/bytes/" + std::to_string(bw::kMaxReplyBytes + 1));
  struct Case {
    const char* situation;
    const char* caller;
    // A reference to one of the caller lambdas above, which outlive the table.
    const Caller& call;
    std::string url;
    std::function<void()> arrange;
    bool ok;
  };
  const Case cases[] = {
      {"works", "httpGet", httpGet, site("/files/small.bin"), {}, true},
      {"works", "postForm", postForm, interface, {}, true},
      {"works", "size query", sizeQuery, site("/files/small.bin"), {}, true},
      // Pictures and sizes may sit behind a redirect; a form post is answered where it went.
      {"redirect to another host", "httpGet", httpGet, redirectTo(elsewhere("/files/small.bin")), {}, true},
      {"redirect to another host", "postForm", postForm, redirectTo(elsewhere("/interface.do?")), {}, false},
      {"redirect to another host", "size query", sizeQuery, redirectTo(elsewhere("/files/small.bin")), {}, true},
      {"redirect to a local file", "httpGet", httpGet, redirectTo("file:///etc/passwd"), {}, false},
      {"redirect to a local file", "size query", sizeQuery, redirectTo("file:///etc/passwd"), {}, false},
      {"redirect loop", "httpGet", httpGet, site("/test/redirect"), {}, false},
      {"redirect loop", "size query", sizeQuery, site("/test/redirect"), {}, false},
      {"non-http scheme", "httpGet", httpGet, "file:///etc/passwd", {}, false},
      {"non-http scheme", "postForm", postForm, "ftp://127.0.0.1:1/interface.do?", {}, false},
      {"non-http scheme", "size query", sizeQuery, "file:///etc/passwd", {}, false},
      {"oversize body", "httpGet", httpGet, oversize, {}, false},
      {"oversize body", "postForm", postForm, oversize, {}, false},
      {"slow server", "httpGet", httpGet, site("/files/small.bin"),
       [&] {
         server.setFault("small.bin", {{"delayMs", 4000}, {"count", 1}});
       },
       false},
      {"slow server", "postForm", postForm, interface,
       [&] {
         // The fault is keyed on the act=downLog field that postForm sends, so only that form post
         // is delayed.
         server.setFault("act=downLog", {{"delayMs", 4000}, {"count", 1}});
       },
       false},
  };
  // Faults are cleared after every case, so a delay armed for one caller cannot touch the next
  // case.
  for (const auto& c : cases) {
    if (c.arrange) c.arrange();
    EXPECT_EQ(c.call(c.url), c.ok) << c.caller << ": " << c.situation;
    server.clearFaults();
  }
  engine.api().XL_UnInit();
}

}  // namespace
}  // namespace bwtest
