#pragma once
// The Java runtime the games need: finding one, and provisioning one when there is none.
// The runtime archive comes from the Java server through the download queue and is unpacked
// by an installer thread into the resources folder's "java" folder.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/common/app_context.h"
#include "core/common/ui_dispatcher.h"
#include "core/download/download_ports.h"
#include "core/store/tdm.h"

namespace bw {

inline constexpr std::string_view kJavaInstallerResID = "00000000000000000000000000000000";
inline constexpr std::string_view kJavaInstallerName = "JAVA环境安装程序";

// True when `home`/bin/java is a file we may execute.
bool javaHomeUsable(const std::filesystem::path& home);

// A Java runtime is there: $JAVA_HOME, else one this program provisioned under the
// resources folder's "java" folder, else `java` on $PATH.
bool javaInstalled(const AppContext& ctx);

// True on a 64-bit system (the counterpart of isWindows64: the runtime archive that fits).
bool isSystem64();

// "jre-7u60-linux-x64.tar.gz" on 64-bit systems, "jre-7u60-linux-i586.tar.gz" otherwise.
std::string javaInstallerFile(bool is64);

// resourcesDir/"java".
std::filesystem::path javaInstallerFolder(const AppContext& ctx);

// The Java server's URL of the archive: <javaUrl>/<file>.
std::string javaDownloadUrl(const AppContext& ctx, const std::string& file);

// The installer thread's body: unpacks the archive into its folder. 0 when unpacked;
// kJavaInstallFailed when it could be read but not written; kJavaNotStarted when the
// archive is missing or cannot be unpacked (the counterpart of an installer that would not
// start).
inline constexpr int kJavaInstallFailed = 1;
inline constexpr int kJavaNotStarted = -1;
int RunJavaInstaller(const std::filesystem::path& folder, const std::string& fileName);

// The main window as the Java provisioning sees it; UI thread only.
class JavaView {
 public:
  virtual ~JavaView() = default;
  virtual void setJavaCaption(const std::string& text) = 0;  // pl_Java's caption
  virtual void setJavaPanelVisible(bool visible) = 0;        // pl_Java
  virtual void setJavaButtonEnabled(bool enabled) = 0;       // btn_java
  // Opens a file or folder with the desktop's default handler (the interactive fallback).
  virtual void openWithShell(const std::filesystem::path& path) = 0;
};

class JavaProvisioning : public JavaInstallerStarter {
 public:
  // `startDownloads` is the queue's StartDownloads; `is64` picks the archive.
  JavaProvisioning(AppContext& ctx, TDM& db, UiDispatcher& ui, JavaView& view, std::function<void()> startDownloads,
                   bool is64 = isSystem64());
  ~JavaProvisioning() override;
  JavaProvisioning(const JavaProvisioning&) = delete;
  JavaProvisioning& operator=(const JavaProvisioning&) = delete;

  void btn_javaClick();
  void QueueJavaInstaller();
  // Starts the installer thread for the archive `fileName` in the installer folder.
  void StartJavaInstaller(const std::string& fileName) override;
  // The installer thread's result: `started` false when it could not start (then the archive
  // is opened for the user), else `exitCode`.
  void JavaInstallMsg(int exitCode, bool started, const std::string& fileName);

  // Waits for installer threads still running (tests, shutdown).
  void waitAll();

 private:
  AppContext& ctx_;
  TDM& db_;
  UiDispatcher& ui_;
  JavaView& view_;
  std::function<void()> startDownloads_;
  bool is64_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace bw
