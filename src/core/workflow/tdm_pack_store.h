#pragma once
// The workflow's pack records in the program's database.
#include "core/common/app_context.h"
#include "core/common/serial_worker.h"
#include "core/store/tdm.h"
#include "core/workflow/ports.h"

namespace bw {

class TdmPackStore : public PackStore {
 public:
  TdmPackStore(AppContext& ctx, TDM& db) : ctx_(ctx), db_(db) {}

  Result<std::vector<TMCCListData>> loadPackRows() override;
  Result<std::optional<TMCCListData>> loadPackRow(const std::string& imID) override;
  Result<ResInfoList> loadKnownResources() override;
  bool createPackRecords(const std::string& creatorId) override;
  // On `writer` once one is given (the desktop program), at once otherwise.
  void createPackRecordsThen(const std::string& creatorId, std::function<void(bool)> done) override;
  // The worker that writes new packs from now on; null: written on the calling thread.
  void setWriter(SerialWorker* writer) { writer_ = writer; }
  bool setPackStatus(const std::string& imID, std::int32_t imStatus) override;
  bool setMemberStatus(const std::string& imID, const std::string& resID, std::int32_t resStatus) override;
  bool deleteMember(const std::string& imID, const std::string& resID) override;
  bool deletePack(const std::string& imID) override;
  bool touchRunTime(const std::string& imID) override;
  std::string packNameOf(const std::string& imID) override;
  std::int64_t countPacksNamed(const std::string& name) override;
  bool renamePack(const std::string& imID, const std::string& newName) override;
  std::string safePackName(const std::string& name) override;
  void close() override;
  std::optional<CatalogResource> parseResourceLink(const std::string& json) override;

 private:
  AppContext& ctx_;
  TDM& db_;
  SerialWorker* writer_ = nullptr;
};

}  // namespace bw
