#pragma once
// The program's side of the download engine: loading xldl.so from the program folder, its
// table of entry points, and preparing the two fixed-layout records handed to it.
#include <array>
#include <string>
#include <string_view>

#include "core/common/engine_records.h"
#include "engine/xldl.h"

namespace bw {

// The engine's entry points, resolved by name in this order; a name the library does not
// export stays null.
struct EngineEntryPoints {
  XL_InitFn XL_Init = nullptr;
  XL_UnInitFn XL_UnInit = nullptr;
  XL_CreateTaskFn XL_CreateTask = nullptr;
  XL_TaskFn XL_DeleteTask = nullptr;
  XL_TaskFn XL_StartTask = nullptr;
  XL_TaskFn XL_StopTask = nullptr;
  XL_TaskFn XL_ForceStopTask = nullptr;
  XL_QueryTaskInfoFn XL_QueryTaskInfo = nullptr;
  XL_QueryTaskInfoExFn XL_QueryTaskInfoEx = nullptr;
  XL_DelTempFileFn XL_DelTempFile = nullptr;
  XL_SetSpeedLimitFn XL_SetSpeedLimit = nullptr;
  XL_SetUploadSpeedLimitFn XL_SetUploadSpeedLimit = nullptr;
  XL_SetProxyFn XL_SetProxy = nullptr;
  XL_SetUserAgentFn XL_SetUserAgent = nullptr;
  XL_ParseThunderPrivateUrlFn XL_ParseThunderPrivateUrl = nullptr;
  XL_GetFileSizeWithUrlFn XL_GetFileSizeWithUrl = nullptr;
  XL_SetFileIdAndSizeFn XL_SetFileIdAndSize = nullptr;
  XL_SetAdditionInfoFn XL_SetAdditionInfo = nullptr;
  XL_CreateTaskByURLFn XL_CreateTaskByURL = nullptr;
  XL_CreateTaskByThunderFn XL_CreateTaskByThunder = nullptr;
};

inline constexpr std::array<const char*, 20> kEngineEntryNames = {"XL_Init",
                                                                  "XL_UnInit",
                                                                  "XL_CreateTask",
                                                                  "XL_DeleteTask",
                                                                  "XL_StartTask",
                                                                  "XL_StopTask",
                                                                  "XL_ForceStopTask",
                                                                  "XL_QueryTaskInfo",
                                                                  "XL_QueryTaskInfoEx",
                                                                  "XL_DelTempFile",
                                                                  "XL_SetSpeedLimit",
                                                                  "XL_SetUploadSpeedLimit",
                                                                  "XL_SetProxy",
                                                                  "XL_SetUserAgent",
                                                                  "XL_ParseThunderPrivateUrl",
                                                                  "XL_GetFileSizeWithUrl",
                                                                  "XL_SetFileIdAndSize",
                                                                  "XL_SetAdditionInfo",
                                                                  "XL_CreateTaskByURL",
                                                                  "XL_CreateTaskByThunder"};

// The engine binding of one process: written only on the main thread (start-up, clean-up);
// the entry points themselves may be called from any thread.
class EngineBinding {
 public:
  EngineBinding() = default;
  ~EngineBinding();  // the process-end finalisation: unloads the library
  EngineBinding(const EngineBinding&) = delete;
  EngineBinding& operator=(const EngineBinding&) = delete;

  // Loads the library at `path` and resolves the entry points. True when the engine is
  // (already or now) loaded; with `reload` a loaded engine is unloaded first.
  bool LoadEngine(const std::string& path, bool reload);
  // Empties the table and frees the library; does not call XL_UnInit.
  void UnloadEngine();

  bool loaded() const { return loaded_; }
  const EngineEntryPoints& api() const { return api_; }
  void* moduleHandle() const { return module_; }

 private:
  bool loaded_ = false;
  void* module_ = nullptr;
  EngineEntryPoints api_;
};

// Every byte zero, then the fixed values 5 at 18360 and all-ones words at 18364 and 18368.
void InitTaskParams(EngineTaskParams& params);
// Every byte zero, then status byte 5 (the words at 4, 1064, 1164 and 1168 stay 0).
void InitTaskInfo(EngineTaskInfo& info);

enum class TaskParamField { Url, FileName, TargetDir };

// Writes `utf8` as UTF-16LE into the field's zeroed area (no terminator when it fills the
// area exactly). False, and the record unchanged, when the text is not valid UTF-8 or does
// not fit: a cut URL or path would name something else.
bool setTaskParamText(EngineTaskParams& params, TaskParamField field, std::string_view utf8);

// InitTaskParams plus the three texts; false when one of them does not fit.
bool prepareTaskParams(EngineTaskParams& params, std::string_view url, std::string_view fileName,
                       std::string_view targetDir);

// The four fields that the queue reads from a task information record.
std::uint8_t taskStatus(const EngineTaskInfo& info);
std::int32_t taskFailCode(const EngineTaskInfo& info);
std::int64_t taskReceived(const EngineTaskInfo& info);
float taskFraction(const EngineTaskInfo& info);

// Failure codes of the engine (xldl.h) that the queue tells apart.
inline constexpr std::int32_t kFailDiskFull = 2007;

// A task's failure code in words for the user: "HTTP 404 (not on the server)", "connection
// refused", "disk full", "stalled", ...; an unknown code is named as such.
std::string failureWords(std::int32_t failCode);
// The same failure as the player reads it, in the program's own words. `bytesNeeded` is
// what the file still needs on the disk (said when the disk is full).
std::string failureReason(std::int32_t failCode, std::int64_t bytesNeeded = 0);
// True for failures that another try a moment later cannot mend (a missing file, a refusal,
// a full disk): the download stops at once instead of being retried.
bool failureIsFinal(std::int32_t failCode);

}  // namespace bw
