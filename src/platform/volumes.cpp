#include "platform/volumes.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "core/common/fs_util.h"

namespace bw {

namespace {

// mountinfo escapes blanks and a few other bytes as \ooo.
std::string unescapeMount(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      bool ok = true;
      int v = 0;
      for (std::size_t k = 1; ok && k <= 3; ++k) {
        ok = s[i + k] >= '0' && s[i + k] <= '7';
        v = v * 8 + (s[i + k] - '0');
      }
      if (ok) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

struct Mount {
  std::string majMin;
  std::filesystem::path point;
  std::string options;
  std::string fsType;
  std::string source;
};

std::vector<Mount> parseMountInfo(const std::string& text) {
  std::vector<Mount> mounts;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::vector<std::string> fields;
    for (std::string w; f >> w;) fields.push_back(w);
    std::size_t dash = 0;
    for (std::size_t i = 6; i < fields.size(); ++i)
      if (fields[i] == "-") {
        dash = i;
        break;
      }
    if (dash == 0 || dash + 2 >= fields.size()) continue;
    mounts.push_back(
        {fields[2], unescapeMount(fields[4]), fields[5], fields[dash + 1], unescapeMount(fields[dash + 2])});
  }
  return mounts;
}

bool readFlag(const std::filesystem::path& file) {
  std::string s;
  return readFile(file, s) && !s.empty() && s[0] == '1';
}

// Removable media and optical drives are not places to keep packs. A partition inherits the
// answer of its disk (the parent folder in sysfs).
bool removableOrOptical(const VolumeProbe& probe, const Mount& m) {
  if (m.fsType == "iso9660" || m.fsType == "udf") return true;
  std::string major = m.majMin.substr(0, m.majMin.find(':'));
  if (major == "11") return true;  // SCSI CD-ROM
  std::error_code ec;
  std::filesystem::path dev = std::filesystem::canonical(probe.sysDevBlock / m.majMin, ec);
  if (ec) dev = probe.sysDevBlock / m.majMin;
  if (readFlag(dev / "removable")) return true;
  if (std::filesystem::exists(dev / "partition", ec) && readFlag(dev.parent_path() / "removable")) return true;
  return false;
}

bool isReadOnly(const std::string& options) {
  std::istringstream in(options);
  for (std::string o; std::getline(in, o, ',');)
    if (o == "ro") return true;
  return false;
}

}  // namespace

std::string locationText(const std::filesystem::path& root, std::uint64_t freeBytes) {
  char num[64];
  std::snprintf(num, sizeof num, "%.2f", static_cast<double>(freeBytes) / 1024.0 / 1024.0 / 1024.0);
  return root.native() + " 剩余容量: " + num + " GB";
}

VolumeProbe systemVolumeProbe() {
  VolumeProbe p;
  readFile("/proc/self/mountinfo", p.mountInfo);
  p.sysDevBlock = "/sys/dev/block";
  if (const char* h = std::getenv("HOME"); h && *h) p.home = h;
  p.writable = [](const std::filesystem::path& path) { return ::access(path.c_str(), W_OK) == 0; };
  p.freeBytes = [](const std::filesystem::path& path, std::uint64_t& bytes) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return false;
    bytes = static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
    return true;
  };
  return p;
}

std::vector<DownloadLocation> listDownloadLocations(const VolumeProbe& probe) {
  std::vector<Mount> mounts = parseMountInfo(probe.mountInfo);
  // The volume holding the home folder: the longest mount point that contains it.
  const Mount* homeMount = nullptr;
  if (!probe.home.empty()) {
    for (const auto& m : mounts) {
      bool contains = m.point == probe.home || isInside(m.point, probe.home) || m.point == "/";
      if (contains && (!homeMount || m.point.native().size() >= homeMount->point.native().size())) homeMount = &m;
    }
  }
  std::vector<DownloadLocation> out;
  std::set<std::string> seen;
  for (const auto& m : mounts) {
    bool isHome = &m == homeMount;
    // Other volumes count only when a block device backs them; the home volume may be any
    // kind (an overlay in a container, a network home) since the user works there anyway.
    if (!isHome && m.source.rfind("/dev/", 0) != 0) continue;
    if (isReadOnly(m.options) || removableOrOptical(probe, m)) continue;
    std::filesystem::path root = isHome ? probe.home : m.point;
    if (!seen.insert(root.native()).second || !seen.insert("dev:" + m.majMin).second) continue;
    if (!probe.writable(root)) continue;
    std::uint64_t bytes = 0;
    if (!probe.freeBytes(root, bytes)) continue;
    out.push_back({root, locationText(root, bytes), static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0});
  }
  // In a chroot or some containers no listed mount holds the home folder (the mount table
  // names places outside this root). The user works there anyway: it is still offered.
  if (!probe.home.empty() && !homeMount && probe.writable(probe.home)) {
    std::uint64_t bytes = 0;
    if (probe.freeBytes(probe.home, bytes))
      out.insert(out.begin(),
                 {probe.home, locationText(probe.home, bytes), static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0});
  }
  return out;
}

}  // namespace bw
