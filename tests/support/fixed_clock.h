#pragma once
// A wall clock that stands still at 2024-03-05 12:00:00 UTC for the life of the object: dates
// the program writes can then be expected as literal text. Noon keeps the local date the
// same in every time zone from UTC-11 to UTC+11.
#include <chrono>

#include "core/common/util.h"

namespace bwtest {

class FixedClock {
 public:
  static constexpr const char* kDate = "2024-03-05";
  FixedClock() {
    bw::setWallClock([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1709640000)); });
  }
  ~FixedClock() { bw::setWallClock(nullptr); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;
};

}  // namespace bwtest
