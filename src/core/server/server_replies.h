#pragma once
// Readers of the two JSON replies of the interface server: the update information
// (act=softUpdate) and the shared pack (act=downMasterInfo). Each writes its lines to the
// debug trace and also returns them, so callers and tests can see why a reply was refused.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace bw {

// The update information, every value read as text (a number in its decimal form).
struct UpdateInfo {
  std::string pushMan;
  std::string version;
  std::string targetUrl;
  std::string feature;
};

struct UpdateInfoRead {
  bool usable = false;  // a non-empty targetUrl was read
  UpdateInfo info;      // what could be read; keys not read stay empty
  std::vector<std::string> traceLines;
};

// Empty or "null" in any case: "升级信息错误,下次启动时再检查". Text that is not a JSON object
// leaves all four values empty; a value that cannot be read as text traces "解析升级JSON失败..."
// and leaves it and the later ones empty; an empty targetUrl then traces
// "JSON不能正常解析...跳过此次检查".
UpdateInfoRead readUpdateInfo(std::string_view reply);

// A pack shared by another user. The resource objects are left as the server sent them:
// the catalog record reader turns them into resources.
struct SharedPack {
  std::string createrId;
  std::string createrName;  // percent-decoded
  std::string viewName;     // percent-decoded
  std::string fileUrl;
  nlohmann::json game;  // null when the reply has no game object
  std::vector<nlohmann::json> mods;
  std::vector<nlohmann::json> gys;  // shader packs
  std::vector<nlohmann::json> maps;
};

struct SharedPackRead {
  enum class Status {
    Ok,          // code 0 and status 200, data read
    Rejected,    // the server said no (code not 0 or status not 200)
    Unreadable,  // not JSON, wrong shape, or a bad escape: `pack` holds what was read before
  };
  Status status = Status::Unreadable;
  long long code = 0;
  long long httpStatus = 0;  // the reply's own `status` field
  std::string message;       // percent-decoded
  SharedPack pack;
  std::string traceLine;  // "JSON数据错误,status:..." or "解析JSON出错."; "" when Ok
};

SharedPackRead readSharedPack(std::string_view reply);

}  // namespace bw
