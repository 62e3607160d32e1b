/*
 * Tests sharing and importing packs without a server. Replies are built as JSON strings, and the
 * worker tests inject a function that receives the code and returns the reply text. record() and
 * sharedPack() build one resource record and a full pack: a game, two mods with a plain string
 * between them, a shader and a world. Recording views log each UI call as text, giving an exact
 * ordered list to compare. The fixture's AppContext sits over a temporary folder, and its
 * interface URL is port 1 on the loopback address, where the upload tests expect no answer.
 */
#include "core/assembly/share_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/temp_dir.h"

using namespace bw;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Builds one resource record with the fields the import reader takes. The url is built from the
// id. The type is numeric, and importListRows shows 1 as game, 2 as mod, 6 as shader and 7 as map.
json record(const std::string& id, int type, const std::string& name) {
  return {{"name", name},         {"resId", id},  {"runexe", ""},
          {"shortDres", "short"}, {"size", "3"},  {"url", "http://127.0.0.1:1/files/" + id + ".zip"},
          {"version", "1.0"},     {"type", type}, {"zip", 0}};
}

// Wraps data in the server envelope. Code 0 with status 200 is the combination that
// ReplyReadingRules accepts, and either value can be changed to build a rejected reply.
std::string reply(json data, int code = 0, int status = 200) {
  return json{{"code", code}, {"status", status}, {"message", "ok"}, {"data", std::move(data)}}.dump();
}

// readImportReply counts six entries for this pack, but ParseImportReply selects only the five
// real records, so the string in the mod array is dropped when the selection is built. viewName
// and createrName are form-encoded, and the reader decodes them.
json sharedPack() {
  return {{"createrId", "U-7"},
          {"createrName", "%D5%C5%C8%FD"},  // 张三 in GBK
          {"viewName", "My+Pack"},
          {"fileUrl", "http://127.0.0.1:1/files/servers.dat"},
          {"game", record("G1", 1, "Game")},
          {"mod", json::array({record("M1", 2, "Mod one"), "not a record", record("M2", 2, "Mod two")})},
          {"gy", json::array({record("S1", 6, "Shader")})},
          {"map", json::array({record("W1", 7, "World")})}};
}

struct ImportFixture {
  bwtest::TempDir tmp;
  AppContext ctx;
  ImportFixture() {
    ctx.dataDir = tmp / "data";
    ctx.packsRoot = tmp / "Blockwright";
    ctx.resourcesDir = ctx.packsRoot / "Resources";
    fs::create_directories(ctx.resourcesDir);
    ctx.servers.interfaceUrl = "http://127.0.0.1:1";
  }
  // Reads the selection under listsMutex, the same lock the code under test takes around the
  // shared lists.
  std::vector<std::string> selectedIds() {
    std::vector<std::string> ids;
    MutexLock lock(ctx.listsMutex);
    for (const auto& r : ctx.selectedResources) ids.push_back(r->resID);
    return ids;
  }
};

class RecordingUploadView : public UploadView {
 public:
  std::vector<UploadPanel> panels;
  std::vector<std::string> calls;
  void showUploadPanel(UploadPanel p) override { panels.push_back(p); }
  void clearPackListFocus() override { calls.push_back("unfocus"); }
  void navigateCloud(const std::string& url) override { calls.push_back("cloud " + url); }
  void img_LoginClick() override { calls.push_back("login"); }
};

// One object is both the import dialog and the receiver of the worker's result, so dialog calls
// and result texts land in one ordered list.
class RecordingImportView : public ImportView, public ImportReceiver {
 public:
  std::vector<std::string> calls;
  void enableOk() override { calls.push_back("enableOk"); }
  void openImportList(const std::string& pack, const std::string& creator) override {
    calls.push_back("list " + pack + " by " + creator);
  }
  void closeDialog() override { calls.push_back("close"); }
  void onImportResult(bool ok, const std::string& text) override {
    calls.push_back(std::string(ok ? "ok " : "fail ") + text);
  }
};

}  // namespace

// knownResources gives sizes by id: G 100, M 5 and S 2, while W and X have no entry.
// CollectResourceIds puts each enabled id, prefixed with '|', into the list for its type; the game
// and the unknown type 9 go into none of the lists. Once every resStatus is 0 all three lists are
// empty, yet PackSizeMB still adds 100 + 5 + 2 = 107.
TEST(Share, IdsOfEnabledResourcesBySizeOfAll) {
  ImportFixture f;
  for (auto [id, mb] : {std::pair{"G", 100}, {"M", 5}, {"S", 2}}) {
    auto r = std::make_shared<TResInfo>();
    r->resID = id;
    r->resSize = mb;
    MutexLock lock(f.ctx.listsMutex);
    f.ctx.knownResources.push_back(r);
  }
  TResArray all = {{"G", kResGame, 1}, {"M", kResMod, 1}, {"S", kResShader, 1}, {"W", kResMap, 1}, {"X", 9, 1}};
  auto ids = CollectResourceIds(all);
  EXPECT_EQ(ids.modIds, "|M");
  EXPECT_EQ(ids.gyIds, "|S");
  EXPECT_EQ(ids.mapIds, "|W");
  for (auto& r : all) r.resStatus = 0;
  ids = CollectResourceIds(all);
  EXPECT_EQ(ids.modIds + ids.gyIds + ids.mapIds, "");
  EXPECT_EQ(PackSizeMB(f.ctx, all), 107);  // disabled ones count, unknown ones do not
}

// Covers three ways an upload stops. Without a login, a yes answer calls img_LoginClick and
// returns to pl_createNew. A null row shows a warning. A pack whose upload gets no answer asks
// whether to retry.
TEST(Share, NotLoggedInNoPackOrNoGoodReplyNeverReachesComplete) {
  ImportFixture f;
  ScriptedPrompt prompt;
  RecordingUploadView view;
  TMCCListData row;
  row.imID = "P";
  row.imName = "Pack";

  prompt.answer(true);
  UploadPack(f.ctx, view, prompt, &row);
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"你还没有登录,是否马上登录"});
  EXPECT_EQ(view.calls, std::vector<std::string>{"login"});
  EXPECT_EQ(view.panels, std::vector<UploadPanel>{UploadPanel::pl_createNew});

  f.ctx.userInfo.logged = true;
  f.ctx.userInfo.userID = "U-1";
  prompt.clear();
  view.panels.clear();
  // A null pointer means no pack row is selected; only the warning is shown, with no question
  // asked.
  UploadPack(f.ctx, view, prompt, nullptr);
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].text, "生成上传清单出错,请重试");
  EXPECT_EQ(prompt.shown()[0].kind, PromptKind::Warning);

  // No server answers: the retry question; yes goes back to pl_up_begin, no to pl_createNew.
  for (bool retry : {true, false}) {
    prompt.clear();
    view.panels.clear();
    prompt.answer(retry);
    UploadPack(f.ctx, view, prompt, &row);
    EXPECT_EQ(prompt.texts(), std::vector<std::string>{"上传失败,重试请按确定"});
    EXPECT_EQ(view.panels, std::vector<UploadPanel>{retry ? UploadPanel::pl_up_begin : UploadPanel::pl_createNew});
  }
}

// The cases show these rules: a nonzero code, a status other than 200, or a missing status rejects
// the reply. Code and status given as text are still accepted. Text that is not JSON, or a pack
// with no game and no arrays, is accepted but yields no records.
TEST(Import, ReplyReadingRules) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
    std::size_t records;
  } cases[] = {
      {"server error code", reply(sharedPack(), 1), false, 0},
      {"status not 200", reply(sharedPack(), 0, 500), false, 0},
      {"status as text", json{{"code", "0"}, {"status", "200"}, {"data", sharedPack()}}.dump(), true, 6},
      {"no status", json{{"code", 0}, {"data", sharedPack()}}.dump(), false, 0},
      {"not JSON", "<html>oops</html>", true, 0},
      {"no game and no arrays", reply(json{{"viewName", "Empty"}}), true, 0},
      {"full pack", reply(sharedPack()), true, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = readImportReply(c.text);
    EXPECT_EQ(r.accepted, c.accepted);
    EXPECT_EQ(r.records.size(), c.records);
  }
  // The creator name is decoded from percent-encoded GBK bytes, and the '+' in the pack name
  // becomes a space.
  auto r = readImportReply(reply(sharedPack()));
  EXPECT_EQ(r.creatorName, "张三");
  EXPECT_EQ(r.packName, "My Pack");
  EXPECT_EQ(r.creatorId, "U-7");
  EXPECT_EQ(r.fileUrl, "http://127.0.0.1:1/files/servers.dat");
}

// The existing selection entry and pack id show that parsing clears both. The selection becomes
// the five record ids in game, mod, shader, map order, each also added to downloadList and
// importedItems. A new 32-character pack id replaces OLD.
TEST(Import, ParsedPackReplacesTheSelection) {
  ImportFixture f;
  {
    MutexLock lock(f.ctx.listsMutex);
    f.ctx.selectedResources.push_back(std::make_shared<TResInfo>());
  }
  f.ctx.currentPackId = "OLD";
  ASSERT_TRUE(ParseImportReply(f.ctx, reply(sharedPack())));
  EXPECT_EQ(f.selectedIds(), (std::vector<std::string>{"G1", "M1", "M2", "S1", "W1"}));
  {
    MutexLock lock(f.ctx.listsMutex);
    EXPECT_EQ(f.ctx.downloadList.size(), 5u);
    EXPECT_EQ(f.ctx.importedItems.size(), 5u);
  }
  EXPECT_NE(f.ctx.currentPackId, "OLD");
  EXPECT_EQ(f.ctx.currentPackId.size(), 32u);
  EXPECT_EQ(f.ctx.importCreatorId, "U-7");
  EXPECT_EQ(f.ctx.serverFileUrl, "http://127.0.0.1:1/files/servers.dat");

  // A second import replaces the first.
  json other = {{"game", record("G2", 1, "Other game")}};
  // A pack holding only a game rebuilds every list with that single entry.
  ASSERT_TRUE(ParseImportReply(f.ctx, reply(other)));
  EXPECT_EQ(f.selectedIds(), std::vector<std::string>{"G2"});
  MutexLock lock(f.ctx.listsMutex);
  EXPECT_EQ(f.ctx.importedItems.size(), 1u);
}

// Each case gets a fresh fixture and event loop, and the injected function records the code it was
// asked for. An empty reply and "[]" both read as an unknown code. A nonzero server code gives the
// parse-failure text. A pack with mods but no game still fails.
TEST(Import, WorkerResultTextsAndListsChangedOnlyOnTheUiThread) {
  struct Case {
    std::string code, reply, expected;
  } cases[] = {
      {"", "", "fail 分享码不能为空"},
      {"C1", "", "fail 没有找到提取码为 C1 的整合包,请检查提取码是否正确"},
      {"C1", "[]", "fail 没有找到提取码为 C1 的整合包,请检查提取码是否正确"},
      {"C1", reply(sharedPack(), 3), "fail 解析返回数据失败,请检查提取码是否正确"},
      // Every reply that cannot be used says so; none ends in silence.
      {"C1", "<html>oops</html>", "fail 服务器的回复无法读取,请稍后重试"},
      {"C1", reply(json{{"viewName", "Empty"}}), "fail 这个整合包是空的,没有可以导入的资源"},
      {"C1", reply(json{{"viewName", "No game"}, {"mod", json::array({record("M1", 2, "Mod")})}}),
       "fail 这个整合包没有游戏,无法导入"},
      {"C1", reply(sharedPack()), "ok 张三|My Pack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code + " " + c.reply);
    ImportFixture f;
    EventLoopDispatcher ui;
    RecordingImportView view;
    std::string asked;
    TImportGameThd worker(f.ctx, ui, view, c.code, [&](const std::string& code) {
      asked = code;
      return c.reply;
    });
    // Until this (UI) thread takes the delivery the lists are untouched.
    while (ui.processPending(std::chrono::milliseconds(20)) == 0) EXPECT_TRUE(f.selectedIds().empty());
    worker.wait();
    EXPECT_EQ(view.calls, std::vector<std::string>{c.expected});
    EXPECT_EQ(asked, c.code);
  }
}

// After a normal result the worker reaches done() in state Reported with exactly one view call. In
// the second part, the fetch waits on a promise that is fulfilled only after ui.close(), so the
// result reaches a dispatcher that is already closed.
TEST(Import, AnImportReportsOnceAndNotAtAllWhenTheProgramClosesDuringTheRequest) {
  ImportFixture f;
  {
    EventLoopDispatcher ui;
    RecordingImportView view;
    TImportGameThd worker(f.ctx, ui, view, "C1", [](const std::string&) { return std::string("[]"); });
    while (!worker.done()) ui.processPending(std::chrono::milliseconds(20));
    EXPECT_EQ(worker.state(), TImportGameThd::State::Reported);
    EXPECT_EQ(view.calls.size(), 1u);
  }
  EventLoopDispatcher ui;
  RecordingImportView view;
  std::promise<void> closed;
  TImportGameThd worker(f.ctx, ui, view, "C1", [&](const std::string&) {
    closed.get_future().wait();  // the answer comes after the program has closed
    return reply(sharedPack());
  });
  ui.close();
  closed.set_value();
  worker.wait();
  EXPECT_EQ(worker.state(), TImportGameThd::State::Dropped);
  EXPECT_TRUE(view.calls.empty());
  EXPECT_TRUE(f.selectedIds().empty()) << "the lists change only when the result is taken";
}

TEST(Import, ResultOpensTheListOnlyWithASelection) {
  ImportFixture f;
  ScriptedPrompt prompt;
  RecordingImportView view;

  // A failure re-enables the OK button and shows a warning, and the dialog stays open.
  ImportResultMsg(f.ctx, view, prompt, false, "获取游戏清单失败,请重试", true);
  EXPECT_EQ(view.calls, std::vector<std::string>{"enableOk"});
  ASSERT_EQ(prompt.shown().size(), 1u);
  EXPECT_EQ(prompt.shown()[0].kind, PromptKind::Warning);

  view.calls.clear();
  ASSERT_TRUE(ParseImportReply(f.ctx, reply(json{{"viewName", "Empty"}})));
  // The result text is split at its first '|': the part before it is the creator and the rest is
  // the pack name. Here the creator is empty and the name is Empty. With an empty selection no
  // list opens, and a warning explains why.
  ImportResultMsg(f.ctx, view, prompt, true, "|Empty", true);
  EXPECT_EQ(view.calls, std::vector<std::string>{"enableOk"});  // empty selection: dialog stays
  EXPECT_EQ(f.ctx.importName, "Empty");
  ASSERT_EQ(prompt.shown().size(), 2u) << "and it says why";
  EXPECT_EQ(prompt.shown()[1].text, "这个整合包的资源信息无法读取,无法导入");

  view.calls.clear();
  ASSERT_TRUE(ParseImportReply(f.ctx, reply(sharedPack())));
  // Only the first '|' splits the text, so the pack name keeps its own '|' and importName becomes
  // My|Pack. Passing true adds the dialog's close call after the list opens.
  ImportResultMsg(f.ctx, view, prompt, true, "张三|My|Pack", true);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"enableOk", "list My|Pack by 张三", "close"}));
  view.calls.clear();
  ImportResultMsg(f.ctx, view, prompt, true, "张三|My|Pack", false);  // the main window
  EXPECT_EQ(view.calls, std::vector<std::string>{"list My|Pack by 张三"});
  EXPECT_EQ(f.ctx.importName, "My|Pack");
}

// Each type group gets a header row (rowKind 1) with the type name, followed by one row per
// resource showing its viewName.
TEST(Import, ListWindowRowsCancelAndConfirm) {
  ImportFixture f;
  ASSERT_TRUE(ParseImportReply(f.ctx, reply(sharedPack())));
  auto rows = importListRows(f.ctx);
  std::vector<std::string> shown;
  for (const auto& r : rows) shown.push_back(r.rowKind == 1 ? "[" + r.typeName + "]" : r.viewName);
  EXPECT_EQ(shown, (std::vector<std::string>{"[游戏]", "Game", "[MOD]", "Mod one", "Mod two", "[光影]", "Shader",
                                             "[地图]", "World"}));

  int created = 0;
  // The callback runs once. While it runs, importing is true, importedItems is already empty and
  // all five selected resources are still in place.
  confirmImportList(f.ctx, [&] {
    ++created;
    MutexLock lock(f.ctx.listsMutex);
    EXPECT_TRUE(f.ctx.importing);
    EXPECT_TRUE(f.ctx.importedItems.empty());
    EXPECT_EQ(f.ctx.selectedResources.size(), 5u);
  });
  EXPECT_EQ(created, 1);

  ASSERT_TRUE(ParseImportReply(f.ctx, reply(sharedPack())));
  // Cancelling empties the selection, downloadList and importedItems together.
  cancelImportList(f.ctx);
  MutexLock lock(f.ctx.listsMutex);
  EXPECT_TRUE(f.ctx.selectedResources.empty() && f.ctx.downloadList.empty() && f.ctx.importedItems.empty());
}

// importCodeOf trims spaces and tabs from both ends. A field that is only blanks returns an empty
// code and shows the empty-code message.
TEST(Import, CodeFromTheDialogField) {
  ScriptedPrompt prompt;
  EXPECT_EQ(importCodeOf("  ABC123 \t", prompt), "ABC123");
  EXPECT_TRUE(prompt.shown().empty());
  EXPECT_EQ(importCodeOf("   ", prompt), "");
  EXPECT_EQ(prompt.texts(), std::vector<std::string>{"提取码不能为空"});
}
