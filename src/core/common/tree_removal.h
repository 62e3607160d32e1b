#pragma once
// Removing a whole folder tree as fast as the system's own rm: every step goes through an
// open descriptor of the folder being emptied (openat, fdopendir, unlinkat), so a link is
// removed as a link and never followed, and a folder swapped for a link half-way cannot lead
// the walk outside the tree.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace bw {

struct TreeRemoval {
  bool ok = true;
  std::uint64_t entries = 0;  // files, links and folders removed
  std::string error;          // the first thing that could not be removed, when !ok
};

// Called every `kTreeRemovalProgressStep` entries with the count so far; the walk stops early
// when it returns false.
using TreeRemovalProgress = std::function<bool(std::uint64_t entries)>;
inline constexpr std::uint64_t kTreeRemovalProgressStep = 1024;

// Removes `name` (one path component, not "." or "..") inside the folder `parent`, with all
// it holds. A missing `name` is a success with nothing removed. Goes on past an entry it
// cannot remove and reports the first failure.
TreeRemoval removeTreeBeneath(const std::filesystem::path& parent, const std::string& name,
                              const TreeRemovalProgress& progress = {});

}  // namespace bw
