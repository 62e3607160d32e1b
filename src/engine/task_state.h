#pragma once
// The moves a task's status may make. The caller reads the status byte without any other
// context, so the byte must never say something the task did not do: a complete file never
// becomes anything else, and a run ends (complete or failed) at most once before it is
// started again.
#include <cstdint>

#include "core/common/engine_records.h"

namespace xldl {

constexpr bool legalMove(std::uint8_t from, std::uint8_t to) {
  switch (from) {
    case bw::TSC_NONE:  // created, never started
      return to == bw::TSC_DOWNLOADING || to == bw::TSC_PAUSE;
    case bw::TSC_DOWNLOADING:  // running or waiting for a slot
      return to == bw::TSC_STOPPENDING || to == bw::TSC_PAUSE || to == bw::TSC_COMPLETE || to == bw::TSC_ERROR;
    case bw::TSC_STOPPENDING:
      // A transfer that ends on its own before the stop reaches it still reports how it
      // ended; a start before that cancels the stop.
      return to == bw::TSC_PAUSE || to == bw::TSC_DOWNLOADING || to == bw::TSC_COMPLETE || to == bw::TSC_ERROR;
    case bw::TSC_PAUSE:
    case bw::TSC_ERROR: return to == bw::TSC_DOWNLOADING;
    default:  // TSC_COMPLETE is final
      return false;
  }
}

constexpr const char* statusName(std::uint8_t s) {
  switch (s) {
    case bw::TSC_NONE: return "new";
    case bw::TSC_ERROR: return "failed";
    case bw::TSC_PAUSE: return "paused";
    case bw::TSC_DOWNLOADING: return "downloading";
    case bw::TSC_COMPLETE: return "complete";
    case bw::TSC_STOPPENDING: return "stopping";
    default: return "?";
  }
}

}  // namespace xldl
