#pragma once
// The workflow's view of the operating system, on a Linux desktop.
#include <filesystem>

#include "core/workflow/platform_port.h"

namespace bw {

class LinuxPlatform : public PlatformPort {
 public:
  // `exe`: the program that bwpk:// links should start.
  explicit LinuxPlatform(std::filesystem::path exe) : exe_(std::move(exe)) {}
  bool openFile(const std::filesystem::path& file, const std::filesystem::path& workingFolder,
                std::string& error) override;
  bool openUrl(const std::string& url) override;
  bool startProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workingFolder) override;
  bool registerLinkScheme() override;
  std::vector<DownloadLocation> downloadLocations() override;
  bool folderInUse(const std::filesystem::path& folder) override;

 private:
  std::filesystem::path exe_;
};

}  // namespace bw
