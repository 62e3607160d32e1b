#pragma once
// The records that travel between the pack workflow, the download queue, the extraction
// run and the list views.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/engine_records.h"

namespace bw {

// Resource type numbers and the words the lists show for them.
enum ResType : std::int32_t {
  kResJavaInstaller = 0,
  kResGame = 1,
  kResMod = 2,
  kResShader = 6,
  kResMap = 7,
};

// "游戏", "MOD", "光影", "地图"; empty for numbers without a name.
std::string resTypeName(std::int32_t resType);

// Where a resource of that type goes inside a pack folder (relative, ending in '/'); the
// game goes to the pack folder itself (""). False for a type without a place.
bool resTypePlace(std::int32_t resType, std::string& place);

// A type a catalog record may carry: one with a place in the pack. The Java installer's 0 is
// the program's own entry of the download queue and never comes from a record.
bool isRecordType(std::int32_t resType);

// A resource id as the catalog makes them: 1 to 64 letters, digits, '-' and '_'. The id ends
// up in file names and in the name of its download, so nothing else is let through.
bool isPlainResourceId(std::string_view resID);

// The longest file name a record may give its download. The file system takes 255 bytes
// per name, and the download engine keeps its partial data beside the file under the name
// followed by ".bwpart.meta.tmp" (16 bytes), so a longer name would be accepted here and
// then refused by the engine, leaving the pack waiting for a file that never comes.
inline constexpr std::size_t kMaxResourceFileName = 255 - 16;

// One resource in memory. Texts are held whole (a cut URL would be corrupted data);
// only `version` keeps the 15-character cut of the stored records.
struct TResInfo {
  std::int32_t taskHandle = 0;
  std::string imID;
  std::string resID;
  std::int32_t resType = 0;
  std::string viewName;
  std::string resName;
  std::string runExe;
  std::string version;
  std::int32_t resSize = 0;  // MB, whole number
  std::int32_t isDown = 0;   // 1 download pending, 0 present
  std::string shortDesc;
  std::string savePath;
  std::string url;
  std::int32_t zip = 0;
  EngineTaskInfo taskInfo{};

  // Sets `version`, cutting it to the 15 characters the records keep.
  void setVersion(const std::string& text);
};

using ResInfoPtr = std::shared_ptr<TResInfo>;
using ResInfoList = std::vector<ResInfoPtr>;

inline constexpr std::size_t kVersionWidth = 15;

struct TResource {
  std::string resID;
  std::int32_t resType = 0;
  std::int32_t resStatus = 1;  // 1 enabled, 0 disabled
};
using TResArray = std::vector<TResource>;

// One row of the pack list.
struct TMCCListData {
  std::string imID;
  std::string gameID;
  std::string imName;
  std::string creater;
  std::string inTime;
  bool unzipGame = false;
  std::string dbgTime;
  std::int32_t imStatus = 0;
  std::int32_t server = 0;
  std::string invode;
  TResArray resources;
  std::int32_t progress = 0;
  std::string stateText;
  std::string progressText;
  std::int32_t hotButton = -1;
  // While downloading: the speed and the time left; empty otherwise.
  std::string speedText;
  // A download of the pack was given up on: the row says why (progressText) and offers a retry.
  bool failed = false;
};

// One row of the resource edit list (also the read-only list of an imported pack).
struct TMCEditCollData {
  std::string imID;
  std::int32_t rowKind = 2;  // 1 group header, 2 resource row
  std::string typeName;
  std::string resID;
  std::string viewName;
  std::string shortDesc;
  std::string version;
  std::string sizeLabel;
  std::string addDate;
  bool enabled = true;
  std::int32_t hotButton = -1;
  std::int32_t childCount = 0;
};

struct TMCCollShowData : TMCEditCollData {};

// The logged-in user.
struct TUserInfo {
  bool logged = false;
  std::string userID;
  std::string nickName;
  std::string headUrl;       // where headImage was fetched from
  std::int32_t imCount = 0;  // the user's packs, as the login string gives it
  std::vector<std::uint8_t> headImage;
};

}  // namespace bw
