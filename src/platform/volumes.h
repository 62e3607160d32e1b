#pragma once
// The places a user may choose for packs and downloads: mounted, writable volumes that are
// neither removable nor optical. For the volume holding the home folder, the home folder
// itself is offered (the user may not write at that volume's root).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/workflow/platform_port.h"

namespace bw {

// "<root> 剩余容量: %.2f GB" with the free space in GiB.
std::string locationText(const std::filesystem::path& root, std::uint64_t freeBytes);

// What the list is built from; tests give their own.
struct VolumeProbe {
  std::string mountInfo;              // the text of /proc/self/mountinfo
  std::filesystem::path sysDevBlock;  // /sys/dev/block
  std::filesystem::path home;         // $HOME
  std::function<bool(const std::filesystem::path&)> writable;
  std::function<bool(const std::filesystem::path&, std::uint64_t&)> freeBytes;
};

VolumeProbe systemVolumeProbe();

// In mount order, without duplicates.
std::vector<DownloadLocation> listDownloadLocations(const VolumeProbe& probe);
inline std::vector<DownloadLocation> listDownloadLocations() { return listDownloadLocations(systemVolumeProbe()); }

}  // namespace bw
