/*
 * Reads and writes the download queue table and the pack membership rows through TDM, and hands
 * each answer back as a Result so that a database failure stays distinct from an empty answer.
 * Row-returning queries pass through small helpers: queueRows copies each row into a
 * QueuedDownload, and anyRow reduces a row set to whether it has any row. Single statements go
 * straight to db.exec or db.query. The two multi-row changes use a TDM::Batch and commit it
 * explicitly, turning anything the batch throws into a Failed error. No state is kept between
 * calls.
 */
#include "core/store/download_records.h"

#include "core/common/util.h"

namespace bw {

namespace {

// Copies five columns of each row, looked up by column name, and keeps the row order of the query,
// so queuedDownloads' order by id yields oldest first.
std::vector<QueuedDownload> queueRows(const RowSet& rows) {
  std::vector<QueuedDownload> out;
  out.reserve(rows.count());
  for (auto row : rows)
    out.push_back(
        {row.text("resID"), row.text("resName"), row.text("filename"), row.text("savePath"), row.text("url")});
  return out;
}

// A failed query's error passes through unchanged; only a successful row set is converted.
Result<std::vector<QueuedDownload>> queueRowsOf(Result<RowSet> rows) {
  if (!rows) return rows.error();
  return queueRows(*rows);
}

// True when the query returned at least one row; what the rows contain is never looked at.
Result<bool> anyRow(Result<RowSet> rows) {
  if (!rows) return rows.error();
  return !rows->empty();
}

// Batch statements report failure by throwing, so the exception's message becomes the Error's
// text.
Error batchError(const std::exception& e) { return Error{ErrorCode::Failed, e.what()}; }

}  // namespace

Result<std::vector<QueuedDownload>> queuedDownloads(TDM& db) {
  return queueRowsOf(db.query("select * from tbl_Downloading order by id"));
}

Result<std::vector<QueuedDownload>> queuedDownloadsOf(TDM& db, const std::string& resID) {
  return queueRowsOf(db.query("Select * from tbl_downloading where resID = ?", {resID}));
}

Result<bool> downloadQueuedFrom(TDM& db, const std::string& url) {
  return anyRow(db.query("Select * from tbl_downloading where url = ?", {url}));
}

Result<void> queueDownload(TDM& db, const QueuedDownload& d) {
  return db.exec("insert into tbl_downloading (resID, resName, fileName, savePath, url) values (?, ?, ?, ?, ?)",
                 {d.resID, d.resName, d.fileName, d.savePath, d.url});
}

Result<void> resetDownloadFailures(TDM& db) { return db.exec("update tbl_Downloading set ErrCount = 0"); }

Result<void> countDownloadFailure(TDM& db, const std::string& resID) {
  return db.exec("update tbl_Downloading set errCount = ifnull(errCount, 0) + 1 where resId = ?", {resID});
}

Result<void> markResourcePresent(TDM& db, const std::string& resID) {
  // These are two separate statements. If the delete fails after the update succeeded, the
  // resource stays marked present while its queue row remains.
  if (auto marked = db.exec("update tbl_localResource set isDown = 0 where resID = ?", {resID}); !marked) return marked;
  return forgetQueuedDownload(db, resID);
}

Result<void> recordDownloadComplete(TDM& db, const std::string& resID) {
  try {
    // An exception from either statement skips commit, so neither write is committed.
    TDM::Batch batch(db);
    batch.exec("update tbl_localResource set isDown = 0 where resID = ?", {resID});
    batch.exec("Delete from tbl_downloading where resID = ?", {resID});
    batch.commit();
    return {};
  } catch (const std::exception& e) {
    return batchError(e);
  }
}

Result<void> forgetQueuedDownload(TDM& db, const std::string& resID) {
  return db.exec("Delete from tbl_downloading where resID = ?", {resID});
}

Result<void> forgetUnfetchedResource(TDM& db, const std::string& resID, const std::string& imID) {
  return db.exec(
      "Delete from tbl_localResource where resID = ? and isDown = 1 and resID not in "
      "(select resID from tbl_IntegrationInfo where imID <> ?)",
      {resID, imID});
}

Result<bool> queueFetchAgain(TDM& db, const std::string& resID, const std::string& savePath) {
  try {
    TDM::Batch batch(db);
    batch.exec("update tbl_localResource set isDown = 1 where resID = ?", {resID});
    // The insert happens only when no queue row exists. It copies viewName into resName, resName
    // into fileName and fromURL into url. It selects nothing when fromURL is null or empty.
    if (batch.count("Select * from tbl_downloading where resID = ?", {resID}) == 0)
      batch.exec(
          "insert into tbl_downloading (resID, resName, fileName, savePath, url) select resID, viewName, resName, ?, "
          "fromURL from tbl_localResource where resID = ? and ifnull(fromURL, '') <> ''",
          {savePath, resID});
    // Counted again after the insert, so an existing row and a newly inserted one both give true.
    // False only when the insert found no address, and the isDown update is committed even then.
    const bool queued = batch.count("Select * from tbl_downloading where resID = ?", {resID}) > 0;
    batch.commit();
    return queued;
  } catch (const std::exception& e) {
    return batchError(e);
  }
}

Result<std::string> packOfResource(TDM& db, const std::string& resID) {
  auto rows = db.query("Select * from tbl_IntegrationInfo where resID = ?", {resID});
  if (!rows) return rows.error();
  // Several packs may list the resource; the first row returned is taken, and the query sets no
  // order.
  return rows->empty() ? std::string() : (*rows)[0].text("imID");
}

Result<std::vector<std::string>> packMemberIds(TDM& db, const std::string& imID) {
  // (The two blanks before the value are as the program has always sent the statement.)
  auto rows = db.query("Select * from tbl_IntegrationInfo where imID =  ?", {imID});
  if (!rows) return rows.error();
  std::vector<std::string> ids;
  for (auto row : *rows) ids.push_back(row.text("resID"));
  return ids;
}

Result<bool> resourceInOtherPack(TDM& db, const std::string& resID, const std::string& imID) {
  return anyRow(db.query("Select * from tbl_IntegrationInfo where resID = ? and imID <> ?", {resID, imID}));
}

Result<bool> packWaitsForDownloads(TDM& db, const std::string& imID) {
  return anyRow(db.query(
      "Select * from tbl_downloading where resID in (select resID from tbl_IntegrationInfo where imID = ?)", {imID}));
}

// Like packWaitsForDownloads, but a queue row of exceptResID does not count; with no other member
// queued the answer is false.
Result<bool> packWaitsForOthers(TDM& db, const std::string& imID, const std::string& exceptResID) {
  return anyRow(db.query(
      "Select * from tbl_downloading where resid <> ? and resID in (select resID from tbl_IntegrationInfo where imID = "
      "?)",
      {exceptResID, imID}));
}

Result<void> markPackConfigured(TDM& db, const std::string& imID) {
  return db.exec("update tbl_IntegrationList set imStatus = 1 where imID = ?", {imID});
}

}  // namespace bw
