#pragma once
// Writing a pack into the database and naming it.
//
// Pack names are folder names. A pack's name is also the name of its folder under packsRoot,
// so every name a pack gets is passed through makeSafePackName before it is stored:
//   - '/', '\' and control characters become '_';
//   - a name of only dots ("." or "..") has each dot turned into '_';
//   - an empty name becomes "整合包";
//   - a name longer than kPackNameMaxBytes bytes is cut (between characters) to that length,
//     leaving room for the number makePackName may append within the file system's 255.
// Whatever gives or changes a pack name (creation, import, rename) uses this one rule.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/app_context.h"
#include "core/store/tdm.h"

namespace bw {

inline constexpr std::size_t kPackNameMaxBytes = 200;

// The name made safe as a single folder name, by the rule above.
std::string makeSafePackName(std::string_view name);

// The name of a new pack, unique among the packs in the database and among the folders
// already under packsRoot:
//   - while importing (ctx.importing): the import's name, followed by the number of packs
//     already named so when there are any ("X", then "X1");
//   - otherwise, for a 32-character game id: the game's display name and "-整合包",
//     followed by the number of packs of that game when there are any
//     ("1.7.10-整合包", "1.7.10-整合包1", "1.7.10-整合包2");
//   - for any other id the game is unknown and the name is the safe form of "" ("整合包").
// When that name is taken (packs were deleted or renamed since), the number is raised until
// the name is free. May run inside a batch of the calling thread.
std::string makePackName(const AppContext& ctx, TDM& db, std::string_view gameResID, std::string_view gameViewName);

// What writing a new pack reads of the program's state, copied on the UI thread so that the
// writing itself may run on a worker while the player goes on picking: the selection, the
// known entries of its resources (copies, not the shared entries), the pack's id, share code
// and server flag, and what its name must not collide with.
struct PackRecordsInput {
  std::vector<TResInfo> selection;
  std::vector<TResInfo> known;
  std::string packId, shareCode, creatorId;
  int server = 0;
  bool importing = false;
  std::string importName;
  std::filesystem::path packsRoot, resourcesDir, dataDir;
};

// The copy, taken under the lists' lock.
PackRecordsInput packRecordsInput(const AppContext& ctx, std::string_view creatorId) EXCLUDES(ctx.listsMutex);

// Writes the current selection as pack ctx.currentPackId, in one transaction: a catalog row
// and a queue row for each resource whose file is not on disk (unless one exists), a member
// row for each resource (one per resource, also when it was picked twice) and, for the game,
// the pack row with its name, creator, server flag, share code and creation time. Rows that
// exist are left as they are, so running it again for the same pack adds only what is new.
// On failure "ExecSQL failed!!" goes to the error log, nothing of the batch remains, and
// false is returned.
bool createPackRecords(AppContext& ctx, TDM& db, std::string_view creatorId) EXCLUDES(ctx.listsMutex);
// The same from a copy taken earlier; touches nothing of the program's state but the database.
bool createPackRecords(const PackRecordsInput& input, TDM& db);

}  // namespace bw
