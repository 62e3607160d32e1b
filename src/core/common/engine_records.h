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
