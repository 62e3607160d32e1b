/*
 * Finds processes by scanning /proc and reading each one's exe link, matching either the
 * lowercased file name or the normalized full path. killProcesses sends SIGTERM to every match,
 * polls every 20 ms until one shared deadline, then sends SIGKILL to any process still alive.
 * startDetached passes its arguments on to launchDetached, and is64BitSystem compares the uname
 * machine name against a fixed list.
 */
#include "installer/processes.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "core/common/launcher.h"

namespace bw::installer {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<pid_t> matchingProcesses(const std::string& name) {
  std::vector<pid_t> found;
  const std::string want = lower(name);
  const bool byPath = name.find('/') != std::string::npos;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pidText = entry.path().filename().string();
    // Only all-digit names in /proc are processes, so entries such as "self" are skipped.
    if (pidText.empty() || !std::all_of(pidText.begin(), pidText.end(), ::isdigit)) continue;
    pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // The installer itself is never matched, so it cannot end its own process.
    if (pid == ::getpid()) continue;
    std::error_code lec;
    std::string exe = std::filesystem::read_symlink(entry.path() / "exe", lec).string();  // other users': refused
    if (lec || exe.empty()) continue;
    // A program whose file was replaced (an upgrade) shows as "path (deleted)".
    const std::string deleted = " (deleted)";
    // For example, "/opt/bw/app (deleted)" is cut to "/opt/bw/app" before it is compared.
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    std::string candidate = byPath ? std::filesystem::path(exe).lexically_normal().string()
                                   : std::filesystem::path(exe).filename().string();
    // Both sides are normalized, so "/a/./b" matches a process running "/a/b".
    std::string wanted = byPath ? lower(std::filesystem::path(name).lexically_normal().string()) : want;
    if (lower(candidate) == wanted) found.push_back(pid);
  }
  return found;
}

bool alive(pid_t pid) {
  // A zombie child of ours still answers kill(0); it has ended all the same.
  char state = 0;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
    int ignoredPid;
    char comm[256];
    // If the stat file cannot be read, state stays 0 and only kill(pid, 0) decides.
    if (std::fscanf(f, "%d (%255[^)]) %c", &ignoredPid, comm, &state) != 3) state = 0;
    std::fclose(f);
  }
  return ::kill(pid, 0) == 0 && state != 'Z';
}

}  // namespace

bool isProcessRunning(const std::string& name) { return !matchingProcesses(name).empty(); }

bool killProcesses(const std::string& name) {
  auto pids = matchingProcesses(name);
  bool last = false;
  // Only the outcome of the last SIGTERM is kept; with no matches the loop never runs and false is
  // returned.
  for (pid_t pid : pids) last = ::kill(pid, SIGTERM) == 0;
  // All processes share one deadline, so the total wait is about 3 seconds, not 3 per process.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (pid_t pid : pids) {
    while (alive(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (alive(pid)) last = ::kill(pid, SIGKILL) == 0;
  }
  return last;
}

bool startDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir, std::string& error) {
  // An empty workDir falls back to the executable's own folder.
  return launchDetached({exe, args, workDir.empty() ? exe.parent_path() : workDir, true}, error);
}

bool is64BitSystem() {
  utsname u{};
  if (::uname(&u) != 0) return false;
  std::string m = u.machine;
  // A failed uname call, or any machine name not in this list, gives false.
  return m == "x86_64" || m == "aarch64" || m == "ppc64le" || m == "s390x" || m == "riscv64" || m == "ia64";
}

}  // namespace bw::installer
