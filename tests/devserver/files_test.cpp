// /files/ and the Java server: ranges, validators, the large file and every fault knob.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <chrono>

#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace {

using bwtest::DevServer;
using bwtest::httpRequest;

constexpr std::uint64_t kLarge = 3 * 1024 * 1024 + 17;  // not a multiple of any chunk size

class FilesTest : public ::testing::Test {
 protected:
  bwtest::TempDir dir;
  DevServer server{dir.path(), {"--large-file-size", std::to_string(kLarge)}};
  std::string url(const std::string& name) { return server.siteUrl() + "/files/" + name; }
};

TEST_F(FilesTest, HeadAndGetAgreeOnLengthAndValidators) {
  auto head = httpRequest("HEAD", url("castle-siege.zip"));
  auto get = httpRequest("GET", url("castle-siege.zip"));
  ASSERT_EQ(head.status, 200);
  ASSERT_EQ(get.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.headers["content-length"], std::to_string(get.body.size()));
  EXPECT_EQ(head.headers["etag"], get.headers["etag"]);
  EXPECT_EQ(head.headers["last-modified"], "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(head.headers["accept-ranges"], "bytes");
  EXPECT_EQ(bwtest::readText(server.filesDir() / "castle-siege.zip"), get.body);

  auto large = httpRequest("HEAD", url("large.bin"));
  EXPECT_EQ(large.headers["content-length"], std::to_string(kLarge));
}

TEST_F(FilesTest, ResumingWithRangeGivesTheExactBytes) {
  // First attempt breaks off after an odd number of bytes; the resume asks for the rest.
  server.setFault("large.bin", {{"closeAfter", 1000003}, {"count", 1}});
  auto first = httpRequest("GET", url("large.bin"));
  EXPECT_FALSE(first.complete);
  ASSERT_EQ(first.body.size(), 1000003u);
  auto etag = first.headers["etag"];
  auto rest = httpRequest("GET", url("large.bin"), "",
                          {"Range: bytes=" + std::to_string(first.body.size()) + "-", "If-Range: " + etag});
  ASSERT_EQ(rest.status, 206);
  EXPECT_EQ(rest.headers["content-range"],
            "bytes 1000003-" + std::to_string(kLarge - 1) + "/" + std::to_string(kLarge));
  EXPECT_TRUE(first.body + rest.body == bwtest::largeFileBytes(0, kLarge));
  EXPECT_EQ(server.log().back()["range"], "bytes=1000003-");
}

TEST_F(FilesTest, RangeForms) {
  const std::string whole = bwtest::readText(server.filesDir() / "minecraft-1.7.10.zip");
  const std::uint64_t n = whole.size();
  struct Case {
    std::string range;
    long status;
    std::string body;  // expected for 200/206
  };
  const std::vector<Case> cases = {
      {"bytes=0-9", 206, whole.substr(0, 10)},
      {"bytes=10-", 206, whole.substr(10)},
      {"bytes=-7", 206, whole.substr(n - 7)},
      {"bytes=5-999999999", 206, whole.substr(5)},    // end past the file: clamped
      {"bytes=-999999999", 206, whole},               // suffix longer than the file
      {"bytes=0-1,5-6", 200, whole},                  // several ranges: the whole file
      {"bytes=" + std::to_string(n) + "-", 416, ""},  // starts at the end
      {"bytes=9-3", 416, ""},                         // backwards
      {"bytes=99999999999999999999999-", 416, ""},    // absurd number
      {"bytes=abc", 416, ""},                         // not a range
      {"items=0-1", 416, ""},                         // unknown unit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = httpRequest("GET", url("minecraft-1.7.10.zip"), "", {"Range: " + c.range});
    EXPECT_EQ(r.status, c.status);
    if (c.status != 416) {
      EXPECT_TRUE(r.body == c.body);
    }
  }
  EXPECT_EQ(httpRequest("GET", url("minecraft-1.7.10.zip")).status, 200);  // still serving
}

TEST_F(FilesTest, IfRangeMismatchSendsTheWholeFile) {
  const std::string whole = bwtest::readText(server.filesDir() / "copperpipes-1.7.10.jar");
  auto etag = httpRequest("HEAD", url("copperpipes-1.7.10.jar")).headers["etag"];
  auto lastModified = httpRequest("HEAD", url("copperpipes-1.7.10.jar")).headers["last-modified"];
  const std::vector<std::pair<std::string, long>> cases = {{etag, 206},
                                                           {lastModified, 206},
                                                           {"\"stale-etag\"", 200},
                                                           {"W/" + etag, 200},
                                                           {"Tue, 02 Jan 2024 00:00:00 GMT", 200}};
  for (const auto& [ifRange, status] : cases) {
    SCOPED_TRACE(ifRange);
    auto r = httpRequest("GET", url("copperpipes-1.7.10.jar"), "", {"Range: bytes=4-", "If-Range: " + ifRange});
    EXPECT_EQ(r.status, status);
    EXPECT_TRUE(r.body == (status == 206 ? whole.substr(4) : whole));
  }
}

TEST(FilesRegenerated, AResumeNeverSplicesTwoContentsOfTheSameSize) {
  // Generated files all carry one fixed time; a regenerated file of the same size must
  // still get another validator, or If-Range would resume the new file onto the old bytes.
  bwtest::TempDir dir;
  DevServer server(dir.path());
  const auto file = server.filesDir() / "castle-siege.zip";
  const std::string url = server.siteUrl() + "/files/castle-siege.zip";
  const auto before = httpRequest("HEAD", url);
  std::string other = bwtest::readText(file);
  other[0] ^= 0x55;
  const auto fixedTime = std::filesystem::last_write_time(file);
  bwtest::writeText(dir.path() / "new.zip", other);
  std::filesystem::last_write_time(dir.path() / "new.zip", fixedTime);
  std::filesystem::rename(dir.path() / "new.zip", file);  // as a regeneration replaces it

  auto resumed = httpRequest("GET", url, "", {"Range: bytes=10-", "If-Range: " + before.headers.at("etag")});
  EXPECT_EQ(resumed.status, 200);
  EXPECT_TRUE(resumed.body == other);
  EXPECT_EQ(httpRequest("HEAD", url).headers["last-modified"], before.headers.at("last-modified"));
}

TEST_F(FilesTest, NamesOutsideTheFilesFolderAreRefused) {
  bwtest::writeText(dir.path() / "secret.txt", "secret");
  std::filesystem::create_symlink(dir.path() / "secret.txt", server.filesDir() / "link.zip");
  ASSERT_EQ(mkfifo((server.filesDir() / "pipe.zip").c_str(), 0600), 0);  // would block a plain open
  for (const std::string name : {"..%2Fsecret.txt", "%2E%2E/secret.txt", "..%2F..%2Fetc%2Fpasswd", "nosuch.zip",
                                 "%2Fetc%2Fpasswd", "link.zip", "pipe.zip"}) {
    SCOPED_TRACE(name);
    auto r = httpRequest("GET", url(name));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.find("secret"), std::string::npos);
  }
}

TEST_F(FilesTest, FaultKnobs) {
  const std::string name = "skyblock-survival.zip";
  const std::string whole = bwtest::readText(server.filesDir() / name);

  server.setFault(name, {{"status", 503}});
  EXPECT_EQ(httpRequest("GET", url(name)).status, 503);
  EXPECT_TRUE(server.log().back()["fault"].get<bool>());

  server.setFault(name, {{"closeAfter", 100}});
  auto cut = httpRequest("GET", url(name));
  EXPECT_FALSE(cut.complete);
  EXPECT_EQ(cut.body, whole.substr(0, 100));
  EXPECT_EQ(cut.headers["content-length"], std::to_string(whole.size()));  // promised more than it sent

  server.setFault(name, {{"ignoreRange", true}});
  auto ignored = httpRequest("GET", url(name), "", {"Range: bytes=10-"});
  EXPECT_EQ(ignored.status, 200);
  EXPECT_TRUE(ignored.body == whole);

  server.setFault(name, {{"delayMs", 300}});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(httpRequest("GET", url(name)).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));

  // 64 KiB at 128 KiB/s cannot arrive in less than about half a second.
  server.setFault("large.bin", {{"rateLimit", 128 * 1024}});
  t0 = std::chrono::steady_clock::now();
  auto slow = httpRequest("GET", url("large.bin"), "", {"Range: bytes=0-65535"});
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));
  EXPECT_TRUE(slow.body == bwtest::largeFileBytes(0, 65536));

  // A HEAD has no body to cut: it leaves a body fault for the GET that follows.
  server.setFault(name, {{"closeAfter", 100}, {"count", 1}});
  EXPECT_TRUE(httpRequest("HEAD", url(name)).complete);
  EXPECT_FALSE(httpRequest("GET", url(name)).complete);
  EXPECT_TRUE(httpRequest("GET", url(name)).complete);

  server.setFault(name, {{"status", 500}, {"count", 2}});
  EXPECT_EQ(httpRequest("GET", url(name)).status, 500);
  EXPECT_EQ(httpRequest("GET", url(name)).status, 500);
  EXPECT_EQ(httpRequest("GET", url(name)).status, 200);

  server.setFault(name, {{"status", 500}});
  server.setFault(name, nlohmann::json::object());  // empty: removed
  EXPECT_EQ(httpRequest("GET", url(name)).status, 200);

  // A misspelt or misplaced knob is an error, not a silent no-op.
  const std::vector<std::pair<std::string, nlohmann::json>> refused = {
      {name, {{"delay", 5}}},
      {name, {{"reply", "x"}}},                   // files have no text reply
      {"act=upload", {{"closeAfter", 5}}},        // interface answers are not files
      {"act=launchMissiles", {{"status", 500}}},  // no such action
      {"../secret.txt", {{"status", 500}}},
  };
  for (const auto& [key, fault] : refused) EXPECT_THROW(server.setFault(key, fault), std::runtime_error) << key;
}

// Faults and the log steer every test; nobody else on the network may reach them, even
// when the server is bound to all addresses.
TEST(ControlEndpoint, AnswersOnLoopbackOnly) {
  std::string address;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a && address.empty(); a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK)) continue;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      address = text;
    }
    freeifaddrs(list);
  }
  if (address.empty()) GTEST_SKIP() << "no address besides loopback";
  bwtest::TempDir dir;
  DevServer server(dir.path(), {"--host", "0.0.0.0"});
  const std::string outside = "http://" + address + server.siteUrl().substr(server.siteUrl().rfind(':'));
  EXPECT_EQ(httpRequest("GET", outside + "/list/game?ver=v2").status, 200);
  EXPECT_EQ(httpRequest("GET", outside + "/_log").status, 403);
  EXPECT_EQ(httpRequest("POST", outside + "/_control/fault", R"({"name":"large.bin","fault":{"status":500}})").status,
            403);
  EXPECT_EQ(httpRequest("HEAD", server.siteUrl() + "/files/large.bin").status, 200);  // no fault was set
  EXPECT_EQ(httpRequest("GET", server.siteUrl() + "/_log").status, 200);
}

TEST_F(FilesTest, JavaServerOffersTheRuntimeArchivesWithRanges) {
  for (const char* name : {"jre-7u60-linux-x64.tar.gz", "jre-7u60-linux-i586.tar.gz"}) {
    auto r = httpRequest("GET", server.javaUrl() + "/" + name);
    EXPECT_EQ(r.status, 200) << name;
    EXPECT_EQ(r.body.substr(0, 2), "\x1f\x8b");
    auto part = httpRequest("GET", server.javaUrl() + "/" + name, "", {"Range: bytes=2-"});
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == r.body.substr(2));
  }
  EXPECT_EQ(httpRequest("GET", server.javaUrl() + "/jre-7u60-windows-x64.exe").status, 404);
  EXPECT_EQ(server.log().back()["server"], "java");
}

}  // namespace
