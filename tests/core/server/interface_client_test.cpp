// The interface client against the real devserver, which checks field order and the
// trailing '&' itself and logs what arrived.
#include "core/server/interface_client.h"

#include <gtest/gtest.h>

#include "core/common/codec.h"
#include "core/server/server_replies.h"
#include "server_fixture.h"

using namespace bw;

using InterfaceClient = bwtest::ServerTest;

// Tests the interface client against the devserver fixture. Each test sends a request through
// sendDownLog, uploadPack, getServerReply or requestSharedPack, then either checks what the server
// logged via waitForRequests or first arms a one-shot fault with setFault to shape the reply.
// Values go out URL-escaped with a trailing '&', and failures show as the failed flag plus a fixed
// trace line.
TEST_F(InterfaceClient, SendsAnHttp10FormWithGbkValuesAndTheTrailingAmpersand) {
  ctx.tempUserName = "玩家 1";
  sendDownLog(ctx, "AB&C=D");
  auto got = waitForRequests("downLog", 1);
  ASSERT_EQ(got.size(), 1u);
  const auto& e = got[0];
  // The '&' and '=' inside the id are escaped to %26 and %3D so they cannot split the form into
  // extra fields. The space in the user name becomes '+', and its Chinese characters appear as
  // escaped GBK bytes.
  EXPECT_EQ(e["body"], "act=downLog&id=AB%26C%3DD&userName=%CD%E6%BC%D2+1&");
  EXPECT_EQ(e["fields"]["userName"], "玩家 1");
  EXPECT_EQ(e["fields"]["id"], "AB&C=D");
  EXPECT_EQ(e["trailingAmp"], true);
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["target"], "/interface.do?");
  EXPECT_EQ(e["httpVersion"], "HTTP/1.0");
  EXPECT_EQ(e["contentType"], "application/x-www-form-urlencoded");
  EXPECT_EQ(e["status"], 200);
}

TEST_F(InterfaceClient, UploadSendsThePackNameEncodedTwiceAndOnlyOkSucceeds) {
  UploadFields u{"open-1", "G1", "|M1|M2", "", "|S1", "PACK1", "我的 包!", 42, "open-1"};
  EXPECT_TRUE(uploadPack(ctx, u));
  auto got = waitForRequests("upload", 1);
  ASSERT_EQ(got.size(), 1u);
  std::string body = got[0]["body"];
  // First encoding: %CE%D2%B5%C4+%B0%FC! ; on the wire each '%' becomes %25, '+' %2B, '!' %21.
  EXPECT_NE(body.find("&viewName=%25CE%25D2%25B5%25C4%2B%25B0%25FC%21&"), std::string::npos) << body;
  EXPECT_EQ(got[0]["fields"]["viewName"], "我的 包!");  // the server decodes this field twice
  EXPECT_EQ(got[0]["fields"]["mapIds"], "");
  EXPECT_EQ(got[0]["fields"]["size"], "42");

  // Every reply other than "OK" counts as a failure here, including a lowercase form with a
  // trailing space, an empty body and "[]". With "count" set to 1, each fault shapes only the next
  // request.
  for (const char* reply : {"OK", "ok ", "", "[]"}) {
    server.setFault("act=upload", {{"reply", reply}, {"count", 1}});
    EXPECT_FALSE(uploadPack(ctx, u)) << '"' << reply << '"';
  }
}

TEST_F(InterfaceClient, NoDataAndFailuresBothGiveAnEmptyReply) {
  std::string endpoint = interfaceEndpoint(ctx.servers);
  FormFields ask{{"act", "downMasterInfo"}, {"incode", "NOSUCHCODE"}};  // the server answers "[]"
  ServerReply none = getServerReply(endpoint, ask);
  EXPECT_EQ(none.text, "");
  EXPECT_FALSE(none.failed);
  EXPECT_EQ(none.traceLine, "");

  // A literal "null" reply and an empty one both come back as empty text. The uppercase form below
  // passes through unchanged, so the match is case-sensitive.
  for (const char* reply : {"null", ""}) {
    server.setFault("act=downMasterInfo", {{"reply", reply}, {"count", 1}});
    EXPECT_EQ(getServerReply(endpoint, ask).text, "") << reply;
  }
  server.setFault("act=downMasterInfo", {{"reply", "NULL"}, {"count", 1}});  // only "null" as written
  EXPECT_EQ(getServerReply(endpoint, ask).text, "NULL");

  // A 500 status sets failed and gives the fixed trace line with empty text. That flag is how a
  // caller tells a failure from the no-data case above, where failed stays false.
  server.setFault("act=downMasterInfo", {{"status", 500}, {"count", 1}});
  ServerReply failed = getServerReply(endpoint, ask);
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.text, "");
  EXPECT_EQ(failed.traceLine, "获取服务器信息出错,异常!");

  // Nothing is expected to answer on port 1 of the loopback address, so this exercises the
  // unreachable path. The last argument bounds the attempt so the test stays short.
  ServerReply unreachable = getServerReply("http://127.0.0.1:1/interface.do?", ask, {2, 5});
  EXPECT_TRUE(unreachable.failed);
  EXPECT_EQ(unreachable.traceLine, "获取服务器信息出错,异常!");
}

TEST_F(InterfaceClient, AHangingServerEndsInTheFailureLineWithinTheBound) {
  // The server would answer after 5 s; the 1 s bound gives up first, so the request fails.
  server.setFault("act=downMasterInfo", {{"delayMs", 5000}, {"count", 1}});
  ServerReply r =
      getServerReply(interfaceEndpoint(ctx.servers), {{"act", "downMasterInfo"}, {"incode", "DEMO2024"}}, {2, 1});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.traceLine, "获取服务器信息出错,异常!");
}

TEST_F(InterfaceClient, SharedPacksFromTheServerAreReadOrRefused) {
  // requestSharedPack returns the raw reply text, and readSharedPack classifies it. Ok carries the
  // parsed pack, Rejected puts the JSON status and message in the trace line, and Unreadable
  // covers a reply that is not JSON.
  std::string demo = requestSharedPack(ctx, "DEMO2024");
  auto ok = readSharedPack(demo);
  ASSERT_EQ(ok.status, SharedPackRead::Status::Ok) << demo;
  EXPECT_EQ(ok.pack.viewName, "生存冒险整合包");
  EXPECT_EQ(ok.pack.createrName, "方块史蒂夫");
  EXPECT_EQ(ok.pack.mods.size(), 3u);
  EXPECT_EQ(ok.pack.maps.size(), 1u);
  EXPECT_TRUE(ok.pack.game.is_object());
  auto sent = waitForRequests("downMasterInfo", 1);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0]["body"], "act=downMasterInfo&incode=DEMO2024&");

  auto noMap = readSharedPack(requestSharedPack(ctx, "NOMAP001"));
  ASSERT_EQ(noMap.status, SharedPackRead::Status::Ok);
  EXPECT_TRUE(noMap.pack.maps.empty());
  EXPECT_EQ(noMap.pack.mods.size(), 1u);
  EXPECT_EQ(noMap.pack.gys.size(), 1u);

  auto busy = readSharedPack(requestSharedPack(ctx, "ERR00500"));
  EXPECT_EQ(busy.status, SharedPackRead::Status::Rejected);
  EXPECT_EQ(busy.traceLine, "JSON数据错误,status:500, message:服务器繁忙,请稍后再试");

  EXPECT_EQ(readSharedPack(requestSharedPack(ctx, "NOTJSON1")).status, SharedPackRead::Status::Unreadable);
  // An unknown code gets "[]" from the server, which the client turns into empty text.
  EXPECT_EQ(requestSharedPack(ctx, "NOSUCHCODE"), "");
}
