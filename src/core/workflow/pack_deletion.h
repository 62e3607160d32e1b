#pragma once
// Deleting a pack's folder off the UI thread. The folder is first renamed aside inside the
// packs root (one quick rename on the UI thread), so the pack's name is free at once and
// nothing can find a half-removed pack under it; the slow removal of its files runs on a
// worker and ends on the UI thread, reported once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/tree_removal.h"
#include "core/common/ui_dispatcher.h"

namespace bw {

// The folders renamed aside start with this; a run that ended before removing one leaves it
// for the next run to finish.
inline constexpr const char* kRemovingPrefix = ".removing-";

// One removal. It moves Idle -> Running -> Finished or Cancelled, each move through one
// function that traces it and refuses any other, and reports its end exactly once.
// Destroying it while it runs stops the walk at once (the folder stays aside).
class FolderRemovalJob {
 public:
  enum class State { Idle, Running, Finished, Cancelled };
  // UI thread: entries removed so far.
  using Progress = std::function<void(std::uint64_t entries)>;
  // UI thread, once.
  using Done = std::function<void(const TreeRemoval& result)>;

  explicit FolderRemovalJob(UiDispatcher& ui);
  ~FolderRemovalJob();
  FolderRemovalJob(const FolderRemovalJob&) = delete;
  FolderRemovalJob& operator=(const FolderRemovalJob&) = delete;

  // Removes `name` inside `parent` on a worker. False (and nothing starts) unless Idle.
  bool start(std::filesystem::path parent, std::string name, Progress progress, Done done);
  State state() const { return state_.load(); }
  // Any thread: the walk stops at its next step. Called before the UI loop closes, so a
  // worker released from a delivery by the close stops instead of going on.
  void cancel() { cancel_ = true; }
  bool ended() const {
    State s = state_.load();
    return s == State::Finished || s == State::Cancelled;
  }

  // The worker has returned: destroying the job no longer waits.
  bool workerReturned() const { return returned_.load(); }

  // How often, at most, progress reaches the UI thread; each delivery holds the worker up.
  static constexpr std::chrono::milliseconds kProgressEvery{200};

 private:
  bool moveTo(State next);

  UiDispatcher& ui_;
  std::atomic<State> state_{State::Idle};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> returned_{false};
  std::mutex moveMutex_;
  std::thread worker_;
};

// The pack deletions of a run; UI thread only.
class PackDeletions {
 public:
  explicit PackDeletions(UiDispatcher& ui) : ui_(ui) {}

  // What one caller wants to hear of its own removal, besides onProgress and onDone.
  struct Watch {
    FolderRemovalJob::Progress progress;
    FolderRemovalJob::Done done;
  };

  // Renames `folderName` inside `packsRoot` aside and removes it on a worker (when the
  // rename fails, removes it where it is). `folderName` must be one path component.
  void remove(const std::filesystem::path& packsRoot, const std::string& folderName, Watch watch = {});
  // The same for a folder deeper inside the packs root (a world of a pack): it is renamed
  // aside into the packs root, where a run that ends before the removal does leaves it for
  // the next run, and never inside the pack, where the game would find it.
  void removeAside(const std::filesystem::path& packsRoot, const std::filesystem::path& folder, Watch watch = {});
  // Removes `name` inside `parent` where it stands, on a worker (the packs root itself).
  void removeInPlace(const std::filesystem::path& parent, const std::string& name, Watch watch = {});
  // Starts removing what earlier runs left aside in `packsRoot`.
  void resumeLeftovers(const std::filesystem::path& packsRoot);
  // True when no removal is running.
  bool idle() const;
  // The program is closing: every running removal stops at its next step (the folders stay
  // aside for the next run).
  void cancelAll();

  // Both on the UI thread; may be empty.
  FolderRemovalJob::Progress onProgress;
  FolderRemovalJob::Done onDone;

 private:
  void startJob(const std::filesystem::path& parent, const std::string& name, Watch watch = {});

  UiDispatcher& ui_;
  std::vector<std::unique_ptr<FolderRemovalJob>> jobs_;
  unsigned serial_ = 0;
};

}  // namespace bw
