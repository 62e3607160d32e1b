#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/common/fs_util.h"

namespace bw {

bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workingFolder, std::string& error) {
  // Everything the children need is prepared before fork: after it only async-signal-safe
  // calls are allowed.
  std::vector<std::string> argvText;
  argvText.push_back(program.native());
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string dir = workingFolder.native();
  std::string prog = program.native();
  bool searchPath = program.native().find('/') == std::string::npos;

  // The grandchild reports a failed chdir or exec through this pipe; a clean exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  pid_t child = ::fork();
  if (child < 0) {
    error = std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    ::close(report[0]);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      err = errno;
    } else {
      if (searchPath)
        ::execvp(prog.c_str(), argv.data());
      else
        ::execv(prog.c_str(), argv.data());
      err = errno;
    }
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do n = ::read(report[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    error = std::strerror(err);
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "could not start a process";
    return false;
  }
  return true;
}

bool openWithDesktop(const std::string& target, std::string& error) {
  return startDetached("xdg-open", {target}, {}, error);
}

bool shellOpen(const std::filesystem::path& target, const std::filesystem::path& workingFolder, std::string& error) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0)
    return startDetached(target, {}, workingFolder, error);
  return openWithDesktop(target.native(), error);
}

bool folderInUse(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  auto within = [&](const std::filesystem::path& p) { return p == root || isInside(root, p); };
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e;
    // Processes of other users cannot be looked into; they cannot use our packs anyway.
    auto cwd = std::filesystem::read_symlink(proc.path() / "cwd", e);
    if (!e && within(cwd)) return true;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", e)) {
      std::error_code e2;
      auto target = std::filesystem::read_symlink(fd.path(), e2);
      if (!e2 && target.is_absolute() && within(target)) return true;
    }
  }
  return false;
}

}  // namespace bw
