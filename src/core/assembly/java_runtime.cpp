#include "core/assembly/java_runtime.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/assembly/archive_extract.h"
#include "core/common/util.h"
#include "core/store/download_records.h"

namespace bw {
namespace fs = std::filesystem;

bool javaHomeUsable(const fs::path& home) {
  if (home.empty()) return false;
  const fs::path java = home / "bin" / "java";
  struct stat st {};
  return ::stat(java.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(java.c_str(), X_OK) == 0;
}

bool javaInstalled(const AppContext& ctx) {
  if (const char* home = std::getenv("JAVA_HOME"); home && *home && javaHomeUsable(home)) return true;
  // The runtime this program provisioned: the archive's top folder inside "java".
  const fs::path folder = javaInstallerFolder(ctx);
  std::error_code ec;
  if (!folder.empty() && fs::is_directory(folder, ec)) {
    if (javaHomeUsable(folder)) return true;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.is_directory(ec) && javaHomeUsable(entry.path())) return true;
  }
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const fs::path java = fs::path(std::string(dir)) / "java";
      struct stat st {};
      if (::stat(java.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(java.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

bool isSystem64() {
  struct utsname u {};
  if (::uname(&u) != 0) return false;
  const std::string_view m(u.machine);
  return m == "x86_64" || m == "aarch64" || m == "ppc64le" || m == "s390x" || m == "riscv64";
}

std::string javaInstallerFile(bool is64) { return is64 ? "jre-7u60-linux-x64.tar.gz" : "jre-7u60-linux-i586.tar.gz"; }

fs::path javaInstallerFolder(const AppContext& ctx) {
  return ctx.resourcesDir.empty() ? fs::path() : ctx.resourcesDir / "java";
}

std::string javaDownloadUrl(const AppContext& ctx, const std::string& file) {
  std::string base = ctx.servers.javaUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + file;
}

int RunJavaInstaller(const fs::path& folder, const std::string& fileName) {
  // Runtime archives link some libraries to others of their own (server/libjsig.so to
  // ../libjsig.so); those become copies, and the archive is otherwise held to the same rules.
  ExtractLimits limits;
  limits.copyInnerLinks = true;
  ExtractResult r = extractArchive(folder / fileName, folder, {}, limits);
  if (r.ok()) return 0;
  trace("java installer: " + r.message);
  switch (r.code) {
    case ExtractCode::WriteFailed:
    case ExtractCode::NoSpace: return kJavaInstallFailed;
    default: return kJavaNotStarted;
  }
}

namespace {

using JavaState = JavaProvisioning::State;

const char* stateName(JavaState s) {
  switch (s) {
    case JavaState::Idle: return "idle";
    case JavaState::Downloading: return "downloading";
    case JavaState::Installing: return "installing";
    case JavaState::Installed: return "installed";
    case JavaState::Failed: return "failed";
    case JavaState::Dropped: return "dropped";
  }
  return "?";
}

// The queue may hand over an archive whose download an earlier run started: Idle ->
// Installing. One installer at a time; a press after either end starts again.
constexpr JobMove<JavaState> kJavaMoves[] = {
    {JavaState::Idle, JavaState::Downloading},       {JavaState::Installed, JavaState::Downloading},
    {JavaState::Failed, JavaState::Downloading},     {JavaState::Idle, JavaState::Installing},
    {JavaState::Downloading, JavaState::Installing}, {JavaState::Installed, JavaState::Installing},
    {JavaState::Failed, JavaState::Installing},      {JavaState::Installing, JavaState::Installed},
    {JavaState::Installing, JavaState::Failed},      {JavaState::Installing, JavaState::Dropped},
};

}  // namespace

JavaProvisioning::JavaProvisioning(AppContext& ctx, TDM& db, UiDispatcher& ui, JavaView& view,
                                   std::function<void()> startDownloads, bool is64)
    : ctx_(ctx),
      db_(db),
      ui_(ui),
      view_(view),
      startDownloads_(std::move(startDownloads)),
      is64_(is64),
      state_("java install", State::Idle, kJavaMoves, stateName) {}

JavaProvisioning::~JavaProvisioning() { waitAll(); }

void JavaProvisioning::btn_javaClick() {
  view_.setJavaButtonEnabled(false);
  const std::string file = javaInstallerFile(is64_);
  std::error_code ec;
  if (fs::is_regular_file(javaInstallerFolder(ctx_) / file, ec)) {
    view_.setJavaCaption("正在安装JAVA环境...");
    StartJavaInstaller(file);
  } else if (state_.moveTo(State::Downloading)) {
    view_.setJavaCaption("正在下载JAVA安装程序...");
    QueueJavaInstaller();
  }
}

void JavaProvisioning::QueueJavaInstaller() {
  const fs::path folder = javaInstallerFolder(ctx_);
  const std::string file = javaInstallerFile(is64_);
  const std::string url = javaDownloadUrl(ctx_, file);
  // Folder texts of the download queue end with a separator.
  const std::string savePath = folder.string() + "/";
  std::error_code ec;
  fs::create_directories(folder, ec);
  auto entry = std::make_shared<TResInfo>();
  entry->resType = kResJavaInstaller;
  entry->isDown = 1;
  entry->resID = std::string(kJavaInstallerResID);
  entry->resName = file;
  entry->savePath = savePath;
  entry->url = url;
  {
    MutexLock lock(ctx_.listsMutex);
    ctx_.downloadList.push_back(entry);
  }
  // A queue that cannot be read is written to anyway: a second row for the same address is
  // harmless, a missing one loses the installer at the next start.
  if (!downloadQueuedFrom(db_, url).value_or(false))
    (void)queueDownload(db_, {std::string(kJavaInstallerResID), std::string(kJavaInstallerName), file, savePath, url});
  if (startDownloads_) startDownloads_();
}

void JavaProvisioning::StartJavaInstaller(const std::string& fileName) {
  if (!state_.moveTo(State::Installing)) {
    trace("java installer not started, one is running: " + fileName);
    return;
  }
  const fs::path folder = javaInstallerFolder(ctx_);
  std::lock_guard lock(mutex_);
  threads_.emplace_back([this, folder, fileName] {
    const int code = RunJavaInstaller(folder, fileName);
    bool taken = false;
    ui_.deliver([&] {
      taken = true;
      JavaInstallMsg(code, code != kJavaNotStarted, fileName);
    });
    // A closed dispatcher ran nothing: this install is dropped, said once. Only this
    // worker's own install: a taken result may already have been followed by a new one.
    if (!taken) state_.moveTo(State::Dropped);
  });
}

void JavaProvisioning::JavaInstallMsg(int exitCode, bool started, const std::string& fileName) {
  if (!state_.moveTo(started ? State::Installed : State::Failed)) return;
  if (started) {
    trace("java installer ended with " + std::to_string(exitCode));
    view_.setJavaCaption("游戏环境安装成功!");
    view_.setJavaPanelVisible(!javaInstalled(ctx_));
  } else {
    view_.setJavaCaption("游戏环境安装失败,尝试普通安装!");
    // The archive could not be unpacked: show the user where it is, to deal with by hand.
    trace("java installer could not unpack " + fileName);
    view_.openWithShell(javaInstallerFolder(ctx_));
  }
  view_.setJavaButtonEnabled(true);
}

void JavaProvisioning::waitAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace bw
