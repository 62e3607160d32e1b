#include "installer/system_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace bw::installer {
namespace {

std::filesystem::path xdgHome(const char* var, const std::filesystem::path& home, const char* fallback) {
  // The XDG rules ignore relative values.
  if (const char* v = std::getenv(var); v && *v == '/') return v;
  return home / fallback;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" in user-dirs.dirs.
std::filesystem::path desktopFolder(const std::filesystem::path& home, const std::filesystem::path& configHome) {
  std::ifstream in(configHome / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    auto close = line.rfind('"');
    if (close <= key.size()) break;
    std::string value = line.substr(key.size(), close - key.size());
    if (value.rfind("$HOME", 0) == 0) return home / std::filesystem::path(value.substr(5)).relative_path();
    if (!value.empty() && value[0] == '/') return value;
    break;
  }
  return home / "Desktop";
}

}  // namespace

SystemPaths SystemPaths::fromEnvironment() {
  SystemPaths p;
  const char* h = std::getenv("HOME");
  p.home = h && *h ? h : "/";
  auto dataHome = xdgHome("XDG_DATA_HOME", p.home, ".local/share");
  auto configHome = xdgHome("XDG_CONFIG_HOME", p.home, ".config");
  p.dataDir = dataHome / "blockwright";
  p.configDir = configHome / "blockwright";
  p.applicationsDir = dataHome / "applications";
  p.autostartDir = configHome / "autostart";
  p.mimeappsList = configHome / "mimeapps.list";
  p.desktopDir = desktopFolder(p.home, configHome);
  p.defaultInstallDir = geteuid() == 0 ? std::filesystem::path("/opt/Blockwright") : p.home / ".local/opt/Blockwright";
  return p;
}

bool makeFolders(const std::filesystem::path& dir, std::vector<std::filesystem::path>& created) {
  std::filesystem::path cur;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;
    cur /= part;
    struct stat st {};
    if (::stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (::mkdir(cur.c_str(), 0755) != 0) {
      if (errno == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return false;
    }
    created.push_back(cur);
  }
  return true;
}

}  // namespace bw::installer
