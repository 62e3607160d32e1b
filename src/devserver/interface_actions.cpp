/*
 * Answers the interface server's form-encoded actions. parseFormBody splits a body into fields.
 * handleInterfaceAction checks the action's field names, their order, the trailing '&' and each
 * value's byte encoding before it picks a reply. The pack helpers build the JSON that an
 * extraction code answers. Seeded packs are fixed entries, built once and matched to the sample
 * catalog by file name. Uploaded packs come from ServerState and name catalog resources by resId
 * in '|'-separated lists. The works and cloud pages read the same packs through featuredPacks and
 * sharedPackView, so they list what downMasterInfo returns.
 */
#include "devserver/interface_actions.h"

#include <cctype>
#include <stdexcept>

#include "core/common/codec.h"

namespace devserver {

namespace {

// A decimal here is an optional leading '-' followed by at least one ASCII digit: "-12" passes,
// while "", "-", "+3" and "12a" fail. There is no range check, so any number of digits passes.
bool isDecimal(const std::string& s) {
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The fields each action carries after act, in the order the program sends them.
const std::vector<std::pair<std::string, std::vector<std::string>>>& actionFields() {
  // handleInterfaceAction joins "act" and one row into the exact field sequence a body must carry,
  // e.g. down gives "act,resId". An act missing from this table is an unknown action.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"softUpdate", {"version", "pushMan"}},
      {"down", {"resId"}},
      {"masterInfo", {"masterId", "allSize", "saveSize", "modCount", "mapCount", "gyCount"}},
      {"downLog", {"id", "userName"}},
      {"downMasterInfo", {"incode"}},
      {"upload", {"openId", "gameId", "modIds", "mapIds", "gyIds", "masterId", "viewName", "size", "createrId"}},
  };
  return table;
}

// Texts in catalog records and pack replies go out percent-encoded over GBK bytes through this
// helper.
std::string enc(const std::string& utf8) { return bw::formEncodeValue(utf8); }

// Every refusal is a 400 whose body starts with "bad request: ". The bare reason is kept
// separately in error for the log.
InterfaceReply refuse(const std::string& why) {
  InterfaceReply r;
  r.status = 400;
  r.body = "bad request: " + why;
  r.error = why;
  return r;
}

// Each value as the program's form layer writes it: letters and digits as they are, a blank
// as '+', every other byte as '%' and two upper-case hex digits, over GBK text. Anything else
// (a raw '-', "%20", lower-case hex, UTF-8 bytes) comes from another encoder, whose output
// the real servers may read differently, so it is refused rather than guessed at.
std::string encodingError(const FormField& f) {
  // The check is a round trip: decoding and then re-encoding must give back raw exactly. "a+b"
  // decodes to "a b" and encodes again to "a+b", so it passes. "%20" decodes to the same blank but
  // re-encodes as "+", so it is refused.
  auto bytes = bw::formDecodeBytes(f.raw);
  if (!bytes) return "malformed percent escape in " + f.key;
  if (bw::formEncodeBytes(*bytes) != f.raw)
    return f.key +
           " is not form-encoded as the program sends it (letters and digits as they are, '+' for a "
           "blank, %XX in upper case for every other byte)";
  // Only once the form layer matches are the decoded bytes required to convert as strict GBK, so
  // well-formed escapes of bytes that are not GBK still fail here.
  if (!bw::gbkToUtf8Strict(*bytes)) return f.key + " is not GBK text";
  return {};
}

// The pack name carries the program's own encoding under the form layer's: once decoded it
// must read as that first encoding of GBK text, or the name was encoded only once.
std::string viewNameError(const FormField& f) {
  // Each step runs only when the one before it succeeded, so any failure leaves text empty and
  // gives the same refusal.
  auto once = bw::formDecodeBytes(f.raw);
  auto twice = once ? bw::formDecodeBytes(*once) : std::nullopt;
  auto text = twice ? bw::gbkToUtf8Strict(*twice) : std::nullopt;
  // The single decoding must equal what preEncodeViewName makes of the final text. A name that
  // carries only one layer of encoding fails this even when it decodes.
  if (!text || bw::preEncodeViewName(*text) != *once) return "viewName is not encoded twice as the program sends it";
  return {};
}

InterfaceReply text(std::string body) {
  InterfaceReply r;
  r.body = std::move(body);
  return r;
}

// A shared pack put together from resources of the sample catalog.
struct PackSpec {
  // gameFile and the three lists name catalog entries by file name, not by resId. A name the
  // catalog lacks simply drops out of the reply.
  std::string createrId, createrName, viewName, gameFile;
  std::vector<std::string> mods, gy, maps;
  // When set, data.fileUrl points at the server-list file under /files/; otherwise it is the empty
  // string.
  bool withFileUrl = false;
  // When false, the data.map key is left out entirely, which is not the same as an empty array.
  bool withMapArray = true;
};

// Linear search by file name. An empty name matches nothing, so a pack with no game file gets no
// game record.
const SampleResource* byFile(const SampleCatalog& catalog, const std::string& file) {
  if (file.empty()) return nullptr;
  for (const auto& r : catalog.resources)
    if (r.fileName == file) return &r;
  return nullptr;
}

struct SeededPack {
  const char* code;
  long id;
  PackSpec spec;
};

// The seeded codes that answer a pack, in the order the works page lists them.
const std::vector<SeededPack>& seededPacks() {
  // The lambda runs once, on the first call. The flags the brace initialisers leave at their
  // defaults are set afterwards through p.back().
  static const std::vector<SeededPack> packs = [] {
    std::vector<SeededPack> p;
    p.push_back({"DEMO2024",
                 20241,
                 {"u-steve",
                  "方块史蒂夫",
                  "生存冒险整合包",
                  "minecraft-1.7.10.zip",
                  {"copperpipes-1.7.10.jar", kFixedNameModFile, "techbundle-pack.zip"},
                  {"softlight-shaders.zip"},
                  {"skyblock-survival.zip"}}});
    p.push_back({"SRVLIST1",
                 20242,
                 {"u-alex",
                  "Alex",
                  "Steve's 服务器整合包",
                  "steves-world-1.12.2.zip",
                  {"lanternlights-2.1.jar"},
                  {},
                  {"castle-siege.zip"}}});
    // Applies to SRVLIST1, the entry just pushed.
    p.back().spec.withFileUrl = true;
    p.push_back({"NOMAP001",
                 20244,
                 {"u-steve",
                  "方块史蒂夫",
                  "没有地图的整合包",
                  "minecraft-1.8.9-zh.zip",
                  {"lanternlights-2.1.jar"},
                  {"aurora-shaders.zip"},
                  {}}});
    // Applies to NOMAP001: its reply carries mod and gy arrays but no map key.
    p.back().spec.withMapArray = false;
    // EMPTY001 has no game file and empty lists, so packJson finds no game and writes no arrays,
    // and featuredPacks skips it.
    p.push_back({"EMPTY001", 20243, {"u-empty", "空空", "空整合包", "", {}, {}, {}}});
    return p;
  }();
  return packs;
}

const SeededPack* seededPack(const std::string& code) {
  for (const SeededPack& p : seededPacks())
    if (code == p.code) return &p;
  return nullptr;
}

// Calls `f` with each id of a "|id|id" list, empty pieces left out.
template <typename F>
void forEachId(const std::string& ids, F f) {
  std::size_t start = 0;
  // Using start <= size lets a trailing '|' produce a final empty piece, which is then skipped.
  // "|a||b|" yields "", "a", "", "b", "", so f sees only "a" and "b". An empty list never calls f.
  while (start <= ids.size()) {
    std::size_t bar = ids.find('|', start);
    std::string id = ids.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!id.empty()) f(id);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
}

std::string packJson(const PackSpec& spec, long id, const SampleCatalog& catalog, const std::string& siteUrl) {
  nlohmann::ordered_json data;
  const SampleResource* game = byFile(catalog, spec.gameFile);
  data["id"] = id;
  // gameId is the empty string when the game file is not in the catalog.
  data["gameId"] = game ? game->resId : "";
  data["createrId"] = spec.createrId;
  data["createrName"] = enc(spec.createrName);
  data["viewName"] = enc(spec.viewName);
  data["fileUrl"] = spec.withFileUrl ? siteUrl + "/files/" + kServerListFileName : "";
  if (game) data["game"] = catalogRecord(*game, siteUrl);
  auto array = [&](const char* key, const std::vector<std::string>& files) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& f : files)
      if (const SampleResource* r = byFile(catalog, f)) a.push_back(catalogRecord(*r, siteUrl));
    data[key] = a;
  };
  // The arrays appear only when the pack has a game or any list entry. For EMPTY001 both are
  // absent, so data has no mod, gy or map keys.
  if (!spec.mods.empty() || !spec.gy.empty() || !spec.maps.empty() || game) {
    array("mod", spec.mods);
    array("gy", spec.gy);
    if (spec.withMapArray) array("map", spec.maps);
  }
  nlohmann::ordered_json reply;
  reply["code"] = 0;
  reply["status"] = 200;
  reply["message"] = enc("成功");
  reply["data"] = data;
  return reply.dump();
}

std::string uploadedPackJson(const UploadedPack& u, const SampleCatalog& catalog, const std::string& siteUrl) {
  nlohmann::ordered_json data;
  // The id comes from the code: 100000 plus the hash modulo 900000, so it is always six digits,
  // 100000 to 999999. The same code gives the same id within one run.
  data["id"] = 100000 + static_cast<long>(std::hash<std::string>{}(u.code) % 900000);
  data["gameId"] = u.gameId;
  data["createrId"] = u.createrId;
  // An upload carries only the creator id, so that id also serves as the displayed name.
  data["createrName"] = enc(u.createrId);
  data["viewName"] = enc(u.viewName);
  data["fileUrl"] = "";
  if (const SampleResource* g = catalog.find(u.gameId)) data["game"] = catalogRecord(*g, siteUrl);
  auto array = [&](const char* key, const std::string& ids) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    forEachId(ids, [&](const std::string& id) {
      if (const SampleResource* r = catalog.find(id)) a.push_back(catalogRecord(*r, siteUrl));
    });
    data[key] = a;
  };
  // Unlike packJson, all three arrays are always present. Each is empty when its list names
  // nothing the catalog knows.
  array("mod", u.modIds);
  array("gy", u.gyIds);
  array("map", u.mapIds);
  nlohmann::ordered_json reply;
  reply["code"] = 0;
  reply["status"] = 200;
  reply["message"] = enc("成功");
  reply["data"] = data;
  return reply.dump();
}

}  // namespace

// The UTF-8 check picks the branch. A text that passes is converted to GBK; any other byte string
// is sent exactly as given.
std::string wireText(const std::string& text) { return bw::isValidUtf8(text) ? bw::utf8ToGbk(text) : text; }

bool isInterfaceAction(const std::string& act) {
  for (const auto& [name, fields] : actionFields())
    if (name == act) return true;
  return false;
}

// Returns the first field with that key, so a repeated key's later values are never seen here.
const FormField* ParsedForm::get(std::string_view key) const {
  for (const auto& f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

std::string ParsedForm::value(std::string_view key) const {
  const FormField* f = get(key);
  // A missing key and an empty value both give "", so callers cannot tell them apart.
  return f ? f->value : std::string();
}

std::optional<ParsedForm> parseFormBody(std::string_view body, std::string& error) {
  ParsedForm form;
  // This is recorded before splitting because the loop below stops at the end of the body and
  // never produces an empty final piece for a trailing '&'.
  form.trailingAmp = !body.empty() && body.back() == '&';
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t amp = body.find('&', start);
    std::string_view piece = body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    start = amp == std::string_view::npos ? body.size() : amp + 1;
    // "a=1&&b=2" and "&a=1" both reach this with an empty piece and fail the whole body.
    if (piece.empty()) {
      error = "empty field (\"&&\" or a leading '&')";
      return std::nullopt;
    }
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      error = "field without '=': " + std::string(piece.substr(0, 40));
      return std::nullopt;
    }
    FormField f;
    f.key = std::string(piece.substr(0, eq));
    f.raw = std::string(piece.substr(eq + 1));
    if (f.key.empty()) {
      error = "empty field name";
      return std::nullopt;
    }
    // Keys are limited to ASCII letters, digits and '_'.
    for (unsigned char c : f.key)
      if (!std::isalnum(c) && c != '_') {
        error = "bad field name";
        return std::nullopt;
      }
    auto bytes = bw::formDecodeBytes(f.raw);
    if (!bytes) {
      error = "malformed percent escape in " + f.key;
      return std::nullopt;
    }
    // This conversion is the lenient one, so parsing accepts bytes that encodingError later
    // refuses under the strict conversion.
    f.value = bw::gbkToUtf8(*bytes);
    form.fields.push_back(std::move(f));
  }
  return form;
}

std::optional<std::string> decodeViewName(const FormField& field) {
  // Either percent decoding failing gives nullopt. The final GBK conversion is the lenient one and
  // cannot fail here.
  auto once = bw::formDecodeBytes(field.raw);
  if (!once) return std::nullopt;
  auto twice = bw::formDecodeBytes(*once);
  if (!twice) return std::nullopt;
  return bw::gbkToUtf8(*twice);
}

nlohmann::json formFieldsForLog(const ParsedForm& form) {
  nlohmann::json fields = nlohmann::json::object();
  for (const auto& f : form.fields) {
    if (f.key == "viewName") {
      // If the second decoding fails, the log falls back to the value decoded once.
      if (auto v = decodeViewName(f)) {
        fields[f.key] = *v;
        continue;
      }
    }
    fields[f.key] = f.value;
  }
  return fields;
}

nlohmann::ordered_json catalogRecord(const SampleResource& r, const std::string& siteUrl) {
  nlohmann::ordered_json j;
  j["name"] = enc(r.name);
  j["resId"] = r.resId;
  j["runexe"] = enc(r.runExe);
  j["shortDres"] = enc(r.shortDesc);
  // sizeAsNumber picks between a JSON number and its decimal string, e.g. 12 or "12", for the same
  // size in MB.
  if (r.sizeAsNumber)
    j["size"] = r.sizeMB();
  else
    j["size"] = std::to_string(r.sizeMB());
  // The whole URL, scheme and slashes included, is built in UTF-8 and then encoded as one value.
  j["url"] = enc(siteUrl + "/files/" + r.fileName);
  j["version"] = r.version;
  j["type"] = r.type;
  j["zip"] = r.zip;
  return j;
}

const std::vector<SeededCode>& seededCodes() {
  static const std::vector<SeededCode> codes = {
      {"DEMO2024",
       "a normal pack: game 1.7.10, three mods (one zipped, one with the fixed file name), a shader pack, a map"},
      {"SRVLIST1", "a pack named with a quote whose data.fileUrl names the server-list file servers.dat"},
      {"EMPTY001", "a pack with no game and no resource arrays"},
      {"ERR00500", "code 0 with status 500 and a Chinese message"},
      {"NOMAP001", "a pack without the data.map array"},
      {"NOTJSON1", "a reply that is not JSON"},
  };
  return codes;
}

std::optional<std::string> sharedPackReply(const std::string& code, ServerState& state, const SampleCatalog& catalog,
                                           const std::string& siteUrl) {
  // Seeded packs are tried first, then ERR00500 and NOTJSON1, then uploads. A seeded or special
  // code therefore shadows any upload stored under the same string.
  if (const SeededPack* p = seededPack(code)) return packJson(p->spec, p->id, catalog, siteUrl);
  if (code == "ERR00500") {
    nlohmann::ordered_json reply;
    reply["code"] = 0;
    reply["status"] = 500;
    reply["message"] = enc("服务器繁忙,请稍后再试");
    return reply.dump();
  }
  // Sent as the reply body even though it is not JSON.
  if (code == "NOTJSON1") return std::string("<html><body>Service temporarily unavailable</body></html>");
  if (auto u = state.findUpload(code)) return uploadedPackJson(*u, catalog, siteUrl);
  return std::nullopt;
}

std::vector<SharedPackView> featuredPacks(const SampleCatalog& catalog) {
  std::vector<SharedPackView> out;
  // Walks the seeded packs in their listed order, so the works page shows them in that order too.
  for (const SeededPack& p : seededPacks()) {
    const SampleResource* game = byFile(catalog, p.spec.gameFile);
    if (!game) continue;  // nothing a player could import and play
    SharedPackView v;
    v.code = p.code;
    v.viewName = p.spec.viewName;
    v.createrName = p.spec.createrName;
    v.game = game;
    auto fill = [&](std::vector<const SampleResource*>& into, const std::vector<std::string>& files) {
      for (const auto& f : files)
        if (const SampleResource* r = byFile(catalog, f)) into.push_back(r);
    };
    fill(v.mods, p.spec.mods);
    fill(v.gy, p.spec.gy);
    fill(v.maps, p.spec.maps);
    out.push_back(std::move(v));
  }
  return out;
}

SharedPackView sharedPackView(const UploadedPack& u, const SampleCatalog& catalog) {
  SharedPackView v;
  v.code = u.code;
  v.viewName = u.viewName;
  v.createrName = u.createrId;
  v.time = u.time;
  v.size = u.size;
  // Null when the upload names a gameId the catalog lacks; the page then shows an unknown game.
  v.game = catalog.find(u.gameId);
  auto fill = [&](std::vector<const SampleResource*>& into, const std::string& ids) {
    forEachId(ids, [&](const std::string& id) {
      if (const SampleResource* r = catalog.find(id)) into.push_back(r);
    });
  };
  fill(v.mods, u.modIds);
  fill(v.gy, u.gyIds);
  fill(v.maps, u.mapIds);
  return v;
}

InterfaceReply handleInterfaceAction(const ParsedForm& form, ServerState& state, const SampleCatalog& catalog,
                                     const std::string& siteUrl) {
  // act must be the first field; a body with act anywhere else is refused here.
  if (form.fields.empty() || form.fields[0].key != "act") return refuse("the body must start with act=");
  const std::string act = form.fields[0].value;
  const std::vector<std::string>* expected = nullptr;
  for (const auto& [name, fields] : actionFields())
    if (name == act) expected = &fields;
  if (!expected) return refuse("unknown action: " + act);
  // The program sends exactly these fields in exactly this order, each followed by '&'.
  std::string order = "act";
  for (const auto& k : *expected) order += "," + k;
  std::string got;
  for (const auto& f : form.fields) got += (got.empty() ? "" : ",") + f.key;
  // For "act=down&resId=7&x=1&", got is "act,resId,x" but order is "act,resId", so the body is
  // refused. A repeated or missing field changes got the same way.
  if (got != order) return refuse("act=" + act + " wants the fields " + order + " in this order, got " + got);
  // Checked after the field list, so a body with the right fields but no final '&' gets this
  // message.
  if (!form.trailingAmp) return refuse("every field must be followed by '&'");
  for (const auto& f : form.fields) {
    std::string why = encodingError(f);
    // Only upload's viewName must also pass the double-encoding check; the other fields are
    // checked once.
    if (why.empty() && act == "upload" && f.key == "viewName") why = viewNameError(f);
    if (!why.empty()) return refuse(why);
  }

  if (act == "softUpdate") {
    InterfaceReply r = text(wireText(state.softUpdateReply()));
    r.contentType = "application/json; charset=GBK";
    return r;
  }
  if (act == "down") {
    if (form.value("resId").empty()) return refuse("resId is empty");
    return text("ok");
  }
  if (act == "masterInfo") {
    // Only the five count fields must be decimal. masterId is accepted as any text.
    for (const char* k : {"allSize", "saveSize", "modCount", "mapCount", "gyCount"})
      if (!isDecimal(form.value(k))) return refuse(std::string(k) + " is not a decimal integer");
    return text("ok");
  }
  if (act == "downLog") return text("ok");
  if (act == "downMasterInfo") {
    auto reply = sharedPackReply(form.value("incode"), state, catalog, siteUrl);
    // An unknown code gets "[]", still labelled as JSON.
    InterfaceReply r = text(reply ? *reply : "[]");
    r.contentType = "application/json; charset=GBK";
    return r;
  }
  // act == "upload"
  UploadedPack p;
  p.openId = form.value("openId");
  p.gameId = form.value("gameId");
  p.modIds = form.value("modIds");
  p.mapIds = form.value("mapIds");
  p.gyIds = form.value("gyIds");
  p.masterId = form.value("masterId");
  p.size = form.value("size");
  p.createrId = form.value("createrId");
  // get("viewName") cannot be null here, because the field check above requires viewName for
  // upload. A failed double decoding leaves the name empty.
  p.viewName = decodeViewName(*form.get("viewName")).value_or("");
  if (p.openId.empty()) return refuse("openId is empty");
  if (p.masterId.empty()) return refuse("masterId is empty");
  if (!isDecimal(p.size)) return refuse("size is not a decimal integer");
  for (const std::string* ids : {&p.modIds, &p.mapIds, &p.gyIds})
    if (!ids->empty() && ids->front() != '|') return refuse("id lists start with '|'");
  std::string code;
  try {
    // A failure to store is answered with 500, not 400, since the request itself was well formed.
    code = state.addUpload(p);
  } catch (const std::exception& e) {
    InterfaceReply r;
    r.status = 500;
    r.body = "cannot store the pack";
    r.error = e.what();
    return r;
  }
  InterfaceReply r = text("ok");
  // The extraction code the pack was stored under is returned for logging alongside the plain
  // "ok".
  r.uploadCode = code;
  return r;
}

}  // namespace devserver
