#pragma once
// What the workflow asks of the operating system. The Linux implementation lives in
// src/platform; tests substitute a recording one.
#include <filesystem>
#include <string>
#include <vector>

namespace bw {

struct DownloadLocation {
  std::filesystem::path root;
  std::string text;  // root + " 剩余容量: 12.34 GB"
  double freeGb = 0;
};

class PlatformPort {
 public:
  virtual ~PlatformPort() = default;
  // The shell's "open" of a file: an executable is started detached with `workingFolder`
  // as its working folder, anything else goes to the desktop's handler.
  virtual bool openFile(const std::filesystem::path& file, const std::filesystem::path& workingFolder,
                        std::string& error) = 0;
  // Starts `program` with `args`, detached, in `workingFolder`.
  virtual bool startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::filesystem::path& workingFolder) = 0;
  // A web address in the user's default browser.
  virtual bool openUrl(const std::string& url) = 0;
  // Makes this program the handler of bwpk:// links unless a registration exists. True when
  // something was written.
  virtual bool registerLinkScheme() = 0;
  // The places offered for packs and downloads.
  virtual std::vector<DownloadLocation> downloadLocations() = 0;
  // True when a running program works in `folder` or holds a file in it open (a game
  // started from a pack keeps its folder busy).
  virtual bool folderInUse(const std::filesystem::path& folder) = 0;
};

}  // namespace bw
