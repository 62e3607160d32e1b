#include "core/common/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bw {
namespace {

// What the children send back through the pipe: which step failed and its errno.
enum class Step : int { Fork, Chdir, Exec };

struct Report {
  Step step;
  int err;
};

void sendReport(int fd, Step step, int err) {
  const Report r{step, err};
  while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool launchDetached(const LaunchRequest& request, std::string& error) {
  // Everything the children need is prepared before fork: after it only async-signal-safe
  // calls are allowed.
  std::vector<std::string> argvText{request.program.native()};
  argvText.insert(argvText.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string program = request.program.native();
  const std::string dir = request.workingFolder.native();
  const bool searchPath = program.find('/') == std::string::npos;
  const bool quiet = request.quiet;

  // Both children hold the write end; it closes on a successful exec (CLOEXEC) and when the
  // middle child exits, so end of file with no report means the program is running.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot start ") + program + ": " + std::strerror(errno);
    return false;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    error = std::string("cannot start ") + program + ": " + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (child == 0) {
    ::close(fds[0]);
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      sendReport(fds[1], Step::Fork, errno);
      ::_exit(1);
    }
    if (grandchild > 0) ::_exit(0);  // the grandchild is adopted: nobody has to reap it
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      sendReport(fds[1], Step::Chdir, errno);
      ::_exit(127);
    }
    if (quiet) {
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) ::close(null);
      }
    }
    if (searchPath)
      ::execvp(program.c_str(), argv.data());
    else
      ::execv(program.c_str(), argv.data());
    sendReport(fds[1], Step::Exec, errno);
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  pid_t waited;
  do waited = ::waitpid(child, &status, 0);
  while (waited < 0 && errno == EINTR);
  Report report{};
  ssize_t n;
  do n = ::read(fds[0], &report, sizeof report);
  while (n < 0 && errno == EINTR);
  ::close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof report)) {
    const char* what = report.step == Step::Fork    ? "cannot start "
                       : report.step == Step::Chdir ? "cannot enter the working folder for "
                                                    : "cannot run ";
    error = what + program + ": " + std::strerror(report.err);
    return false;
  }
  if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "cannot start " + program + ": the starting process failed";
    return false;
  }
  return true;
}

}  // namespace bw
