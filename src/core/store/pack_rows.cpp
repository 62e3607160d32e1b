#include "core/store/pack_rows.h"

#include <climits>
#include <unordered_map>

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

// The columns packRowOf reads, in its order.
constexpr std::string_view kPackColumns = "imID, gameID, imName, creater, invode, inTime, dbgTime, imStatus, server";

TMCCListData packRowOf(const StepRow& p) {
  TMCCListData d;
  d.imID = p.text(0);
  d.gameID = p.text(1);
  d.imName = p.text(2);
  d.creater = p.text(3);
  d.invode = p.text(4);
  d.inTime = dateOf(p.text(5));
  d.dbgTime = dateOf(p.text(6));
  // The zero date of an older store's empty value means "never run" as well.
  if (d.dbgTime.find("1899") != std::string::npos) d.dbgTime.clear();
  d.imStatus = int32Of(p.integer(7));
  d.server = int32Of(p.integer(8));
  return d;
}

// Members as the two statements below give them: the pack's id, then these.
TResource memberOf(const StepRow& m) { return {m.text(1), int32Of(m.integer(3)), int32Of(m.integer(2))}; }
constexpr std::string_view kMembersSql =
    "SELECT A.imID, A.resID, A.resStatus, B.resType from tbl_IntegrationInfo A LEFT JOIN tbl_localResource B on "
    "A.resID = B.resID";

}  // namespace

Result<std::vector<TMCCListData>> readPackRows(TDM& db) {
  // Read in place rather than through a RowSet: at a thousand packs, copying every value into
  // one and looking each column up by its name cost more than the reading itself.
  std::vector<TMCCListData> rows;
  // In the order the packs were made, as the list has always shown them.
  auto packs = db.each("select " + std::string(kPackColumns) + " from tbl_IntegrationList order by rowid", {},
                       [&rows](const StepRow& p) { rows.push_back(packRowOf(p)); });
  if (!packs) return packs.error();
  // Room for one more: the pack a create adds next is appended without moving every row.
  rows.reserve(rows.size() + 1);
  // Every pack's members in one statement, in the order they were added: one statement per
  // pack would make each reload of the list cost a read of the file per pack.
  std::unordered_map<std::string_view, TResArray*> byPack;
  byPack.reserve(rows.size());
  for (auto& d : rows) byPack.emplace(d.imID, &d.resources);
  auto members = db.each(std::string(kMembersSql) + " order by A.ID", {}, [&byPack](const StepRow& m) {
    if (auto it = byPack.find(m.text(0)); it != byPack.end()) it->second->push_back(memberOf(m));
  });
  if (!members) return members.error();
  return rows;
}

Result<std::optional<TMCCListData>> readPackRow(TDM& db, const std::string& imID) {
  std::optional<TMCCListData> row;
  auto packs = db.each("select " + std::string(kPackColumns) + " from tbl_IntegrationList where imID = ?", {imID},
                       [&row](const StepRow& p) { row = packRowOf(p); });
  if (!packs) return packs.error();
  if (!row) return row;
  auto members = db.each(std::string(kMembersSql) + " where A.imID = ? order by A.ID", {imID},
                         [&row](const StepRow& m) { row->resources.push_back(memberOf(m)); });
  if (!members) return members.error();
  return row;
}

Result<ResInfoList> readKnownResources(TDM& db) {
  // Both tables have a resName (the file name here, the display name in the queue), so the
  // queue's columns are named rather than taken with "*".
  auto q = db.query(
      "select A.*, B.savePath, coalesce(A.fromURL, B.URL) as URL from tbl_localResource A left join "
      "tbl_downloading B on A.resID = B.resID");
  if (!q) return q.error();
  ResInfoList list;
  for (auto r : *q) {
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

Result<void> setPackStatus(TDM& db, const std::string& imID, std::int32_t imStatus) {
  return db.exec("update tbl_IntegrationList set imStatus = ? where imID = ?", {imStatus, imID});
}

Result<void> setMemberStatus(TDM& db, const std::string& imID, const std::string& resID, std::int32_t resStatus) {
  return db.exec("update tbl_IntegrationInfo set resStatus = ? where imID = ? and resID = ?", {resStatus, imID, resID});
}

Result<void> deleteMember(TDM& db, const std::string& imID, const std::string& resID) {
  return db.exec("Delete from tbl_IntegrationInfo where imID = ? and resID = ?", {imID, resID});
}

Result<void> deletePackRows(TDM& db, const std::string& imID) {
  auto list = db.exec("delete from tbl_IntegrationList where imID = ?", {imID});
  auto members = db.exec("delete from tbl_IntegrationInfo where imID = ?", {imID});
  return list ? members : list;
}

Result<void> touchRunTime(TDM& db, const std::string& imID) {
  return db.exec("update tbl_IntegrationList set dbgTime = (select CURRENT_TIMESTAMP) where imID = ?", {imID});
}

Result<void> renamePack(TDM& db, const std::string& imID, const std::string& newName) {
  return db.exec("update tbl_IntegrationList set imName = ? where imID = ?", {newName, imID});
}

Result<std::string> packNameOf(TDM& db, const std::string& imID) {
  auto q = db.query("Select * from tbl_IntegrationList where imID = ?", {imID});
  if (!q) return q.error();
  return q->empty() ? std::string() : (*q)[0].text("imName");
}

Result<std::int64_t> countPacksNamed(TDM& db, const std::string& name) {
  auto q = db.query("Select * from tbl_IntegrationList where imName = ?", {name});
  if (!q) return q.error();
  return static_cast<std::int64_t>(q->count());
}

}  // namespace bw
