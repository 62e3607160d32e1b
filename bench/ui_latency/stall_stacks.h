#pragma once
// Where the UI thread is while it stalls: a watcher thread that, whenever the UI thread has
// not beaten for longer than a threshold, interrupts it with a signal and keeps the stack it
// finds, every few milliseconds until the thread beats again. The stacks are counted and
// written out symbolized (addr2line), heaviest first, so a stall of seconds reads as the
// function that held the thread.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace bwbench {

class StallStacks {
 public:
  // Called on the UI thread: the sampler starts watching it.
  explicit StallStacks(std::chrono::milliseconds threshold);
  ~StallStacks();
  StallStacks(const StallStacks&) = delete;
  StallStacks& operator=(const StallStacks&) = delete;

  // From the UI thread, at every turn of its loop that the probe sees.
  void beat();
  void watch(bool on) { watching_ = on; }
  // Stops watching; then writes the counted stacks, heaviest first, each with the time it
  // was seen for and its frames.
  void write(const std::string& file);

 private:
  void run();
  void finish();

  pthread_t ui_;
  std::chrono::milliseconds threshold_;
  std::atomic<std::int64_t> lastBeat_{0};
  std::atomic<bool> watching_{false}, stop_{false};
  std::map<std::vector<void*>, int> stacks_;
  std::thread watcher_;
};

}  // namespace bwbench
