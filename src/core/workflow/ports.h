#pragma once
// What the main window's logic needs from the other subsystems, as small interfaces: the
// pack records in the database, the download queue, the import run, the
// usage reports and the Java check. The program wires the real subsystems in (see
// services.h); a port left empty means that subsystem is not available in this run, and the
// workflow goes on without it, as it does when a library fails to load.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/records.h"
#include "core/common/result.h"
#include "core/download/download_ports.h"

namespace bw {

// One catalog resource as a "bwpk://down=" link carries it, decoded.
struct CatalogResource {
  std::int32_t type = 0;
  std::int32_t zip = 0;
  std::string version;
  std::string url;
  std::string sizeText;
  std::string shortDesc;
  std::string runExe;
  std::string resId;
  std::string name;
};

class PackStore {
 public:
  virtual ~PackStore() = default;
  // All pack rows with their members, in database order; an empty list when there are none,
  // an Error when they cannot be read.
  virtual Result<std::vector<TMCCListData>> loadPackRows() = 0;
  // One pack's row with its members; nullopt when there is no such pack, an Error when it
  // cannot be read.
  virtual Result<std::optional<TMCCListData>> loadPackRow(const std::string& imID) = 0;
  // The known resources joined with their download rows; empty when there are none, an Error
  // when they cannot be read.
  virtual Result<ResInfoList> loadKnownResources() = 0;
  // Writes the current selection as the pack `currentPackId` (one transaction).
  virtual bool createPackRecords(const std::string& creatorId) = 0;
  // The same, with `done` called on the calling (UI) thread afterwards with the result. The
  // selection is read before this returns; a store may do the writing on a worker (so a
  // commit waiting for a busy disk never holds the window) and call `done` later.
  virtual void createPackRecordsThen(const std::string& creatorId, std::function<void(bool)> done) {
    done(createPackRecords(creatorId));
  }
  virtual bool setPackStatus(const std::string& imID, std::int32_t imStatus) = 0;
  virtual bool setMemberStatus(const std::string& imID, const std::string& resID, std::int32_t resStatus) = 0;
  virtual bool deleteMember(const std::string& imID, const std::string& resID) = 0;
  // Removes the pack row and its member rows.
  virtual bool deletePack(const std::string& imID) = 0;
  // dbgTime = now.
  virtual bool touchRunTime(const std::string& imID) = 0;
  virtual std::string packNameOf(const std::string& imID) = 0;
  virtual std::int64_t countPacksNamed(const std::string& name) = 0;
  virtual bool renamePack(const std::string& imID, const std::string& newName) = 0;
  // A pack name as the store keeps it: one safe folder name.
  virtual std::string safePackName(const std::string& name) = 0;
  // Closes the connection for good (initialising the program removes the file next).
  virtual void close() = 0;
  // The catalog record of a "bwpk://down=" link (the text after the 12-character prefix);
  // nullopt when it cannot be read.
  virtual std::optional<CatalogResource> parseResourceLink(const std::string& json) = 0;
};

class DownloadPort {
 public:
  virtual ~DownloadPort() = default;
  // Hands the queue to the engine. It may return before the engine has every task (the
  // desktop program makes them on a worker); the queue's figures and rows follow as usual.
  virtual void startDownloads() = 0;
  virtual void resumeDownloads() = 0;
  // Stops and forgets the downloads of one unconfigured pack (the poller is suspended first).
  virtual void cancelPackDownloads(const std::string& imID) = 0;
  // Takes up one pack whose downloads were given up on, as a resume does for all.
  virtual void resumePack(const std::string& imID) { (void)imID; }
  // Why the downloads of a pack were given up on in this run, in the player's words; empty
  // when they were not.
  virtual std::string stoppedReason(const std::string& imID) {
    (void)imID;
    return {};
  }
};

class ImportPort {
 public:
  virtual ~ImportPort() = default;
  // Starts reading the shared pack with extraction code `code`.
  virtual void startImport(const std::string& code) = 0;
  // True while an import's request or its delivery has not finished.
  virtual bool importRunning() const { return false; }
};

class ReportPort {
 public:
  virtual ~ReportPort() = default;
  virtual void reportStartup(const std::string& appVersion) = 0;
  virtual void reportPackCreated(const std::string& packId) = 0;
};

class JavaPort {
 public:
  virtual ~JavaPort() = default;
  virtual bool javaInstalled() = 0;
};

class HttpPort {
 public:
  virtual ~HttpPort() = default;
  virtual bool get(const std::string& url, std::string& body) = 0;
};

}  // namespace bw
