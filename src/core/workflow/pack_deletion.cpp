/*
 * Runs folder removals on worker threads and brings their progress and end back to the UI thread.
 * PackDeletions renames a folder aside into the packs root under a unique prefixed name, then
 * starts a FolderRemovalJob on it. The job's worker walks the tree through removeTreeBeneath and
 * sends throttled progress through the UiDispatcher. Its end is delivered the same way, where the
 * Running-to-Finished move decides whether `done` runs. Jobs that have finished are dropped only
 * when the next job starts.
 */
#include "core/workflow/pack_deletion.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "core/common/util.h"

namespace bw {

namespace {

// Names the states for state_'s traces; "?" is only reached by a value outside the enum.
const char* stateName(FolderRemovalJob::State s) {
  switch (s) {
    case FolderRemovalJob::State::Idle: return "idle";
    case FolderRemovalJob::State::Running: return "running";
    case FolderRemovalJob::State::Finished: return "finished";
    case FolderRemovalJob::State::Cancelled: return "cancelled";
  }
  return "?";
}

// One run per job: Idle starts it, and only a running job ends, once.
constexpr JobMove<FolderRemovalJob::State> kRemovalMoves[] = {
    {FolderRemovalJob::State::Idle, FolderRemovalJob::State::Running},
    {FolderRemovalJob::State::Running, FolderRemovalJob::State::Finished},
    {FolderRemovalJob::State::Running, FolderRemovalJob::State::Cancelled},
};

}  // namespace

FolderRemovalJob::FolderRemovalJob(UiDispatcher& ui)
    : ui_(ui), state_("folder removal", State::Idle, kRemovalMoves, stateName) {}

FolderRemovalJob::~FolderRemovalJob() {
  cancel_ = true;
  // Per kRemovalMoves this move succeeds only from Running, so an idle or finished job is not
  // marked cancelled; cancel_ is set first so the walk stops before the join waits on it.
  state_.moveTo(State::Cancelled);
  if (worker_.joinable()) worker_.join();
}

bool FolderRemovalJob::start(std::filesystem::path parent, std::string name, Progress progress, Done done) {
  // Idle becomes Running only once, so a second start on the same job is refused.
  if (!state_.moveTo(State::Running)) return false;
  worker_ = std::thread([this, parent = std::move(parent), name = std::move(name), progress = std::move(progress),
                         done = std::move(done)] {
    yieldToInteractiveWork();
    // The first step reports at once, later ones at most every kProgressEvery.
    auto last = std::chrono::steady_clock::now() - kProgressEvery;
    TreeRemoval result = removeTreeBeneath(parent, name, [&](std::uint64_t entries) {
      if (cancel_) return false;
      auto now = std::chrono::steady_clock::now();
      if (progress && now - last >= kProgressEvery) {
        last = now;
        ui_.deliver([&] {
          // A report arriving after a cancel or the end finds the job no longer Running and is
          // dropped.
          if (state_.is(State::Running)) progress(entries);
        });
      }
      return !cancel_.load();
    });
    if (!result.ok) trace("folder removal: " + result.error);
    // The end is decided on the UI thread, so it cannot race a cancel there; only the move
    // that ends the run reports.
    ui_.deliver([&] {
      if (state_.moveTo(State::Finished) && done) done(result);
    });
    // Set only after the end delivery returns; startJob erases a job only once this is true, so
    // its destructor's join does not wait.
    returned_ = true;
  });
  return true;
}

void PackDeletions::remove(const std::filesystem::path& packsRoot, const std::string& folderName, Watch watch) {
  removeAside(packsRoot, packsRoot / folderName, std::move(watch));
}

void PackDeletions::removeAside(const std::filesystem::path& packsRoot, const std::filesystem::path& folder,
                                Watch watch) {
  const std::string name = folder.filename().string();
  // With pid 4242, serial 0 and name "MyPack" this gives ".removing-4242-0-MyPack": the pid keeps
  // runs apart, the serial keeps removals of one run apart.
  std::string aside =
      std::string(kRemovingPrefix) + std::to_string(::getpid()) + "-" + std::to_string(serial_++) + "-" + name;
  int from = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int root = ::open(packsRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Directory descriptors let the rename move a folder from deeper inside into the packs root;
  // RENAME_NOREPLACE fails instead of overwriting an existing name.
  bool moved = from >= 0 && root >= 0 && ::renameat2(from, name.c_str(), root, aside.c_str(), RENAME_NOREPLACE) == 0;
  if (from >= 0) ::close(from);
  if (root >= 0) ::close(root);
  if (moved) return startJob(packsRoot, aside, std::move(watch));
  trace("folder not renamed aside, removed in place: " + folder.string());
  startJob(folder.parent_path(), name, std::move(watch));
}

void PackDeletions::removeInPlace(const std::filesystem::path& parent, const std::string& name, Watch watch) {
  startJob(parent, name, std::move(watch));
}

void PackDeletions::resumeLeftovers(const std::filesystem::path& packsRoot) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(packsRoot.c_str())) {
    while (dirent* e = ::readdir(dir))
      if (std::string_view(e->d_name).starts_with(kRemovingPrefix)) names.emplace_back(e->d_name);
    ::closedir(dir);
  }
  // Jobs start after closedir; leftovers have no Watch, so only onProgress and onDone hear of
  // them.
  for (const auto& name : names) startJob(packsRoot, name);
}

bool PackDeletions::idle() const {
  // True on an empty list too.
  return std::all_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->ended(); });
}

void PackDeletions::cancelAll() {
  for (auto& job : jobs_) job->cancel();
}

void PackDeletions::startJob(const std::filesystem::path& parent, const std::string& name, Watch watch) {
  // Only jobs whose worker has returned: this may run inside a job's own end delivery, whose
  // worker waits for it.
  std::erase_if(jobs_, [](const auto& job) { return job->workerReturned(); });
  auto job = std::make_unique<FolderRemovalJob>(ui_);
  // A fresh job is Idle, so start cannot be refused here; the caller's Watch runs before
  // onProgress and onDone.
  job->start(
      parent, name,
      [this, progress = std::move(watch.progress)](std::uint64_t entries) {
        if (progress) progress(entries);
        if (onProgress) onProgress(entries);
      },
      [this, done = std::move(watch.done)](const TreeRemoval& result) {
        if (done) done(result);
        if (onDone) onDone(result);
      });
  jobs_.push_back(std::move(job));
}

}  // namespace bw
