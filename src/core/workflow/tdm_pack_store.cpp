#include "core/workflow/tdm_pack_store.h"

#include "core/store/catalog.h"
#include "core/store/pack_records.h"

namespace bw {

namespace {

// "yyyy-MM-dd" of a stored date-time; empty for an empty or unreadable value (which the
// list would otherwise show as the zero date 1899-12-30).
std::string dateOf(const std::string& stored) {
  if (stored.size() < 10) return {};
  for (std::size_t i = 0; i < 10; ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? stored[i] != '-' : (stored[i] < '0' || stored[i] > '9')) return {};
  }
  return stored.substr(0, 10);
}

std::int32_t int32Of(std::int64_t v) { return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<std::int32_t>(v); }

}  // namespace

std::optional<std::vector<TMCCListData>> TdmPackStore::loadPackRows() {
  RowSet packs;
  if (db_.OpenTable(packs, "select * from tbl_IntegrationList") == 0) return std::nullopt;
  std::vector<TMCCListData> rows;
  for (auto p : packs) {
    TMCCListData d;
    d.imID = p.text("imID");
    d.gameID = p.text("gameID");
    d.imName = p.text("imName");
    d.creater = p.text("creater");
    d.invode = p.text("invode");
    d.inTime = dateOf(p.text("inTime"));
    d.dbgTime = dateOf(p.text("dbgTime"));
    // The zero date of an older store's empty value means "never run" as well.
    if (d.dbgTime.find("1899") != std::string::npos) d.dbgTime.clear();
    d.imStatus = int32Of(p.integer("imStatus"));
    d.server = int32Of(p.integer("server"));
    RowSet members;
    db_.OpenTable(members,
                  "SELECT imID, A.resID, A.resStatus, B.resType from tbl_IntegrationInfo A LEFT JOIN "
                  "tbl_localResource B on A.resID = B.resID where A.imID = ?",
                  {d.imID});
    for (auto m : members)
      d.resources.push_back({m.text("resID"), int32Of(m.integer("resType")), int32Of(m.integer("resStatus"))});
    rows.push_back(std::move(d));
  }
  return rows;
}

std::optional<ResInfoList> TdmPackStore::loadKnownResources() {
  RowSet q;
  // Both tables have a resName (the file name here, the display name in the queue), so the
  // queue's columns are named rather than taken with "*".
  if (db_.OpenTable(q,
                    "select A.*, B.savePath, coalesce(A.fromURL, B.URL) as URL from tbl_localResource A left join "
                    "tbl_downloading B on A.resID = B.resID") == 0)
    return std::nullopt;
  ResInfoList list;
  for (auto r : q) {
    auto e = std::make_shared<TResInfo>();
    e->resType = int32Of(r.integer("resType"));
    e->resSize = int32Of(r.integer("resSize"));
    e->isDown = int32Of(r.integer("isDown"));
    e->zip = int32Of(r.integer("zip"));
    e->resID = r.text("resID");
    e->viewName = r.text("viewName");
    e->resName = r.text("resName");
    e->runExe = r.text("runExe");
    e->setVersion(r.text("version"));
    e->shortDesc = r.text("shortDesc");
    e->savePath = r.text("savePath");
    e->url = r.text("URL");
    e->taskHandle = 0;
    list.push_back(std::move(e));
  }
  return list;
}

bool TdmPackStore::createPackRecords(const std::string& creatorId) {
  return bw::createPackRecords(ctx_, db_, creatorId);
}

bool TdmPackStore::setPackStatus(const std::string& imID, std::int32_t imStatus) {
  return db_.ExecSQL("update tbl_IntegrationList set imStatus = ? where imID = ?", {imStatus, imID});
}

bool TdmPackStore::setMemberStatus(const std::string& imID, const std::string& resID, std::int32_t resStatus) {
  return db_.ExecSQL("update tbl_IntegrationInfo set resStatus = ? where imID = ? and resID = ?",
                     {resStatus, imID, resID});
}

bool TdmPackStore::deleteMember(const std::string& imID, const std::string& resID) {
  return db_.ExecSQL("Delete from tbl_IntegrationInfo where imID = ? and resID = ?", {imID, resID});
}

bool TdmPackStore::deletePack(const std::string& imID) {
  bool a = db_.ExecSQL("delete from tbl_IntegrationList where imID = ?", {imID});
  bool b = db_.ExecSQL("delete from tbl_IntegrationInfo where imID = ?", {imID});
  return a && b;
}

bool TdmPackStore::touchRunTime(const std::string& imID) {
  return db_.ExecSQL("update tbl_IntegrationList set dbgTime = (select CURRENT_TIMESTAMP) where imID = ?", {imID});
}

std::string TdmPackStore::packNameOf(const std::string& imID) {
  RowSet q;
  if (db_.OpenTable(q, "Select * from tbl_IntegrationList where imID = ?", {imID}) == 0) return {};
  return q[0].text("imName");
}

std::int64_t TdmPackStore::countPacksNamed(const std::string& name) {
  RowSet q;
  return db_.OpenTable(q, "Select * from tbl_IntegrationList where imName = ?", {name});
}

bool TdmPackStore::renamePack(const std::string& imID, const std::string& newName) {
  return db_.ExecSQL("update tbl_IntegrationList set imName = ? where imID = ?", {newName, imID});
}

std::string TdmPackStore::safePackName(const std::string& name) { return makeSafePackName(name); }

void TdmPackStore::close() { db_.close(); }

std::optional<CatalogResource> TdmPackStore::parseResourceLink(const std::string& json) {
  CatalogRecord rec;
  bool ok;
  {
    // The parser always lists what it read for the import window; a catalog click is not an
    // import, so that row is taken back out.
    std::lock_guard lock(ctx_.listsMutex);
    std::size_t before = ctx_.importedItems.size();
    ok = parseResourceJson(ctx_, json, false, &rec);
    if (ctx_.importedItems.size() > before) ctx_.importedItems.resize(before);
  }
  if (!ok) return std::nullopt;
  CatalogResource r;
  r.type = rec.resType;
  r.zip = rec.zip;
  r.version = rec.version;
  r.url = rec.url;
  r.sizeText = rec.size;
  r.shortDesc = rec.shortDesc;
  r.runExe = rec.runExe;
  r.resId = rec.resID;
  r.name = rec.viewName;
  return r;
}

}  // namespace bw
