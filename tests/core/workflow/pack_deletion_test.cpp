// A deleted pack's folder removed on a worker: the name is free at once, the end reaches
// the UI thread exactly once, and what a stopped run left aside is finished later.
#include "core/workflow/pack_deletion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void fill(const fs::path& folder, int files) {
  for (int i = 0; i < files; ++i) {
    fs::create_directories(folder / std::to_string(i % 3));
    std::ofstream(folder / std::to_string(i % 3) / std::to_string(i)) << i;
  }
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Plays the UI thread until `done`.
void drain(bw::EventLoopDispatcher& ui, const std::function<bool()>& done) {
  while (!done()) ui.processPending(std::chrono::milliseconds(50));
}

TEST(PackDeletion, TheNameIsFreeAtOnceAndTheEndIsReportedOnceOnTheUiThread) {
  bwtest::TempDir dir;
  const fs::path root = dir / "Blockwright";
  fill(root / "Pack", 2500);
  fs::create_directories(root / "Other");
  bw::EventLoopDispatcher ui;
  bw::PackDeletions deletions(ui);
  int ends = 0;
  std::uint64_t progressed = 0;
  const auto uiThread = std::this_thread::get_id();
  deletions.onProgress = [&](std::uint64_t n) {
    EXPECT_EQ(std::this_thread::get_id(), uiThread);
    progressed = n;
  };
  deletions.onDone = [&](const bw::TreeRemoval& r) {
    EXPECT_EQ(std::this_thread::get_id(), uiThread);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.entries, 2500u + 4);
    ++ends;
  };

  deletions.remove(root, "Pack");
  EXPECT_FALSE(fs::exists(root / "Pack")) << "a half-removed pack is never found under its name";
  fill(root / "Pack", 1);  // a new pack of the same name does not meet the old files
  drain(ui, [&] { return deletions.idle(); });
  ui.processPending(std::chrono::milliseconds(100));  // nothing further arrives
  EXPECT_EQ(ends, 1);
  EXPECT_GE(progressed, bw::kTreeRemovalProgressStep);
  EXPECT_EQ(namesIn(root), (std::vector<std::string>{"Other", "Pack"}));
  EXPECT_EQ(namesIn(root / "Pack"), std::vector<std::string>{"0"});
}

TEST(PackDeletion, AJobRunsOnceAndAStoppedOneIsFinishedByTheNextRun) {
  bwtest::TempDir dir;
  const fs::path root = dir / "Blockwright";
  fill(root / "Pack", 5000);
  bw::EventLoopDispatcher ui;
  {
    bw::PackDeletions deletions(ui);
    int ends = 0;
    // The first progress report holds the worker on the UI thread; the program closes then,
    // as the application core does: cancel, close the UI loop, destroy.
    deletions.onDone = [&](const bw::TreeRemoval&) { ++ends; };
    deletions.remove(root, "Pack");
    while (ui.pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    deletions.cancelAll();
    ui.close();
    // Destroying the deletions stops the worker and joins it; the end is never reported.
    (void)ends;
  }
  std::vector<std::string> left = namesIn(root);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind(bw::kRemovingPrefix, 0), 0u) << left[0];

  bw::EventLoopDispatcher ui2;
  bw::PackDeletions next(ui2);
  int ends = 0;
  next.onDone = [&](const bw::TreeRemoval& r) {
    EXPECT_TRUE(r.ok) << r.error;
    ++ends;
  };
  next.resumeLeftovers(root);
  drain(ui2, [&] { return next.idle(); });
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(namesIn(root).empty());

  bw::FolderRemovalJob job(ui2);
  fs::create_directories(root / "X");
  int jobEnds = 0;
  ASSERT_TRUE(job.start(root, "X", {}, [&](const bw::TreeRemoval&) { ++jobEnds; }));
  EXPECT_FALSE(job.start(root, "X", {}, {})) << "a job runs once";
  drain(ui2, [&] { return job.ended(); });
  EXPECT_EQ(job.state(), bw::FolderRemovalJob::State::Finished);
  EXPECT_EQ(jobEnds, 1);
  EXPECT_FALSE(job.start(root, "X", {}, {}));
}

}  // namespace
