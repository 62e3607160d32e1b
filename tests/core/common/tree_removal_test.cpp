// Removing a folder tree by descriptor: everything inside goes, links go as links, and
// nothing outside the named folder is touched.
#include "core/common/tree_removal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Makes missing parent folders first, so one call builds a file at any depth.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(TreeRemoval, RemovesNestedFoldersAndOnlyTheLinksLeadingOut) {
  bwtest::TempDir dir;
  const fs::path root = dir / "packs";
  touch(root / "Pack/mods/a.jar");
  touch(root / "Pack/saves/w/region/r.0.0.mca");
  fs::create_directories(root / "Pack/empty/deeper");
  touch(dir / "outside/precious/file.txt", "keep");
  touch(root / "Sibling/keep.txt");
  // Two links lead out of the tree and one to a sibling folder; each must go as a link while what
  // it points at stays.
  fs::create_directory_symlink(dir / "outside/precious", root / "Pack/saves/to-folder");
  fs::create_symlink(dir / "outside/precious/file.txt", root / "Pack/to-file");
  fs::create_symlink(root / "Sibling", root / "Pack/mods/to-sibling");
  // A link with no target must still be removable as a link.
  fs::create_symlink("/nonexistent/target", root / "Pack/dangling");

  bw::TreeRemoval r = bw::removeTreeBeneath(root, "Pack");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "Pack")));
  // 13 = Pack itself, mods, a.jar, saves, w, region, r.0.0.mca, empty, deeper and the four links:
  // the named folder counts as an entry.
  EXPECT_EQ(r.entries, 13u);
  EXPECT_TRUE(fs::exists(dir / "outside/precious/file.txt"));
  EXPECT_TRUE(fs::exists(root / "Sibling/keep.txt"));
}

TEST(TreeRemoval, ANamedLinkGoesAloneAndItsTargetStays) {
  bwtest::TempDir dir;
  touch(dir / "outside/data.txt");
  fs::create_directories(dir / "packs");
  fs::create_directory_symlink(dir / "outside", dir / "packs/Pack");
  bw::TreeRemoval r = bw::removeTreeBeneath(dir / "packs", "Pack");
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "packs/Pack")));
  EXPECT_TRUE(fs::exists(dir / "outside/data.txt"));
}

TEST(TreeRemoval, RefusesNamesThatLeaveTheFolderAndIgnoresMissingOnes) {
  bwtest::TempDir dir;
  touch(dir / "packs/A/f");
  // Empty, self, parent and any name with a separator are refused before anything is touched, with
  // no entries reported.
  for (const char* name : {"", ".", "..", "A/..", "../packs"}) {
    bw::TreeRemoval r = bw::removeTreeBeneath(dir / "packs", name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.entries, 0u) << name;
  }
  EXPECT_TRUE(fs::exists(dir / "packs/A/f"));
  // A name that is not there counts as removed: success with nothing done.
  bw::TreeRemoval missing = bw::removeTreeBeneath(dir / "packs", "Gone");
  EXPECT_TRUE(missing.ok);
  EXPECT_EQ(missing.entries, 0u);
}

TEST(TreeRemoval, ReportsProgressInStepsAndStopsWhenAsked) {
  bwtest::TempDir dir;
  // Enough files to cross the progress step three times, so a stop after the second report still
  // leaves work behind.
  const int files = 3 * static_cast<int>(bw::kTreeRemovalProgressStep) + 10;
  for (int i = 0; i < files; ++i) touch(dir / "packs/Big" / std::to_string(i % 5) / std::to_string(i));
  std::vector<std::uint64_t> seen;
  bw::TreeRemoval stopped = bw::removeTreeBeneath(dir / "packs", "Big", [&](std::uint64_t n) {
    seen.push_back(n);
    // Returning false stops the removal: the first call sees size 1 and goes on, the second sees
    // size 2 and stops.
    return seen.size() < 2;
  });
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{bw::kTreeRemovalProgressStep, 2 * bw::kTreeRemovalProgressStep}));
  // Progress is reported exactly at each step, so stopping at the second report leaves exactly 2 ×
  // step entries removed.
  EXPECT_EQ(stopped.entries, 2 * bw::kTreeRemovalProgressStep) << "nothing removed after the stop";
  EXPECT_TRUE(fs::exists(dir / "packs/Big"));

  bw::TreeRemoval rest = bw::removeTreeBeneath(dir / "packs", "Big");
  EXPECT_TRUE(rest.ok) << rest.error;
  // The 6 beyond the files are the five folders named 0 to 4 (from i % 5) and Big itself.
  EXPECT_EQ(stopped.entries + rest.entries, static_cast<std::uint64_t>(files) + 6);
  EXPECT_FALSE(fs::exists(dir / "packs/Big"));
}

}  // namespace
