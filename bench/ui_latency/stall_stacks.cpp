#include "stall_stacks.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace bwbench {
namespace {

constexpr int kPeriodMs = 5;
constexpr int kMaxFrames = 48;
// The interrupted thread's frames, filled in by the handler on that thread.
std::array<void*, kMaxFrames> gFrames;
std::atomic<int> gDepth{-1};

int stackSignal() { return SIGRTMIN + 5; }

void onStackSignal(int) {
  const int errnoWas = errno;
  gDepth.store(backtrace(gFrames.data(), kMaxFrames), std::memory_order_release);
  errno = errnoWas;
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "function at file:line" for each address, by addr2line over the object the address is in.
std::map<void*, std::string> symbolize(const std::set<void*>& addresses) {
  std::map<std::string, std::vector<std::pair<void*, std::uintptr_t>>> byObject;
  std::map<void*, std::string> out;
  for (void* a : addresses) {
    Dl_info info{};
    if (!dladdr(a, &info) || !info.dli_fname) {
      out[a] = "??";
      continue;
    }
    // Return addresses point after the call: one byte back lands on the call's line.
    const auto offset = reinterpret_cast<std::uintptr_t>(a) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
    byObject[info.dli_fname].emplace_back(a, offset);
  }
  for (const auto& [object, list] : byObject) {
    std::ostringstream cmd;
    cmd << "addr2line -f -C -e '" << object << "'";
    for (const auto& [a, offset] : list) cmd << " 0x" << std::hex << offset;
    FILE* pipe = popen(cmd.str().c_str(), "r");
    std::vector<std::string> lines;
    char buf[4096];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) {
      std::string l(buf);
      if (!l.empty() && l.back() == '\n') l.pop_back();
      lines.push_back(l);
    }
    if (pipe) pclose(pipe);
    const std::string shortName = object.substr(object.rfind('/') + 1);
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string fn = 2 * i < lines.size() ? lines[2 * i] : "??";
      std::string where = 2 * i + 1 < lines.size() ? lines[2 * i + 1] : "";
      if (fn.size() > 160) fn = fn.substr(0, 157) + "...";
      out[list[i].first] = fn + "  [" + (where.rfind("??", 0) == 0 || where.empty() ? shortName : where) + "]";
    }
  }
  return out;
}

}  // namespace

StallStacks::StallStacks(std::chrono::milliseconds threshold) : ui_(pthread_self()), threshold_(threshold) {
  // The unwinder is loaded now, not inside the first signal.
  void* warm[4];
  (void)backtrace(warm, 4);
  struct sigaction sa {};
  sa.sa_handler = onStackSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(stackSignal(), &sa, nullptr);
  beat();
  watcher_ = std::thread([this] { run(); });
}

StallStacks::~StallStacks() { finish(); }

void StallStacks::beat() { lastBeat_.store(nowNs(), std::memory_order_relaxed); }

void StallStacks::finish() {
  stop_ = true;
  if (watcher_.joinable()) watcher_.join();
}

void StallStacks::run() {
  while (!stop_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs));
    if (!watching_) continue;
    const auto since = std::chrono::nanoseconds(nowNs() - lastBeat_.load(std::memory_order_relaxed));
    if (since < threshold_) continue;
    gDepth.store(-1, std::memory_order_relaxed);
    if (pthread_kill(ui_, stackSignal()) != 0) continue;
    for (int i = 0; i < 200 && gDepth.load(std::memory_order_acquire) < 0; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    const int depth = gDepth.load(std::memory_order_acquire);
    // The handler's own frames (the handler, the signal return) are left out.
    if (depth > 2) ++stacks_[std::vector<void*>(gFrames.begin() + 2, gFrames.begin() + depth)];
  }
}

void StallStacks::write(const std::string& file) {
  finish();
  std::vector<std::pair<int, const std::vector<void*>*>> order;
  std::set<void*> addresses;
  for (const auto& [frames, n] : stacks_) {
    order.emplace_back(n, &frames);
    addresses.insert(frames.begin(), frames.end());
  }
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const auto names = symbolize(addresses);
  std::ofstream out(file);
  int total = 0;
  for (const auto& o : order) total += o.first;
  out << "UI thread stalled over " << threshold_.count() << " ms: " << total << " samples, about " << total * kPeriodMs
      << " ms\n";
  // First by the program's outermost function on each stack (what the event loop called,
  // such as a tick or a click's handler), then every stack in full.
  std::map<std::string, int> entries;
  for (const auto& [n, frames] : order) {
    // A thread found waiting in the event loop's poll with its timer overdue was ready to
    // run but had no processor: the machine's load, not the program's work.
    std::string entry = names.at(frames->front()).find("poll") != std::string::npos
                            ? "(waiting in the event loop's poll: not scheduled)"
                            : "(outside the program's code)";
    for (void* f : *frames) {
      const std::string& name = names.at(f);
      if (name.rfind("bw::", 0) == 0) entry = name.substr(0, name.find('('));
    }
    entries[entry] += n;
  }
  std::vector<std::pair<int, std::string>> byEntry;
  for (const auto& [name, n] : entries) byEntry.emplace_back(n, name);
  std::sort(byEntry.rbegin(), byEntry.rend());
  out << "\nby the program's outermost function:\n";
  for (const auto& [n, name] : byEntry) out << "  " << n * kPeriodMs << " ms  " << name << "\n";
  for (const auto& [n, frames] : order) {
    out << "\n" << n << " samples, about " << n * kPeriodMs << " ms\n";
    for (void* f : *frames) out << "  " << names.at(f) << "\n";
  }
}

}  // namespace bwbench
