/*
 * Implements the platform port for Linux by forwarding each call to the process, link-scheme and
 * volume helpers. The URL and program calls turn an error text into a trace line and a plain
 * false.
 */
#include "platform/linux_platform.h"

#include "core/common/util.h"
#include "platform/link_scheme.h"
#include "platform/process.h"
#include "platform/volumes.h"

namespace bw {

bool LinuxPlatform::openFile(const std::filesystem::path& file, const std::filesystem::path& workingFolder,
                             std::string& error) {
  return shellOpen(file, workingFolder, error);
}

bool LinuxPlatform::openUrl(const std::string& url) {
  std::string error;
  if (openWithDesktop(url, error)) return true;
  trace("open url failed: " + error);
  return false;
}

bool LinuxPlatform::startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& workingFolder) {
  std::string error;
  if (startDetached(program, args, workingFolder, error)) return true;
  trace("start " + program.string() + " failed: " + error);
  return false;
}

// The folders are read from the environment at each call, so a changed XDG_DATA_HOME or
// XDG_CONFIG_HOME takes effect on the next call.
bool LinuxPlatform::registerLinkScheme() { return bw::registerLinkScheme(exe_, userSchemeFolders()); }

std::vector<DownloadLocation> LinuxPlatform::downloadLocations() { return listDownloadLocations(); }

bool LinuxPlatform::folderInUse(const std::filesystem::path& folder) { return bw::folderInUse(folder); }

}  // namespace bw
