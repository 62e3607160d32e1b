#pragma once
// Which layer may include which: the rules that keep the core free of windows and the
// engine's insides, checked over the source tree as text.
#include <filesystem>
#include <string>
#include <vector>

namespace bw::layering {

struct Violation {
  std::string file;  // relative to the scanned root, e.g. "core/store/tdm.cpp"
  int line = 0;
  std::string include;  // what the line includes, as written
  std::string rule;     // why that is refused
};

// The include lines under `srcRoot` (the tree's src/) that break a layer rule.
std::vector<Violation> findViolations(const std::filesystem::path& srcRoot);

}  // namespace bw::layering
