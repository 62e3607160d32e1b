// install: installs or upgrades Blockwright from the payload appended to this file.
// Without a desktop session it works in the terminal: --silent installs at once.
//
// The setup wizard is a separate program (install-wizard), carried in the payload: this one
// links no Qt, so silent and terminal installs work on a machine without a display and
// without Qt's libraries. With a display it takes the wizard out into a private folder and
// runs it; when the wizard cannot run there (no Qt), the terminal mode takes over.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/common/fs_util.h"
#include "core/common/util.h"
#include "installer/install_files.h"
#include "installer/processes.h"
#include "installer/registration.h"
#include "installer/setup.h"

namespace {

using namespace bw::installer;

std::atomic<bool>* gCancelled = nullptr;  // for the signal handler only

void onSignal(int) {
  if (gCancelled) gCancelled->store(true);
}

class TerminalPrompt : public bw::UserPrompt {
 public:
  bool show(const std::string& text, bw::PromptKind) override {
    std::cerr << kPromptCaption << ": " << text << '\n';
    return true;
  }
};

// One installer at a time per user: an exclusive lock in the user's private runtime folder,
// where no other user can take the name first.
int takeInstallerLock() {
  std::filesystem::path dir = bw::privateRuntimeFolder();
  if (dir.empty()) return -2;
  std::string file = (dir / (std::string(kInstallerMutexName) + "-" + std::to_string(::getuid()) + ".lock")).string();
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -2;  // no lock to be had: run all the same
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool haveDisplay() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(var); v && *v) return true;
  return false;
}

// The exit status the dynamic loader gives when a library is missing: the wizard itself
// never ends with it.
constexpr int kLoaderFailed = 127;

// Runs the wizard with `args` and returns its exit status, or -1 when there is no wizard to
// run (none beside this program and none in the payload) or it could not start.
int runWizard(const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  // Qt's widgets must be there; a machine without them installs in the terminal. The probe
  // loads the library in a child of its own, so that this small program never carries Qt (or
  // what Qt leaves behind at unload) itself.
  pid_t probe = ::fork();
  if (probe == 0) ::_exit(::dlopen("libQt6Widgets.so.6", RTLD_LAZY | RTLD_LOCAL) ? 0 : 1);
  int probeStatus = 0;
  if (probe < 0 || ::waitpid(probe, &probeStatus, 0) != probe || !WIFEXITED(probeStatus) ||
      WEXITSTATUS(probeStatus) != 0) {
    bw::trace("no Qt widgets library, no wizard");
    return -1;
  }
  fs::path self = bw::executablePath();
  fs::path wizard = self.parent_path() / kWizardProgram;
  fs::path tempDir;
  std::error_code ec;
  if (!fs::is_regular_file(wizard, ec)) {
    std::string base = "/tmp";
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') base = r;
    std::string pattern = base + "/blockwright-setup-XXXXXX";
    if (!::mkdtemp(pattern.data())) return -1;
    tempDir = pattern;
    wizard = tempDir / kWizardProgram;
    std::string error;
    if (!extractPayloadFile(self, kWizardProgram, wizard, error)) {
      bw::trace("no wizard: " + error);
      fs::remove_all(tempDir, ec);
      return -1;
    }
  }
  std::vector<char*> argv;
  std::string program = wizard.string();
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(program.c_str(), argv.data());
    ::_exit(kLoaderFailed);
  }
  int status = -1;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (!tempDir.empty()) fs::remove_all(tempDir, ec);
  if (pid < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == kLoaderFailed)) return -1;
  // A window ended by a signal (Ctrl+C in the terminal it was started from) ends the
  // installer too; it does not start over in the terminal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

void printUsage() {
  std::cout << "Usage: install [--silent] [--dir FOLDER] [--autostart]\n"
               "\n"
               "Installs "
            << kDisplayName
            << " (or upgrades the installed copy).\n"
               "  --silent      install without asking: into the installed copy's folder,\n"
               "                else into ~/.local/opt/Blockwright (or FOLDER); then starts\n"
               "                the program on an upgrade or when this installer was packed so\n"
               "  --dir FOLDER  install into FOLDER/Blockwright\n"
               "  --autostart   start the program at log-on\n";
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false, autostart = false;
  std::string dirText;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--silent")
      silent = true;
    else if (a == "--autostart")
      autostart = true;
    else if (a == "--dir" && i + 1 < argc)
      dirText = argv[++i];
    else if (a == "--help" || a == "-h") {
      printUsage();
      return 0;
    } else {
      std::cerr << "install: unknown option '" << a << "'\n";
      printUsage();
      return 2;
    }
  }
  TerminalPrompt prompt;
  const bool window = !silent && dirText.empty() && haveDisplay();
  int lock = takeInstallerLock();
  if (lock == -1) {
    if (!window || runWizard({"--already-running"}) < 0) prompt.show(kAlreadyRunningText, bw::PromptKind::Information);
    return 1;
  }

  InstallerState state;
  initInstallerState(state, bw::executablePath(), SystemPaths::fromEnvironment());
  if (runIfUpToDate(state)) {
    std::cout << kDisplayName << " " << state.oldVersion
              << (state.paths.asRoot ? " 已是最新版本。\n" : " 已是最新版本，已启动。\n");
    return 0;
  }
  state.programRunning = state.upgrading && isProcessRunning((state.oldInstallDir / kProgramFile).string());
  bool silentUpgrade = state.upgrading && !state.programRunning;
  state.silentRequested = silent;
  // A damaged download is refused before a folder is made (and before the window, which
  // travels in the same payload, is taken out of it).
  if (std::string error = checkPayload(state); !error.empty()) {
    prompt.show(error, bw::PromptKind::Error);
    return 1;
  }
  if (!state.silentMode() && !silentUpgrade) {
    if (window) {
      std::vector<std::string> args = {"--installer", bw::executablePath().string()};
      if (state.programRunning) args.push_back("--program-running");
      if (int rc = runWizard(args); rc >= 0) return rc;
    }
    if (state.upgrading)
      std::cout << "新版本 " << state.newVersion << "，本地版本 " << state.oldVersion << "（正在运行）。\n";
    std::cout
        << "The setup wizard needs a desktop session and Qt 6; run with --silent to install from the terminal.\n\n";
    printUsage();
    return 2;
  }

  if (!dirText.empty()) {
    // As root nothing is made in, or through, a folder someone else controls.
    // (The folder made inside it is checked again before anything is installed.)
    if (state.paths.asRoot) {
      if (std::string why = rootInstallRefusal(dirText); !why.empty()) {
        prompt.show(std::string(kUnsafeRootFolderText) + why, bw::PromptKind::Error);
        return 1;
      }
    }
    auto dir = customInstallDir(dirText, prompt, &state.createdFolders);
    if (!dir) return 1;
    state.installDir = *dir;
  } else {
    // An upgrade goes where the installed copy is; anything else to the default folder.
    state.installDir = state.upgrading ? state.oldInstallDir : state.paths.defaultInstallDir;
  }
  state.startAtLogin = autostart;

  gCancelled = &state.cancelled;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // the terminal went away: stop as cleanly as on Ctrl+C
  ::signal(SIGPIPE, SIG_IGN);       // a closed output pipe must not kill us between two renames

  const bool tty = ::isatty(1);
  std::cout << "正在安装... " << state.installDir.string() << '\n';
  RunResult r = runInstall(state, prompt, [&](int percent) {
    if (tty) std::cout << '\r' << percent << '%' << std::flush;
  });
  if (tty) std::cout << '\n';
  switch (r.status) {
    case RunResult::Status::Cancelled: std::cout << "安装已取消，原有文件未改动。\n"; return 1;
    case RunResult::Status::Refused: prompt.show(r.error, bw::PromptKind::Error); return 1;
    case RunResult::Status::Finished: break;
  }
  if (state.startAtLogin) {
    InstallManifest manifest(state.paths.manifestFile());
    manifest.load();
    writeRunKey(state.paths, state.installDir, manifest);
    manifest.save();
  }
  std::cout << "安装完成 !\n";
  if (lock >= 0) ::close(lock);
  return 0;
}
