/*
 * Tests the two readers of server replies: readUpdateInfo for the update offer and readSharedPack
 * for a shared pack. readUpdateInfo gives a usable flag, the offer's fields as text and the trace
 * lines it wrote. readSharedPack sorts each reply into Ok, Rejected or Unreadable, with the pack
 * read so far and one trace line. Both are fed literal JSON, so no server is involved. The readers
 * are expected to report bad input through these results rather than stop the program.
 */
#include "core/server/server_replies.h"

#include <gtest/gtest.h>

using namespace bw;

namespace {
// Expected trace lines; hasLine compares them as prefixes, so a trace line may carry more text
// after them.
const char kNoTarget[] = "JSON不能正常解析...跳过此次检查";
const char kBadInfo[] = "升级信息错误,下次启动时再检查";
const char kReadFailed[] = "解析升级JSON失败...";

// rfind(prefix, 0) only looks for a match starting at position 0, so it returns 0 only when the
// line begins with the prefix; "abc" with "ab" gives 0, "cab" with "ab" gives npos.
bool hasLine(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}
}  // namespace

// pushMan is sent as the number 800 and must still come back as the text "800".
TEST(UpdateInfoReader, ReadsEveryValueAsText) {
  auto r =
      readUpdateInfo(R"({"pushMan":800,"version":"002.000.723.000","targetUrl":"http://h/install","feature":"新"})");
  ASSERT_TRUE(r.usable);
  EXPECT_EQ(r.info.pushMan, "800");
  EXPECT_EQ(r.info.version, "002.000.723.000");
  EXPECT_EQ(r.info.targetUrl, "http://h/install");
  EXPECT_EQ(r.info.feature, "新");
  EXPECT_TRUE(r.traceLines.empty());
  // Values are not percent-decoded.
  EXPECT_EQ(readUpdateInfo(R"({"pushMan":"800","targetUrl":"u","feature":"a%20b"})").info.feature, "a%20b");
}

// Each case lists its trace lines in the order written; "null" is matched in any letter case, and
// a missing or empty targetUrl counts as unusable.
TEST(UpdateInfoReader, UnusableRepliesEndWithTheirTraceLines) {
  struct Case {
    const char* reply;
    std::vector<const char*> lines;
  } cases[] = {
      {"", {kBadInfo}},
      {"null", {kBadInfo}},
      {"NuLl", {kBadInfo}},
      {"not json at all", {kNoTarget}},
      {"[1,2]", {kNoTarget}},
      {"\"text\"", {kNoTarget}},
      {R"({"pushMan":"800","version":"002.000.723.000"})", {kNoTarget}},
      {R"({"pushMan":"800","targetUrl":""})", {kNoTarget}},
      // A value with no text stops the reading; the later keys stay empty.
      {R"({"pushMan":{"a":1},"version":"9","targetUrl":"http://h/x"})", {kReadFailed, kNoTarget}},
  };
  for (const auto& c : cases) {
    auto r = readUpdateInfo(c.reply);
    EXPECT_FALSE(r.usable) << c.reply;
    ASSERT_EQ(r.traceLines.size(), c.lines.size()) << c.reply;
    // Each trace line is wrapped in a one-element list so that line i is checked against expected
    // line i, which checks order as well as presence.
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_TRUE(hasLine({r.traceLines[i]}, c.lines[i])) << c.reply;
  }
  // Keys read before the failing one are kept.
  auto r = readUpdateInfo(R"({"pushMan":"801","version":[1],"targetUrl":"http://h/x"})");
  EXPECT_EQ(r.info.pushMan, "801");
  EXPECT_TRUE(r.info.version.empty());
}

namespace {
// The defaults (code 0, status 200) make an accepted reply; data is pasted in unquoted, so it must
// itself be JSON.
std::string packReply(const std::string& data, int code = 0, int status = 200, const std::string& message = "ok") {
  return R"({"code":)" + std::to_string(code) + R"(,"status":)" + std::to_string(status) + R"(,"message":")" + message +
         R"(","data":)" + data + "}";
}
}  // namespace

TEST(SharedPackReader, ReadsThePackAndDecodesItsNames) {
  // "我的包 1" and "小明" percent-encoded as GBK bytes, as the server sends them.
  std::string data = R"({"createrId":"U1","createrName":"%D0%A1%C3%F7","viewName":"%CE%D2%B5%C4%B0%FC+1",
      "fileUrl":"http://h/servers.dat","game":{"resId":"G"},"mod":[{"resId":"M1"},{"resId":"M2"}],
      "gy":[{"resId":"S1"}],"gameId":"G","id":7})";
  auto r = readSharedPack(packReply(data));
  ASSERT_EQ(r.status, SharedPackRead::Status::Ok) << r.traceLine;
  EXPECT_EQ(r.pack.createrId, "U1");
  EXPECT_EQ(r.pack.createrName, "小明");
  EXPECT_EQ(r.pack.viewName, "我的包 1");
  EXPECT_EQ(r.pack.fileUrl, "http://h/servers.dat");
  EXPECT_EQ(r.pack.game["resId"], "G");
  EXPECT_EQ(r.pack.mods.size(), 2u);
  EXPECT_EQ(r.pack.gys.size(), 1u);
  EXPECT_TRUE(r.pack.maps.empty());  // no "map" array: no maps, the others still read
  EXPECT_TRUE(r.traceLine.empty());
}

// A reply is rejected when status is not 200 or code is not 0, as both calls show; the message is
// percent-decoded before it goes into the trace line.
TEST(SharedPackReader, RejectsServerErrorsWithStatusAndDecodedMessage) {
  auto r = readSharedPack(packReply("{}", 0, 500, "%CC%E1%C8%A1%C2%EB%B4%ED%CE%F3"));  // "提取码错误"
  EXPECT_EQ(r.status, SharedPackRead::Status::Rejected);
  EXPECT_EQ(r.traceLine, "JSON数据错误,status:500, message:提取码错误");
  EXPECT_EQ(readSharedPack(packReply("{}", 1, 200)).status, SharedPackRead::Status::Rejected);
  // Numbers sent as texts still read as numbers.
  EXPECT_EQ(readSharedPack(R"({"code":"0","status":"200","data":{}})").status, SharedPackRead::Status::Ok);
}

// Malformed JSON, values of the wrong type and bad percent escapes all end in the same status and
// trace line.
TEST(SharedPackReader, BadRepliesAreUnreadableNotFatal) {
  const char* cases[] = {
      "not json",
      "[]",
      R"({"code":0,"status":200,"message":"100%","data":{}})",    // escape cut short
      R"({"code":0,"status":200,"data":{"viewName":"%G1"}})",     // not hexadecimal
      R"({"code":{"x":1},"status":200})",                         // code of the wrong type
      R"({"code":0,"status":200,"data":{"mod":{"resId":"M"}}})",  // array expected
      R"({"code":0,"status":200,"data":"nothing"})",
  };
  for (const char* reply : cases) {
    auto r = readSharedPack(reply);
    EXPECT_EQ(r.status, SharedPackRead::Status::Unreadable) << reply;
    EXPECT_EQ(r.traceLine, "解析JSON出错.") << reply;
  }
  // What was read before the failure is kept for the caller.
  auto r = readSharedPack(R"({"code":0,"status":200,"data":{"createrId":"U9","viewName":"%zz"}})");
  EXPECT_EQ(r.pack.createrId, "U9");
}
