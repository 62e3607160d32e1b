#include "core/store/pack_records.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "core/common/fs_util.h"
#include "core/common/util.h"

namespace bw {
namespace {

constexpr std::string_view kPackWord = "整合包";

// The length of the longest prefix of `text` within `limit` bytes that does not split a
// UTF-8 sequence.
std::size_t cutPoint(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t i = limit;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

// The values of one statement, each built once in place: a braced list would copy every
// text twice (into the list, then out of it), which is most of the cost of a large pack's
// inserts beside the engine's own.
template <class... V>
SqlParams valuesOf(V&&... values) {
  SqlParams params;
  params.reserve(sizeof...(V));
  (params.emplace_back(std::forward<V>(values)), ...);
  return params;
}

// What a new name must not collide with besides the database's names.
struct Naming {
  bool importing = false;
  std::string importName;
  std::filesystem::path packsRoot;
};

bool nameTaken(const Naming& naming, TDM& db, const std::string& name) {
  RowSet rows;
  if (db.OpenTable(rows, "Select imID as A from tbl_IntegrationList where imName = ?", {name}) > 0) return true;
  if (naming.packsRoot.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(naming.packsRoot / name, ec));
}

std::string makePackName(const Naming& naming, TDM& db, std::string_view gameResID, std::string_view gameViewName);

}  // namespace

std::string makeSafePackName(std::string_view name) {
  std::string safe(name.substr(0, cutPoint(name, kPackNameMaxBytes)));
  for (char& c : safe) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (safe.empty()) return std::string(kPackWord);
  if (safe.find_first_not_of('.') == std::string::npos) safe.assign(safe.size(), '_');
  return safe;
}

namespace {

std::string makePackName(const Naming& naming, TDM& db, std::string_view gameResID, std::string_view gameViewName) {
  std::string base;
  RowSet rows;
  int n = 0;
  if (naming.importing) {
    base = makeSafePackName(naming.importName);
    n = db.OpenTable(rows, "Select imID as A from tbl_IntegrationList where imName = ?", {base});
  } else if (gameResID.size() == 32) {
    base = makeSafePackName(std::string(gameViewName) + "-" + std::string(kPackWord));
    // Counted by the engine: a library of many packs of one game would otherwise hand every
    // one of their ids over only to have them counted here.
    if (db.OpenTable(rows, "Select count(*) as A from tbl_IntegrationList where gameID = ?", {gameResID}) > 0)
      n = static_cast<int>(rows[0].integer("A"));
  } else {
    trace("获取整合包名称,传入资源ID错误:" + std::string(gameResID));
    base = makeSafePackName("");
  }
  for (;; ++n) {
    std::string name = n == 0 ? base : base + std::to_string(n);
    if (!nameTaken(naming, db, name)) return name;
  }
}

}  // namespace

std::string makePackName(const AppContext& ctx, TDM& db, std::string_view gameResID, std::string_view gameViewName) {
  return makePackName(Naming{ctx.importing, ctx.importName, ctx.packsRoot}, db, gameResID, gameViewName);
}

PackRecordsInput packRecordsInput(const AppContext& ctx, std::string_view creatorId) {
  PackRecordsInput input;
  input.creatorId = creatorId;
  input.packsRoot = ctx.packsRoot;
  input.resourcesDir = ctx.resourcesDir;
  input.dataDir = ctx.dataDir;
  MutexLock lock(ctx.listsMutex);
  input.selection.reserve(ctx.selectedResources.size());
  std::unordered_set<std::string_view> picked;
  for (const auto& entry : ctx.selectedResources)
    if (entry) {
      input.selection.push_back(*entry);
      picked.insert(entry->resID);
    }
  for (const auto& entry : ctx.knownResources)
    if (entry && picked.contains(entry->resID)) input.known.push_back(*entry);
  input.packId = ctx.currentPackId;
  input.shareCode = ctx.shareCode;
  input.server = ctx.serverFileUrl.empty() ? 0 : 1;
  input.importing = ctx.importing;
  input.importName = ctx.importName;
  return input;
}

bool createPackRecords(AppContext& ctx, TDM& db, std::string_view creatorId) {
  return createPackRecords(packRecordsInput(ctx, creatorId), db);
}

bool createPackRecords(const PackRecordsInput& input, TDM& db) {
  const auto& selection = input.selection;
  const std::string& packId = input.packId;
  std::unordered_map<std::string_view, std::vector<const TResInfo*>> known;
  for (const TResInfo& entry : input.known) known[entry.resID].push_back(&entry);
  const Naming naming{input.importing, input.importName, input.packsRoot};
  // The first known entry with this id whose file is on disk (findLocalResource, without a
  // walk of the whole list for every resource of a large selection).
  auto localCopy = [&](const std::string& resID, const std::string& url) -> const TResInfo* {
    auto it = known.find(resID);
    if (it == known.end() || input.resourcesDir.empty()) return nullptr;
    for (const TResInfo* entry : it->second) {
      // A file fetched from another address is another file, whatever the id says.
      if (!entry->url.empty() && !url.empty() && entry->url != url) continue;
      std::error_code ec;
      if (isSafeFileName(entry->resName) && std::filesystem::is_regular_file(input.resourcesDir / entry->resName, ec))
        return entry;
    }
    return nullptr;
  };

  try {
    TDM::Batch batch(db);
    // The existence checks, read once: the batch holds the connection, so only its own
    // inserts change these tables until it ends, and they are noted as they go. One entry per
    // resource id says where it is already: a set per table would build, hash and free every
    // id once per table.
    enum : std::uint8_t { kInCatalog = 1, kAddedNow = 2, kQueued = 4, kMember = 8 };
    std::unordered_map<std::string, std::uint8_t> seen;
    seen.reserve(selection.size() * 2);
    for (auto row : batch.open("Select resID from tbl_localResource")) seen[row.text("resID")] |= kInCatalog;
    for (auto row : batch.open("Select resID from tbl_downloading")) seen[row.text("resID")] |= kQueued;
    for (auto row : batch.open("Select resID from tbl_IntegrationInfo where imID = ?", {packId}))
      seen[row.text("resID")] |= kMember;
    bool packRowExists = batch.count("Select * from tbl_IntegrationList where imID = ?", {packId}) > 0;

    for (const TResInfo& item : selection) {
      const TResInfo* entry = &item;
      std::string resID = entry->resID, viewName = entry->viewName;
      const TResInfo* local = localCopy(entry->resID, entry->url);
      if (local) {
        trace("在本地资源库里面找到对应资源,不用下载:" + entry->viewName);
        resID = local->resID;
        viewName = local->viewName;
      }
      std::uint8_t& where = seen[resID];
      if (!local) {
        if (!(where & kInCatalog)) {
          where |= kInCatalog | kAddedNow;
          batch.exec(
              "insert into tbl_localResource (resType, resID, viewName, resName, runExe, version, resSize, shortDesc, "
              "isDown, zip, fromURL) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              valuesOf(entry->resType, resID, viewName, entry->resName, entry->runExe, entry->version, entry->resSize,
                       entry->shortDesc, entry->isDown, entry->zip, entry->url));
        } else if (!entry->url.empty()) {
          // Known, but its file is missing or came from elsewhere: the row now names the
          // file about to be fetched, so nothing reads the old one for this resource again.
          batch.exec("update tbl_localResource set resName = ?, fromURL = ?, isDown = 1 where resID = ?",
                     {entry->resName, entry->url, resID});
        }
        if (!(where & kQueued)) {
          where |= kQueued;
          batch.exec("insert into tbl_downloading (resID, resName, fileName, savePath, url) values (?, ?, ?, ?, ?)",
                     valuesOf(resID, viewName, entry->resName, entry->savePath, entry->url));
        }
      }
      // A resource recorded before keeps its row; a launcher named now must still reach it,
      // or the pack's game is found but has nothing to start.
      if (!entry->runExe.empty() && !(where & kAddedNow))
        batch.exec("update tbl_localResource set runExe = ? where resID = ? and ifnull(runExe, '') <> ?",
                   {entry->runExe, resID, entry->runExe});
      if (!(where & kMember)) {
        where |= kMember;
        batch.exec("insert into tbl_IntegrationInfo (imID, resID, resStatus) values (?, ?, 1)",
                   valuesOf(packId, resID));
      }
      if (entry->resType == kResGame && !packRowExists) {
        std::string name = makePackName(naming, db, resID, viewName);
        batch.exec(
            "insert into tbl_IntegrationList (imID, imName, creater, gameID, imStatus, server, invode, inTime, "
            "dbgTime) values (?, ?, ?, ?, 0, ?, ?, ?, '')",
            {packId, name, input.creatorId, resID, input.server, input.shareCode,
             formatLocalTime("yyyy-MM-dd hh:mm:ss")});
        packRowExists = true;
      }
    }
    batch.commit();
    return true;
  } catch (const std::exception& e) {
    trace(std::string("createPackRecords: ") + e.what());
  }
  try {
    appendErrorLog(input.dataDir, "ExecSQL failed!!");
  } catch (const std::exception& e) {
    trace(std::string("error log: ") + e.what());
  }
  return false;
}

}  // namespace bw
