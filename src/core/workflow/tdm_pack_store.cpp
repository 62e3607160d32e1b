/*
 * Adapts the PackStore port to the program's database. Most methods forward to a free function of
 * the store layer over the shared TDM connection and turn its Result into the plain bool, string
 * or number the windows expect. Creating a pack is the one path with a choice of thread. With a
 * writer set, the input is gathered on the calling thread, the write runs on the worker, and
 * `done` comes from the writer's completion callback. Link parsing never touches the database; it
 * only converts a catalog record.
 */
#include "core/workflow/tdm_pack_store.h"

#include <memory>

#include "core/store/catalog.h"
#include "core/store/pack_records.h"
#include "core/store/pack_rows.h"

namespace bw {

Result<std::vector<TMCCListData>> TdmPackStore::loadPackRows() { return readPackRows(db_); }

Result<std::optional<TMCCListData>> TdmPackStore::loadPackRow(const std::string& imID) {
  return readPackRow(db_, imID);
}

Result<ResInfoList> TdmPackStore::loadKnownResources() { return readKnownResources(db_); }

bool TdmPackStore::createPackRecords(const std::string& creatorId) {
  return bw::createPackRecords(ctx_, db_, creatorId);
}

void TdmPackStore::createPackRecordsThen(const std::string& creatorId, std::function<void(bool)> done) {
  // Without a writer, the write happens here and `done` runs before this returns.
  if (!writer_) return done(createPackRecords(creatorId));
  // The input is built from the context here, on the calling thread; the worker lambda uses only
  // this input and db_, never ctx_.
  auto input = std::make_shared<PackRecordsInput>(packRecordsInput(ctx_, creatorId));
  // Shared by the two lambdas and starts false, so `done` reports failure unless the worker's
  // write set it.
  auto ok = std::make_shared<bool>(false);
  writer_->run([this, input, ok] { *ok = bw::createPackRecords(*input, db_); },
               [done = std::move(done), ok] { done(*ok); });
}

// The windows go on whatever these answer; the store has traced the statement that failed.
bool TdmPackStore::setPackStatus(const std::string& imID, std::int32_t imStatus) {
  return bw::setPackStatus(db_, imID, imStatus).ok();
}

bool TdmPackStore::setMemberStatus(const std::string& imID, const std::string& resID, std::int32_t resStatus) {
  return bw::setMemberStatus(db_, imID, resID, resStatus).ok();
}

bool TdmPackStore::deleteMember(const std::string& imID, const std::string& resID) {
  return bw::deleteMember(db_, imID, resID).ok();
}

bool TdmPackStore::deletePack(const std::string& imID) { return deletePackRows(db_, imID).ok(); }

bool TdmPackStore::touchRunTime(const std::string& imID) { return bw::touchRunTime(db_, imID).ok(); }

// A failed read gives an empty name, the same answer as a missing pack.
std::string TdmPackStore::packNameOf(const std::string& imID) { return bw::packNameOf(db_, imID).value_or({}); }

std::int64_t TdmPackStore::countPacksNamed(const std::string& name) {
  // A failed count reads as zero, the same as no pack of that name.
  return bw::countPacksNamed(db_, name).value_or(0);
}

bool TdmPackStore::renamePack(const std::string& imID, const std::string& newName) {
  return bw::renamePack(db_, imID, newName).ok();
}

std::string TdmPackStore::safePackName(const std::string& name) { return makeSafePackName(name); }

void TdmPackStore::close() { db_.close(); }

std::optional<CatalogResource> TdmPackStore::parseResourceLink(const std::string& json) {
  // Read only: a catalog click is not an import, so nothing joins the import window's list.
  auto read = readCatalogRecord(json);
  if (!read) return std::nullopt;
  const CatalogRecord& rec = *read;
  // Fields map one to one; only the names differ (size to sizeText, resID to resId, viewName to
  // name).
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
