// The interface server over real HTTP: bodies exactly as the program sends them, every
// action, every seeded extraction code, and uploads that survive a restart.
#include <gtest/gtest.h>

#include "core/common/codec.h"
#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace {

using bwtest::DevServer;
using bwtest::httpRequest;
using nlohmann::json;

// Each test starts a server on its own empty root; `dir` is declared before `server`, so the
// server is built on an existing directory and stopped before it is removed.
class InterfaceTest : public ::testing::Test {
 protected:
  bwtest::TempDir dir;
  DevServer server{dir.path()};

  // Posts a form body exactly as given, without adding or reordering anything, to the interface
  // URL ending in '?'.
  bwtest::HttpReply post(const std::string& body) {
    return httpRequest("POST", server.siteUrl() + "/interface.do?", body,
                       {"Content-Type: application/x-www-form-urlencoded"}, true);
  }
  // Returns the newest log entry, or an empty object when nothing has been logged yet.
  json lastEntry() {
    json log = server.log();
    return log.empty() ? json::object() : log.back();
  }
};

// value_or gives "<bad escape>" for an undecodable field, so a comparison fails with readable text
// instead of an exception.
std::string decoded(const json& j) { return bw::percentDecodeGbk(j.get<std::string>()).value_or("<bad escape>"); }

TEST_F(InterfaceTest, ActionsAnswerAndLogDecodedFieldsInOrder) {
  struct Case {
    std::string body, reply;
    std::vector<std::string> order;
  };
  // Each body ends with '&' and lists its fields in a fixed order, which the log must reproduce as
  // fieldOrder along with trailingAmp.
  const std::vector<Case> cases = {
      {"act=softUpdate&version=v2&pushMan=800&", "[]", {"act", "version", "pushMan"}},
      {"act=down&resId=F40D01CD91DB5CAB6B1CD7991BEC9EF4&", "ok", {"act", "resId"}},
      {"act=masterInfo&masterId=ABC&allSize=12&saveSize=%2D3&modCount=2&mapCount=0&gyCount=1&",
       "ok",
       {"act", "masterId", "allSize", "saveSize", "modCount", "mapCount", "gyCount"}},
      {"act=downLog&id=&userName=" + bw::formEncodeValue("玩家 一号") + "&", "ok", {"act", "id", "userName"}},
      {"act=downMasterInfo&incode=NOSUCHCODE&", "[]", {"act", "incode"}},
  };
  // Each case adds one log entry, so the downLog case (the fourth) is entry 3 in the check below
  // the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = post(c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.reply);
    json e = lastEntry();
    // The raw body is logged byte for byte, alongside the decoded fields.
    EXPECT_EQ(e["body"], c.body);
    EXPECT_EQ(e["httpVersion"], "HTTP/1.0");
    EXPECT_EQ(e["fieldOrder"].get<std::vector<std::string>>(), c.order);
    EXPECT_TRUE(e["trailingAmp"].get<bool>());
  }
  // GBK form decoding reaches the log as UTF-8.
  EXPECT_EQ(server.log()[3]["fields"]["userName"], "玩家 一号");
}

TEST_F(InterfaceTest, BadBodiesGetACleanErrorAndTheServerGoesOn) {
  // Each pair is a body and a piece of the reason text that must appear in both the reply and the
  // log entry.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"act=down&resId=A", "followed by '&'"},              // no trailing '&'
      {"act=down&resId=%zz&", "malformed percent escape"},  // bad escape
      {"act=down&resId=%4&", "malformed percent escape"},   // short escape
      {"act=launchMissiles&", "unknown action"},            //
      {"resId=A&act=down&", "must start with act="},        //
      {"act=masterInfo&masterId=A&saveSize=1&allSize=1&modCount=0&mapCount=0&gyCount=0&", "in this order"},
      {"act=masterInfo&masterId=A&allSize=x&saveSize=1&modCount=0&mapCount=0&gyCount=0&", "not a decimal"},
      {"act=down&resId&", "without '='"},  //
      {"", "must start with act="},        //
      {"act=down&&resId=A&", "empty field"},
      {"act=upload&openId=u&gameId=g&modIds=A&mapIds=&gyIds=&masterId=m&viewName=x&size=1&createrId=u&", "'|'"},
      // Values the program's encoder never writes: a raw '-', "%20" for a blank, lower-case
      // hex, UTF-8 instead of GBK, a pack name encoded only once.
      {"act=down&resId=A-B&", "not form-encoded"},
      {"act=downLog&id=&userName=a%20b&", "not form-encoded"},
      {"act=downLog&id=&userName=%c4%e3&", "not form-encoded"},
      {"act=downLog&id=&userName=%E4%BD%A0&", "not GBK"},
      {"act=upload&openId=u&gameId=&modIds=&mapIds=&gyIds=&masterId=m&viewName=" + bw::formEncodeValue("我的 包") +
           "&size=0&createrId=u&",
       "viewName is not encoded twice"},
  };
  // Every rejection is a 400 with the same reason in the reply and in the log's error field.
  for (const auto& [body, why] : cases) {
    SCOPED_TRACE(body);
    auto r = post(body);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find(why), std::string::npos) << r.body;
    EXPECT_NE(lastEntry()["error"].get<std::string>().find(why), std::string::npos);
  }
  // A valid post after all the rejections still gets "ok", so no bad body left the server broken.
  EXPECT_EQ(post("act=down&resId=A&").body, "ok");

  // The body is only read as the form the program declares it to be ("Content-Type:" makes
  // libcurl send no type at all).
  for (const char* header : {"Content-Type:", "Content-Type: text/plain"}) {
    // The last argument is the same true flag the fixture's post passes; only the Content-Type
    // header differs.
    auto r = httpRequest("POST", server.siteUrl() + "/interface.do?", "act=down&resId=A&", {header}, true);
    EXPECT_EQ(r.status, 400) << header;
    EXPECT_NE(r.body.find("Content-Type"), std::string::npos) << r.body;
  }
}

// The reply text is set by the test and converted to GBK on the way out.
TEST_F(InterfaceTest, SoftUpdateReplyCanBeSetAndChanged) {
  // Replies travel in GBK, as the real servers send them.
  const std::string offer =
      R"({"pushMan":"800","version":"001.000.012.003","targetUrl":"http://127.0.0.1/x.exe","feature":"更快"})";
  server.setSoftUpdateReply(offer);
  EXPECT_EQ(post("act=softUpdate&version=v2&pushMan=800&").body, bw::utf8ToGbk(offer));
  // The reply is sent the same way twice, so setting it is not a one-time override.
  EXPECT_EQ(post("act=softUpdate&version=v2&pushMan=800&").body, bw::utf8ToGbk(offer));
  server.setSoftUpdateReply("null");
  // "null" is plain ASCII, so its GBK form is the same bytes.
  EXPECT_EQ(post("act=softUpdate&version=v2&pushMan=800&").body, "null");
}

TEST_F(InterfaceTest, SeededCodesAnswerTheirSharedPacks) {
  // Every lookup goes through downMasterInfo with the code as incode.
  auto get = [&](const std::string& code) { return post("act=downMasterInfo&incode=" + code + "&").body; };

  json demo = json::parse(get("DEMO2024"));
  EXPECT_EQ(demo["code"], 0);
  EXPECT_EQ(demo["status"], 200);
  EXPECT_EQ(decoded(demo["data"]["viewName"]), "生存冒险整合包");
  EXPECT_EQ(decoded(demo["data"]["createrName"]), "方块史蒂夫");
  // This pack has no list file; its fileUrl is an empty string.
  EXPECT_EQ(demo["data"]["fileUrl"], "");
  EXPECT_EQ(demo["data"]["game"]["type"], 1);
  EXPECT_EQ(demo["data"]["mod"].size(), 3u);
  EXPECT_EQ(demo["data"]["gy"].size(), 1u);
  EXPECT_EQ(demo["data"]["map"].size(), 1u);
  bool fixed = false;
  // Only the one mod with a known resId has its URL checked against the exact file name under
  // /files/.
  for (const auto& m : demo["data"]["mod"]) {
    if (m["resId"] == "D75CA1F70D6A7C14BCF5BAE869D06887") {
      fixed = true;
      EXPECT_EQ(decoded(m["url"]),
                server.siteUrl() + "/files/brickyard1.7.10Industrial-Craft-2-Mod-Experimentalmod.jar");
    }
  }
  EXPECT_TRUE(fixed);
  // Every resource a pack names is downloadable.
  for (const char* key : {"mod", "gy", "map"})
    for (const auto& r : demo["data"][key]) EXPECT_EQ(httpRequest("HEAD", decoded(r["url"])).status, 200) << r.dump();

  json srv = json::parse(get("SRVLIST1"));
  EXPECT_EQ(decoded(srv["data"]["viewName"]), "Steve's 服务器整合包");
  // fileUrl is used without percent decoding, unlike the url fields of resources.
  auto list = httpRequest("GET", srv["data"]["fileUrl"].get<std::string>());
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("servers"), std::string::npos);

  json empty = json::parse(get("EMPTY001"));
  EXPECT_EQ(empty["code"], 0);
  // An empty pack leaves out the game, mod, gy and map keys entirely instead of sending them
  // empty.
  EXPECT_FALSE(empty["data"].contains("game"));
  for (const char* key : {"mod", "gy", "map"}) EXPECT_FALSE(empty["data"].contains(key));

  json err = json::parse(get("ERR00500"));
  // The error pack still has code 0; the failure shows only in status 500 and the message.
  EXPECT_EQ(err["code"], 0);
  EXPECT_EQ(err["status"], 500);
  EXPECT_EQ(decoded(err["message"]), "服务器繁忙,请稍后再试");

  json nomap = json::parse(get("NOMAP001"));
  EXPECT_FALSE(nomap["data"].contains("map"));
  EXPECT_EQ(nomap["data"]["mod"].size(), 1u);
  EXPECT_EQ(nomap["data"]["gy"].size(), 1u);

  // Parsing without exceptions yields a discarded value, which shows the reply is deliberately not
  // JSON.
  EXPECT_TRUE(json::parse(get("NOTJSON1"), nullptr, false).is_discarded());
  // An unknown code gets the same "[]" reply as NOSUCHCODE in the first test.
  EXPECT_EQ(get("UNKNOWN9"), "[]");
}

TEST_F(InterfaceTest, UploadIsStoredUnderANewCodeAndImportableAfterARestart) {
  const std::string demoGame = "F40D01CD91DB5CAB6B1CD7991BEC9EF4";  // 1.7.10
  json demo = json::parse(post("act=downMasterInfo&incode=DEMO2024&").body);
  ASSERT_EQ(demo["data"]["gameId"], demoGame);
  const std::string mod = demo["data"]["mod"][0]["resId"];
  const std::string map = demo["data"]["map"][0]["resId"];
  // The program encodes the pack name once itself and the form layer encodes it again.
  const std::string name = "我的 Steve's 整合包";
  // Encoding twice turns each '%' from the first pass into "%25", which the check below looks for.
  const std::string viewName = bw::formEncodeBytes(bw::preEncodeViewName(name));
  ASSERT_NE(viewName.find("%25"), std::string::npos);
  const std::string body = "act=upload&openId=qqUSER1&gameId=" + demoGame + "&modIds=%7C" + mod + "&mapIds=%7C" + map +
                           "&gyIds=&masterId=0123456789ABCDEF0123456789ABCDEF&viewName=" + viewName +
                           "&size=5&createrId=qqUSER1&";
  auto r = post(body);
  ASSERT_EQ(r.body, "ok");
  json e = lastEntry();
  // The log shows the fully decoded name, so the server undoes both encoding layers.
  EXPECT_EQ(e["fields"]["viewName"], name);
  EXPECT_EQ(e["fields"]["modIds"], "|" + mod);
  // The new code is read from the log; the reply itself is only "ok".
  const std::string code = e["uploadCode"];
  ASSERT_EQ(code.size(), 8u);

  // The pack must still be found after the restart, so it has to be stored outside the process.
  server.restart();

  json pack = json::parse(post("act=downMasterInfo&incode=" + code + "&").body);
  EXPECT_EQ(pack["code"], 0);
  EXPECT_EQ(pack["status"], 200);
  EXPECT_EQ(decoded(pack["data"]["viewName"]), name);
  EXPECT_EQ(pack["data"]["createrId"], "qqUSER1");
  EXPECT_EQ(pack["data"]["game"]["resId"], demoGame);
  ASSERT_EQ(pack["data"]["mod"].size(), 1u);
  EXPECT_EQ(pack["data"]["mod"][0]["resId"], mod);
  EXPECT_EQ(pack["data"]["map"][0]["resId"], map);
  // gyIds was sent empty, so the stored pack has an empty gy list.
  EXPECT_TRUE(pack["data"]["gy"].empty());

  auto cloud = httpRequest("GET", server.siteUrl() + "/cloud/qqUSER1?t=20261211120000");
  EXPECT_NE(cloud.body.find(code), std::string::npos);
  EXPECT_NE(cloud.body.find("bwpk://share=" + code), std::string::npos);
  // The apostrophe is escaped on the cloud page, as on the works page.
  EXPECT_NE(cloud.body.find("我的 Steve&#39;s 整合包"), std::string::npos);
  // The cloud page only lists packs uploaded under that user's id.
  EXPECT_EQ(httpRequest("GET", server.siteUrl() + "/cloud/someoneElse").body.find(code), std::string::npos);
}

TEST_F(InterfaceTest, AnUnreadableUploadsFileIsKeptNotOverwritten) {
  // A truncated file stands in for an interrupted write.
  bwtest::writeText(dir.path() / "uploads.json", "{half written");
  server.restart();
  EXPECT_EQ(post("act=upload&openId=u&gameId=&modIds=&mapIds=&gyIds=&masterId=m&viewName=x&size=0&createrId=u&").body,
            "ok");
  // The unreadable content is moved aside unchanged, and a valid JSON array replaces it.
  EXPECT_EQ(bwtest::readText(dir.path() / "uploads.json.unreadable"), "{half written");
  EXPECT_TRUE(json::parse(bwtest::readText(dir.path() / "uploads.json")).is_array());
}

TEST_F(InterfaceTest, ActionFaultsOverrideTheReply) {
  // A reply fault replaces the text of this action's answer and, like other replies, is sent in
  // GBK; count 1 limits it to one request.
  server.setFault("act=upload", {{"reply", "OK 已收到"}, {"count", 1}});
  const std::string body =
      "act=upload&openId=u&gameId=&modIds=&mapIds=&gyIds=&masterId=m&viewName=x&size=0&createrId=u&";
  EXPECT_EQ(post(body).body, bw::utf8ToGbk("OK 已收到"));
  EXPECT_EQ(post(body).body, "ok");  // count 1: used up
  // Without a count, the status fault stays until clearFaults removes it.
  server.setFault("act=downMasterInfo", {{"status", 503}});
  EXPECT_EQ(post("act=downMasterInfo&incode=DEMO2024&").status, 503);
  server.clearFaults();
  EXPECT_EQ(post("act=downMasterInfo&incode=DEMO2024&").status, 200);
}

}  // namespace
