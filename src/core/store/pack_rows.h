#pragma once
// The packs' rows as the lists show them, and the small changes the windows make to a pack.
// Writing a new pack is createPackRecords (pack_records.h).
//
// Each answers a Result: an Error when the database could not be read or written, told apart
// from an empty answer (no packs yet, no pack of that id).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/records.h"
#include "core/common/result.h"
#include "core/store/tdm.h"

namespace bw {

// All pack rows with their members, in database order.
Result<std::vector<TMCCListData>> readPackRows(TDM& db);
// One pack's row with its members, as readPackRows gives it; nullopt when there is no such
// pack. What a list that changed in one row reads instead of every row again.
Result<std::optional<TMCCListData>> readPackRow(TDM& db, const std::string& imID);
// The known resources joined with their download rows (save path, and the address when the
// resource row has none).
Result<ResInfoList> readKnownResources(TDM& db);

Result<void> setPackStatus(TDM& db, const std::string& imID, std::int32_t imStatus);
Result<void> setMemberStatus(TDM& db, const std::string& imID, const std::string& resID, std::int32_t resStatus);
Result<void> deleteMember(TDM& db, const std::string& imID, const std::string& resID);
// Removes the pack row and its member rows; both are tried, the first error is answered.
Result<void> deletePackRows(TDM& db, const std::string& imID);
// dbgTime = now.
Result<void> touchRunTime(TDM& db, const std::string& imID);
Result<void> renamePack(TDM& db, const std::string& imID, const std::string& newName);
// The pack's name, "" when there is no such pack.
Result<std::string> packNameOf(TDM& db, const std::string& imID);
Result<std::int64_t> countPacksNamed(TDM& db, const std::string& name);

}  // namespace bw
