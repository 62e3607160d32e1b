#pragma once
// The two fixed-layout records exchanged with the download engine library. Both sides
// (the program and xldl.so) include this header; the byte layout is a contract and is
// checked at compile time.
#include <cstddef>
#include <cstdint>

namespace bw {

#pragma pack(push, 1)
struct EngineTaskParams {
  std::uint8_t bytes[18628];
};

struct EngineTaskInfo {
  std::uint8_t bytes[1432];
};
#pragma pack(pop)

static_assert(sizeof(EngineTaskParams) == 18628);
static_assert(sizeof(EngineTaskInfo) == 1432);

// Offsets inside EngineTaskParams.
namespace task_params {
inline constexpr std::size_t kUrl = 4;            // UTF-16LE text, no terminator needed
inline constexpr std::size_t kFileName = 16532;   // UTF-16LE text
inline constexpr std::size_t kTargetDir = 17572;  // UTF-16LE text
inline constexpr std::size_t kUrlEnd = 16532;     // first byte after the URL area
inline constexpr std::size_t kFileNameEnd = 17572;
inline constexpr std::size_t kTargetDirEnd = 18096;
inline constexpr std::size_t kFlagA = 18096;  // 0
inline constexpr std::size_t kFlagB = 18356;  // 0
inline constexpr std::size_t kFive = 18360;   // 5
inline constexpr std::size_t kTrueA = 18364;  // -1
inline constexpr std::size_t kTrueB = 18368;  // -1
}  // namespace task_params

// Offsets inside EngineTaskInfo.
namespace task_info {
inline constexpr std::size_t kStatus = 0;       // one byte, see TaskStatus
inline constexpr std::size_t kFailureCode = 4;  // int32
inline constexpr std::size_t kReceived = 1056;  // int64, bytes received so far
inline constexpr std::size_t kFraction = 1064;  // float, 0.0 .. 1.0
}  // namespace task_info

// The fields lie in order, never overlap and end inside their record.
static_assert(task_params::kUrl < task_params::kUrlEnd && task_params::kUrlEnd <= task_params::kFileName &&
              task_params::kFileNameEnd <= task_params::kTargetDir &&
              task_params::kTargetDirEnd <= task_params::kFlagA && task_params::kFlagA + 4 <= task_params::kFlagB &&
              task_params::kFlagB + 4 <= task_params::kFive && task_params::kFive + 4 <= task_params::kTrueA &&
              task_params::kTrueA + 4 <= task_params::kTrueB && task_params::kTrueB + 4 <= sizeof(EngineTaskParams));
static_assert(task_info::kStatus + 1 <= task_info::kFailureCode &&
              task_info::kFailureCode + 4 <= task_info::kReceived && task_info::kReceived + 8 <= task_info::kFraction &&
              task_info::kFraction + 4 <= sizeof(EngineTaskInfo));

enum TaskStatus : std::uint8_t {
  TSC_NONE = 0,
  TSC_ERROR = 1,
  TSC_PAUSE = 2,
  TSC_DOWNLOADING = 3,
  TSC_COMPLETE = 4,
  TSC_IDLE = 5,
  TSC_STOPPENDING = 6,
};

}  // namespace bw
