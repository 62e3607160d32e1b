#pragma once
// The download queue's table and the rows it touches: what the queue, the extraction runs,
// the Java provisioning and the terminal read and write about downloads. Every statement
// runs through the connection's lock; the two that change several rows together
// (recordDownloadComplete, queueFetchAgain) run as one batch, holding the lock from "begin"
// to "commit", so no statement of another thread lands between their writes.
//
// Each answers a Result: an Error when the database could not be read or written, told apart
// from an empty answer (no queued download, no pack holding the resource).
#include <string>
#include <vector>

#include "core/common/result.h"
#include "core/store/tdm.h"

namespace bw {

// One row of the queue, in the order the queue was filled.
struct QueuedDownload {
  std::string resID;
  std::string resName;   // the display name
  std::string fileName;  // the file in savePath
  std::string savePath;  // a folder text ending with a separator
  std::string url;
};

// Every queued download, oldest first.
Result<std::vector<QueuedDownload>> queuedDownloads(TDM& db);
// The queued downloads of one resource (normally one).
Result<std::vector<QueuedDownload>> queuedDownloadsOf(TDM& db, const std::string& resID);
// Whether a download from `url` is queued already.
Result<bool> downloadQueuedFrom(TDM& db, const std::string& url);
// Adds a download to the queue.
Result<void> queueDownload(TDM& db, const QueuedDownload& download);

// Downloads stopped by an earlier run get their tries again: every failure count goes to 0.
Result<void> resetDownloadFailures(TDM& db);
// One more failure of this resource's download (a row inserted without a count starts at 0).
Result<void> countDownloadFailure(TDM& db, const std::string& resID);

// The resource's file is in the resources folder: it is marked present and its queue row
// goes (the second only once the first is recorded).
Result<void> markResourcePresent(TDM& db, const std::string& resID);
// The same two writes as one unit, for a download that has just completed: if either fails,
// neither is kept and the next start resumes or skips the download.
Result<void> recordDownloadComplete(TDM& db, const std::string& resID);
// Forgets the queue row of a resource.
Result<void> forgetQueuedDownload(TDM& db, const std::string& resID);
// Forgets the catalog row of a resource of pack `imID` that is still to be fetched and that
// no other pack holds; one that is here, or that another pack holds, stays known.
Result<void> forgetUnfetchedResource(TDM& db, const std::string& resID, const std::string& imID);

// A resource whose file turned out broken (and has been removed) is marked missing and queued
// again from the address it was fetched from, into `savePath`, unless it is queued already.
// True when the queue holds it afterwards; false when there is no address to fetch it from.
Result<bool> queueFetchAgain(TDM& db, const std::string& resID, const std::string& savePath);

// The pack that holds a resource, "" when none does.
Result<std::string> packOfResource(TDM& db, const std::string& resID);
// The resIDs of a pack's members, in the order they were added.
Result<std::vector<std::string>> packMemberIds(TDM& db, const std::string& imID);
// Whether a pack other than `imID` holds the resource.
Result<bool> resourceInOtherPack(TDM& db, const std::string& resID, const std::string& imID);
// Whether any member of the pack is still queued, leaving out `exceptResID` when given.
Result<bool> packWaitsForDownloads(TDM& db, const std::string& imID);
Result<bool> packWaitsForOthers(TDM& db, const std::string& imID, const std::string& exceptResID);

// The pack is configured: everything is placed (imStatus 1).
Result<void> markPackConfigured(TDM& db, const std::string& imID);

}  // namespace bw
