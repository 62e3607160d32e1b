/*
 * Shares a pack with the interface server and imports one by its extraction code. For an upload,
 * prepareUpload copies everything the request needs from the shared values while holding
 * listsMutex. runUpload then asks the questions, shows the panels and sends the pack. UploadJob
 * runs that flow on a worker and sends each panel and question back to the UI thread through the
 * dispatching adapters. For an import, TImportGameThd fetches and reads the reply on its worker,
 * and report hands the result to the UI thread, where applyImportReply replaces the selection
 * lists. Each job's JobState table lists the only moves it may make, so each run ends once.
 */
#include "core/assembly/share_import.h"

#include <algorithm>

#include "core/common/codec.h"
#include "core/common/util.h"
#include "core/server/interface_client.h"
#include "core/store/catalog.h"

namespace bw {

// ---- sharing ------------------------------------------------------------------------------

ResourceIds CollectResourceIds(const TResArray& resources) {
  // Resources with resStatus 0 are skipped, as are types other than mod, shader and map. Each id
  // gets a leading "|", so two enabled mods "a" and "b" give modIds "|a|b".
  ResourceIds ids;
  for (const TResource& r : resources) {
    if (r.resStatus == 0) continue;
    std::string* list = r.resType == kResMod      ? &ids.modIds
                        : r.resType == kResShader ? &ids.gyIds
                        : r.resType == kResMap    ? &ids.mapIds
                                                  : nullptr;
    if (list) *list += "|" + r.resID;
  }
  return ids;
}

std::int64_t PackSizeMB(const AppContext& ctx, const TResArray& resources) {
  MutexLock lock(ctx.listsMutex);
  std::int64_t mb = 0;
  for (const TResource& r : resources) {
    // Searches knownResources once per resource and takes the first entry with the same resID. A
    // resource with no entry adds nothing, so the sum can be 0.
    auto it = std::find_if(ctx.knownResources.begin(), ctx.knownResources.end(),
                           [&](const ResInfoPtr& k) { return k && k->resID == r.resID; });
    if (it != ctx.knownResources.end()) mb += (*it)->resSize;
  }
  return mb;
}

UploadRequest prepareUpload(const AppContext& ctx, const TMCCListData* row) {
  UploadRequest req;
  req.loggedIn = ctx.userInfo.logged;
  req.hasRow = row != nullptr;
  // Only the two flags are filled here. runUpload checks them before it reads any field.
  if (!req.loggedIn || !row) return req;
  const ResourceIds ids = CollectResourceIds(row->resources);
  UploadFields& fields = req.fields;
  fields.openId = ctx.userInfo.userID;
  fields.gameId = row->gameID;
  fields.modIds = ids.modIds;
  fields.mapIds = ids.mapIds;
  fields.gyIds = ids.gyIds;
  fields.masterId = row->imID;
  fields.viewName = row->imName;
  fields.sizeMB = PackSizeMB(ctx, row->resources);
  // A row with no creator is credited to the logged-in user.
  fields.createrId = row->creater.empty() ? ctx.userInfo.userID : row->creater;
  // Trailing slashes are removed so that only one separator comes before "cloud". A base ending in
  // "//" still gives ".../cloud/<userID>".
  std::string site = ctx.servers.catalogUrl;
  while (!site.empty() && site.back() == '/') site.pop_back();
  req.cloudPage = site + "/cloud/" + ctx.userInfo.userID;
  return req;
}

void runUpload(const AppContext& ctx, const UploadRequest& req, UploadView& view, UserPrompt& prompt,
               const std::atomic<bool>* cancel) {
  if (!req.loggedIn) {
    if (prompt.show("你还没有登录,是否马上登录", PromptKind::Question)) view.img_LoginClick();
    view.showUploadPanel(UploadPanel::pl_createNew);
    return;
  }
  if (!req.hasRow) {
    prompt.show("生成上传清单出错,请重试", PromptKind::Warning);
    view.showUploadPanel(UploadPanel::pl_createNew);
    return;
  }
  bool accepted = false;
  try {
    // An exception counts the same as a refused upload: accepted stays false and the retry
    // question follows.
    accepted = uploadPack(ctx, req.fields, cancel);
  } catch (const std::exception& e) {
    trace(std::string("upload: ") + e.what());  // counts as an empty reply
  }
  if (cancel && cancel->load()) return;  // the program is closing: nobody is left to tell
  if (accepted) {
    view.showUploadPanel(UploadPanel::pl_up_Complete);
    view.clearPackListFocus();
    // The local time is appended as "?t=...", so each successful upload navigates to a different
    // address.
    view.navigateCloud(req.cloudPage + "?t=" + formatLocalTime("yyyyMMddhhmmss"));
    return;
  }
  // OK returns to the start-of-upload panel for a retry. Cancel returns to the create-new panel.
  if (prompt.show("上传失败,重试请按确定", PromptKind::Question))
    view.showUploadPanel(UploadPanel::pl_up_begin);
  else
    view.showUploadPanel(UploadPanel::pl_createNew);
}

void UploadPack(AppContext& ctx, UploadView& view, UserPrompt& prompt, const TMCCListData* row) {
  // Runs without a cancel flag, so the calling thread waits out the whole request.
  runUpload(ctx, prepareUpload(ctx, row), view, prompt);
}

namespace {

// The upload's panels and questions reach the window on the UI thread; the worker waits for
// each, as the flow asks its questions in order.
class DispatchedUploadView : public UploadView {
 public:
  DispatchedUploadView(UiDispatcher& ui, UploadView& view) : ui_(ui), view_(view) {}
  void showUploadPanel(UploadPanel panel) override {
    // Captures by reference, which holds because the worker waits for each delivery before it
    // returns.
    ui_.deliver([&] { view_.showUploadPanel(panel); });
  }
  void clearPackListFocus() override {
    ui_.deliver([&] { view_.clearPackListFocus(); });
  }
  void navigateCloud(const std::string& url) override {
    ui_.deliver([&] { view_.navigateCloud(url); });
  }
  void img_LoginClick() override {
    ui_.deliver([&] { view_.img_LoginClick(); });
  }

 private:
  UiDispatcher& ui_;
  UploadView& view_;
};

class DispatchedPrompt : public UserPrompt {
 public:
  DispatchedPrompt(UiDispatcher& ui, UserPrompt& prompt) : ui_(ui), prompt_(prompt) {}
  bool show(const std::string& text, PromptKind kind) override {
    bool answer = false;
    // If the dispatcher runs nothing, answer stays false, and the flow takes the "no" branch.
    ui_.deliver([&] { answer = prompt_.show(text, kind); });
    return answer;
  }

 private:
  UiDispatcher& ui_;
  UserPrompt& prompt_;
};

const char* stateName(UploadJob::State s) {
  switch (s) {
    case UploadJob::State::Idle: return "idle";
    case UploadJob::State::Running: return "running";
    case UploadJob::State::Finished: return "finished";
    case UploadJob::State::Cancelled: return "cancelled";
  }
  return "?";
}

// A run ends once, as finished or cancelled; a new upload starts from any end.
constexpr JobMove<UploadJob::State> kUploadMoves[] = {
    {UploadJob::State::Idle, UploadJob::State::Running},      {UploadJob::State::Finished, UploadJob::State::Running},
    {UploadJob::State::Cancelled, UploadJob::State::Running}, {UploadJob::State::Running, UploadJob::State::Finished},
    {UploadJob::State::Running, UploadJob::State::Cancelled},
};

}  // namespace

UploadJob::UploadJob(AppContext& ctx, UiDispatcher& ui, UploadView& view, UserPrompt& prompt)
    : ctx_(ctx), ui_(ui), view_(view), prompt_(prompt), state_("upload", State::Idle, kUploadMoves, stateName) {}

UploadJob::~UploadJob() {
  // The flag is set before the move, so a runUpload still in progress returns without showing any
  // more panels. The move to Cancelled makes the worker's later move to Finished fail, so
  // `finished` is not called.
  cancel_ = true;
  state_.moveTo(State::Cancelled);
  if (worker_.joinable()) worker_.join();
}

bool UploadJob::start(const TMCCListData* row, std::function<void()> finished) {
  // A std::thread that can still be joined must be joined before worker_ is assigned again, or
  // assigning it calls std::terminate.
  if (worker_.joinable() && !running()) worker_.join();  // the last one has ended
  if (!state_.moveTo(State::Running)) return false;
  cancel_ = false;
  // Read here on the UI thread, so that the worker uses only this copy.
  UploadRequest req = prepareUpload(ctx_, row);
  worker_ = std::thread([this, req = std::move(req), finished = std::move(finished)] {
    DispatchedUploadView view(ui_, view_);
    DispatchedPrompt prompt(ui_, prompt_);
    runUpload(ctx_, req, view, prompt, &cancel_);
    // The job ends on the UI thread, so that a new start there never waits for this worker;
    // only the move that ends the run reports, and a cancelled job has nobody to tell.
    ui_.deliver([this, &finished] {
      // This move succeeds only if the destructor has not already moved the job to Cancelled.
      if (state_.moveTo(State::Finished) && finished) finished();
    });
  });
  return true;
}

// ---- importing ----------------------------------------------------------------------------

namespace {

// A JSON value as text: strings as they are, numbers in their decimal form, else "".
std::string textOf(const nlohmann::json& v) {
  // Booleans, floats, null, objects and arrays all give "". For example 42 gives "42" and 1.5
  // gives "".
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  return {};
}

std::string decodedText(const nlohmann::json& v) {
  const std::string raw = textOf(v);
  // If percentDecodeGbk yields nothing, the raw text is used.
  auto decoded = percentDecodeGbk(raw);
  return decoded ? *decoded : raw;
}

// Accepts JSON integers or strings that std::stoll reads completely. "200" gives 200. "200x" fails
// because only 3 of its 4 characters are used. "" fails because stoll throws.
std::int64_t integerOf(const nlohmann::json& v, bool& ok) {
  ok = true;
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) {
    try {
      std::size_t used = 0;
      const auto s = v.get<std::string>();
      std::int64_t n = std::stoll(s, &used);
      if (used == s.size()) return n;
    } catch (const std::exception&) {
    }
  }
  ok = false;
  return 0;
}

// A pack is recorded under its game: a shared pack without a usable game record would make
// nothing the pack list could show.
bool hasGame(const ImportReply& reply) {
  // The type matches whether it is stored as a number or as its decimal text.
  for (const auto& r : reply.records)
    if (r.is_object() && r.contains("type") && (r["type"] == kResGame || r["type"] == std::to_string(kResGame)))
      return true;
  return false;
}

}  // namespace

ImportReply readImportReply(const std::string& reply) {
  ImportReply out;
  // Parses without exceptions. Bad text gives a discarded value, which is not an object.
  nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
  // A reply that is no JSON object reads as a success with empty names: the selection
  // then stays empty and no list window opens.
  out.accepted = true;
  if (!doc.is_object()) return out;
  // A missing number reads as 0: no code is no error, no status is not 200.
  bool codeOk = true, statusOk = true;
  const std::int64_t code = doc.contains("code") ? integerOf(doc["code"], codeOk) : 0;
  const std::int64_t status = doc.contains("status") ? integerOf(doc["status"], statusOk) : 0;
  if (doc.contains("message")) out.message = decodedText(doc["message"]);
  // {"code":"0","status":"200"} is accepted. A missing status reads as 0 and is refused, and so is
  // a code that is not a number.
  if (!codeOk || !statusOk || code != 0 || status != 200) {
    out.accepted = false;
    return out;
  }
  // An accepted reply with no data object leaves every field and the record list empty.
  if (!doc.contains("data") || !doc["data"].is_object()) return out;
  const nlohmann::json& data = doc["data"];
  // A missing key gives a null JSON value, which textOf turns into "".
  auto field = [&](const char* key) { return data.contains(key) ? data[key] : nlohmann::json(); };
  out.creatorId = textOf(field("createrId"));
  out.creatorName = decodedText(field("createrName"));
  out.packName = decodedText(field("viewName"));
  out.fileUrl = textOf(field("fileUrl"));
  if (const auto game = field("game"); game.is_object()) out.records.push_back(game);
  // Lists that are not arrays are skipped. Array elements are kept whatever their kind, and
  // applyImportReply skips those that are not objects.
  for (const char* key : {"mod", "gy", "map"}) {
    const auto list = field(key);
    if (!list.is_array()) continue;
    for (const auto& element : list) out.records.push_back(element);
  }
  return out;
}

std::string importResultText(const ImportReply& reply) { return reply.creatorName + "|" + reply.packName; }

std::string applyImportReply(AppContext& ctx, const ImportReply& reply) {
  {
    // The clearing and the new pack id happen under the lock. The records are added after the lock
    // is released, through parseResourceJson.
    MutexLock lock(ctx.listsMutex);
    ctx.importCreatorId = reply.creatorId;
    ctx.serverFileUrl = reply.fileUrl;
    ctx.selectedResources.clear();
    ctx.downloadList.clear();
    ctx.importedItems.clear();
    ctx.currentPackId = newPackId();
  }
  for (const auto& record : reply.records) {
    if (!record.is_object()) continue;  // an element that cannot be read adds nothing
    parseResourceJson(ctx, record, true);
  }
  return importResultText(reply);
}

bool ParseImportReply(AppContext& ctx, const std::string& reply) {
  const ImportReply read = readImportReply(reply);
  if (!read.accepted) return false;
  applyImportReply(ctx, read);
  return true;
}

namespace {

const char* stateName(TImportGameThd::State s) {
  switch (s) {
    case TImportGameThd::State::Requesting: return "requesting";
    case TImportGameThd::State::Reported: return "reported";
    case TImportGameThd::State::Dropped: return "dropped";
  }
  return "?";
}

// Both moves start from Requesting, so only the first of Reported or Dropped succeeds. The other
// move is refused.
constexpr JobMove<TImportGameThd::State> kImportMoves[] = {
    {TImportGameThd::State::Requesting, TImportGameThd::State::Reported},
    {TImportGameThd::State::Requesting, TImportGameThd::State::Dropped},
};

}  // namespace

TImportGameThd::TImportGameThd(AppContext& ctx, UiDispatcher& ui, ImportReceiver& receiver, std::string code,
                               SharedPackRequest request)
    : ctx_(ctx),
      ui_(ui),
      receiver_(receiver),
      code_(std::move(code)),
      request_(std::move(request)),
      state_("import", State::Requesting, kImportMoves, stateName) {
  // With no request given, the server's act=downMasterInfo is used. A failed reply throws, so the
  // worker reports that the server cannot be reached.
  if (!request_)
    request_ = [&ctx](const std::string& c) {
      ServerReply r = getServerReply(interfaceEndpoint(ctx.servers), {{"act", "downMasterInfo"}, {"incode", c}},
                                     interfaceTimeouts(ctx.servers));
      if (r.failed) throw std::runtime_error("the interface server cannot be reached");
      return r.text;
    };
  // thread_ is the last member, so every member the worker uses is already built. That includes
  // request_, which was filled just above.
  thread_ = std::thread([this] {
    // The player reads the text; the trace keeps why, for whoever looks into it.
    auto fail = [&](const std::string& text, const std::string& why = {}) {
      if (!why.empty()) trace("import " + code_ + ": " + why);
      report(false, text);
    };
    if (code_.empty()) {
      fail("分享码不能为空");
    } else {
      std::string reply;
      bool unreachable = false;
      try {
        reply = request_(code_);
      } catch (const std::exception& e) {
        trace(std::string("import: ") + e.what());
        unreachable = true;
      }
      // Every reply that cannot be used ends the import with its own message: a silent end
      // leaves the person waiting for a list that never comes.
      if (unreachable) {
        fail("无法连接服务器,请检查网络后重试", "the interface server cannot be reached");
      } else if (reply.empty() || reply == "[]" || reply == "null") {
        fail("没有找到提取码为 " + code_ + " 的整合包,请检查提取码是否正确", "unknown code");
      } else {
        const ImportReply read = readImportReply(reply);
        // Parsed a second time because readImportReply accepts a reply that is not an object. Only
        // this second check can tell that case apart.
        nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
        if (!doc.is_object()) {
          fail("服务器的回复无法读取,请稍后重试", "the reply is not a shared pack");
        } else if (!read.accepted) {
          // A server that answers with an error status says why (a busy one says so); a
          // refused code keeps the old words.
          const bool serverError = doc.contains("status") && doc["status"] != 200 && doc["status"] != "200";
          std::string why = read.message;
          while (!why.empty() && (why.front() == '<' || why.front() == ' ')) why.erase(why.begin());
          while (!why.empty() && (why.back() == '>' || why.back() == ' ')) why.pop_back();
          if (!serverError)
            fail("解析返回数据失败,请检查提取码是否正确");
          else
            fail(why.empty() ? std::string("服务器繁忙,请稍后再试") : why, "the server refused the request");
        } else if (!hasGame(read)) {
          if (read.records.empty())
            fail("这个整合包是空的,没有可以导入的资源", "the shared pack is empty");
          else
            fail("这个整合包没有游戏,无法导入", "the shared pack has no game");
        } else {
          const std::string text = importResultText(read);
          // The lists change here, on the UI thread, while the worker waits.
          report(true, text, [&] { applyImportReply(ctx_, read); });
        }
      }
    }
    // A closed dispatcher ran nothing: the result is dropped, and said so once.
    state_.moveTo(State::Dropped);
    done_ = true;
  });
}

void TImportGameThd::report(bool ok, const std::string& text, const std::function<void()>& apply) {
  // The move comes first, so apply and the receiver run at most once.
  ui_.deliver([&] {
    if (!state_.moveTo(State::Reported)) return;
    if (apply) apply();
    receiver_.onImportResult(ok, text);
  });
}

TImportGameThd::~TImportGameThd() { wait(); }

void TImportGameThd::wait() {
  if (thread_.joinable()) thread_.join();
}

void ImportResultMsg(AppContext& ctx, ImportView& view, UserPrompt& prompt, bool ok, const std::string& text,
                     bool onDialog) {
  // btn_ok is re-enabled on either outcome, before any warning is shown.
  if (onDialog) view.enableOk();
  if (!ok) {
    prompt.show(text, PromptKind::Warning);
    return;
  }
  // Splits at the first "|": "Ann|Pack" gives creator "Ann" and pack "Pack". Text with no "|"
  // becomes the creator, and the pack name is left empty.
  const auto bar = text.find('|');
  const std::string creator = bar == std::string::npos ? text : text.substr(0, bar);
  const std::string pack = bar == std::string::npos ? std::string() : text.substr(bar + 1);
  bool empty = false;
  {
    MutexLock lock(ctx.listsMutex);
    ctx.importName = pack;
    // Checked after applyImportReply has run. An empty selection means none of the records were
    // added.
    empty = ctx.selectedResources.empty();
  }
  if (empty) {
    // Not one record could be read: there is no list to show, and silence would leave the
    // person waiting for one.
    prompt.show("这个整合包的资源信息无法读取,无法导入", PromptKind::Warning);
    return;
  }
  view.openImportList(pack, creator);
  // The dialog closes only once the list window has opened.
  if (onDialog) view.closeDialog();
}

std::string importCodeOf(const std::string& fieldText, UserPrompt& prompt) {
  // Trims spaces, tabs, CR and LF at both ends: "  ab \n" gives "ab". An all-blank field gives ""
  // and the warning.
  const auto first = fieldText.find_first_not_of(" \t\r\n");
  const std::string code = first == std::string::npos
                               ? std::string()
                               : fieldText.substr(first, fieldText.find_last_not_of(" \t\r\n") - first + 1);
  if (code.empty()) prompt.show("提取码不能为空", PromptKind::Warning);
  return code;
}

std::vector<TMCCollShowData> importListRows(const AppContext& ctx) {
  std::vector<TMCCollShowData> rows;
  MutexLock lock(ctx.listsMutex);
  // Each of the four group rows is always added, with childCount 0 when it has no members. Items
  // match a group by typeName, and items whose typeName matches none of the four do not appear.
  for (std::int32_t type : {kResGame, kResMod, kResShader, kResMap}) {
    TMCCollShowData group;
    group.rowKind = 1;
    group.typeName = resTypeName(type);
    std::vector<TMCCollShowData> members;
    for (const auto& item : ctx.importedItems)
      if (item.typeName == group.typeName) members.push_back(item);
    group.childCount = static_cast<std::int32_t>(members.size());
    rows.push_back(group);
    rows.insert(rows.end(), members.begin(), members.end());
  }
  return rows;
}

void cancelImportList(AppContext& ctx) {
  // Only the three lists are cleared. importName, currentPackId and importCreatorId keep their
  // values.
  MutexLock lock(ctx.listsMutex);
  ctx.selectedResources.clear();
  ctx.downloadList.clear();
  ctx.importedItems.clear();
}

void confirmImportList(AppContext& ctx, const std::function<void()>& createPack) {
  {
    MutexLock lock(ctx.listsMutex);
    // The selection and download lists stay filled for createPack. Only the import rows are
    // cleared.
    ctx.importing = true;
    ctx.importedItems.clear();
  }
  if (createPack) createPack();
}

}  // namespace bw
