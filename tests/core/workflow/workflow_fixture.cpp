#include "workflow_fixture.h"

#include "core/common/codec.h"
#include "core/store/row_set.h"

namespace wftest {

// Pads the tag with '0' up to 32 characters and cuts a longer tag down to 32, e.g. "g1" becomes
// "g1" followed by thirty zeros.
std::string rid(const std::string& tag) {
  std::string id = tag;
  id.resize(32, '0');
  return id;
}

WorkflowTest::WorkflowTest() {
  ctx.dataDir = dir / "data";
  std::filesystem::create_directories(ctx.dataDir);
  ctx.configIni = std::make_unique<bw::IniFile>(ctx.configPath());
  ctx.appVersion = "1.0.0.66";
  std::filesystem::create_directories(dir / "disk");
  ctx.configIni->writeString("MAIN", "DOWNDRIVE", (dir / "disk").string());
  bw::applyDownloadLocation(ctx, dir / "disk");
  // The store and the presenter both use this connection, so it must be open before either is
  // built.
  db = std::make_unique<bw::TDM>(ctx.databasePath(), prompt);
  db->ConnectDatabase();
  store = std::make_unique<bw::TdmPackStore>(ctx, *db);
  main = std::make_unique<bw::MainPresenter>(ctx, prompt, view, services());
}

bw::WorkflowServices WorkflowTest::services() {
  bw::WorkflowServices svc;
  svc.store = store.get();
  svc.downloads = &ports;
  svc.extraction = &ports;
  svc.imports = &ports;
  svc.reports = &ports;
  svc.java = &ports;
  svc.http = &ports;
  svc.platform = &platform;
  return svc;
}

void WorkflowTest::removeFoldersWith(bw::PackDeletions& deletions) {
  // `deletions` is kept only by pointer, so it must outlive the rebuilt presenter; the old
  // presenter and its loaded lists are dropped.
  bw::WorkflowServices svc = services();
  svc.deletions = &deletions;
  main = std::make_unique<bw::MainPresenter>(ctx, prompt, view, svc);
}

void WorkflowTest::addResource(const std::string& id, int type, const std::string& viewName, const std::string& resName,
                               bool onDisk, const std::string& runExe) {
  // isDown is the inverse of `onDisk`: a resource not yet on disk is stored with isDown = 1.
  ASSERT_TRUE(db->ExecSQL(
      "insert into tbl_localResource (resType, resID, viewName, resName, runExe, version, resSize, shortDesc, isDown, "
      "zip) values (?, ?, ?, ?, ?, '1.0', 3, 'd', ?, 0)",
      {type, id, viewName, resName, runExe, onDisk ? 0 : 1}));
  if (onDisk) bwtest::writeText(ctx.resourcesDir / resName, "archive");
}

void WorkflowTest::addPack(const std::string& imID, const std::string& name, const std::string& gameID, int imStatus,
                           std::vector<std::pair<std::string, int>> members, const std::string& invode, int server) {
  // ASSERT_TRUE inside a void helper only leaves the helper; the calling test keeps running.
  ASSERT_TRUE(db->ExecSQL(
      "insert into tbl_IntegrationList (imID, imName, creater, gameID, imStatus, server, invode, inTime, dbgTime) "
      "values (?, ?, 'u1', ?, ?, ?, ?, '2026-12-01 10:00:00', '')",
      {imID, name, gameID, imStatus, server, invode}));
  for (const auto& [res, status] : members)
    ASSERT_TRUE(
        db->ExecSQL("insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?, ?, ?)", {imID, res, status}));
}

void WorkflowTest::placeFile(const std::filesystem::path& p, const std::string& text) { bwtest::writeText(p, text); }

void WorkflowTest::load() {
  main->selection().LoadKnownResources();
  main->packs().LoadPackList();
}

std::string WorkflowTest::query1(const std::string& sql, const std::vector<bw::SqlValue>& params) {
  bw::RowSet rows;
  if (db->OpenTable(rows, sql, params) == 0) return "<none>";
  return rows[0].value(rows.columns()[0]).text();
}

int WorkflowTest::rowIndexOf(const std::string& name) const {
  const auto& rows = main->packs().packRows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].imName == name) return static_cast<int>(i);
  return -1;
}

std::string WorkflowTest::downLink(const std::string& resId, int type, const std::string& name, const std::string& file,
                                   const std::string& size, const std::string& runexe) {
  // The catalog percent-encodes its texts over GBK bytes.
  auto enc = [](const std::string& s) { return bw::urlEncodeBytes(bw::utf8ToGbk(s)); };
  // Only name, runexe, description and url are encoded; resId and size go in as given.
  return "bwpk://down={\"name\":\"" + enc(name) + "\",\"resId\":\"" + resId + "\",\"runexe\":\"" + enc(runexe) +
         "\",\"shortDres\":\"" + enc("desc") + "\",\"size\":\"" + size + "\",\"url\":\"" +
         enc("http://127.0.0.1:1/files/" + file) + "\",\"version\":\"1.7.10\",\"type\":" + std::to_string(type) +
         ",\"zip\":0}";
}

}  // namespace wftest
