/*
 * Works out where the installer puts things for the current user, and checks folders before they
 * are used. fromEnvironment builds SystemPaths from HOME and the XDG variables, and reads
 * user-dirs.dirs for the desktop. rootInstallRefusal walks a root install folder from "/" through
 * held descriptors and refuses any part that others could change. makeFolders creates a path one
 * level at a time and reports each folder it made, top-down, so callers can record or remove them.
 */
#include "installer/system_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    // Only lines starting with the exact key count. The first such line decides, even when its
    // value is unusable.
    if (line.rfind(key, 0) != 0) continue;
    auto close = line.rfind('"');
    if (close <= key.size()) break;
    std::string value = line.substr(key.size(), close - key.size());
    // "$HOME/Desktop" gives substr(5) = "/Desktop". relative_path drops the leading slash, so the
    // result is home/Desktop and not "/Desktop".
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
  // With HOME unset or empty, "/" is used, so every path below stays absolute.
  p.home = h && *h ? h : "/";
  auto dataHome = xdgHome("XDG_DATA_HOME", p.home, ".local/share");
  auto configHome = xdgHome("XDG_CONFIG_HOME", p.home, ".config");
  p.dataDir = dataHome / "blockwright";
  p.configDir = configHome / "blockwright";
  p.applicationsDir = dataHome / "applications";
  p.autostartDir = configHome / "autostart";
  p.mimeappsList = configHome / "mimeapps.list";
  p.desktopDir = desktopFolder(p.home, configHome);
  p.asRoot = geteuid() == 0;
  p.defaultInstallDir = p.asRoot ? std::filesystem::path("/opt/Blockwright") : p.home / ".local/opt/Blockwright";
  return p;
}

std::string rootInstallRefusal(const std::filesystem::path& dir) {
  std::filesystem::path norm = dir.lexically_normal();
  if (!norm.is_absolute()) return "not an absolute path";
  // Walk down from "/" holding each folder open, so a part swapped for a link between two
  // checks is still never followed.
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return "cannot open /";
  std::filesystem::path cur = "/";
  std::string why;
  auto check = [&](const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return cur.string() + " is not a folder";
    if (st.st_uid != 0) return cur.string() + " belongs to another user";
    // 022 covers the group and other write bits. Either bit makes the folder unsafe.
    if (st.st_mode & 022) return cur.string() + " can be written by others";
    return std::string();
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(why = check(st)).empty()) {
    ::close(fd);
    return why.empty() ? "cannot check /" : why;
  }
  for (const auto& part : norm.relative_path()) {
    if (part.empty()) continue;
    cur /= part;
    // AT_SYMLINK_NOFOLLOW inspects a link itself, so a link anywhere on the path is refused below.
    if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // The walk stops with why still empty, so a path whose tail does not exist yet is accepted.
      if (errno == ENOENT) break;  // made later by root, inside a folder only root can write
      why = "cannot check " + cur.string();
      break;
    }
    if (S_ISLNK(st.st_mode)) {
      why = cur.string() + " is a link";
      break;
    }
    if (!(why = check(st)).empty()) break;
    // O_PATH with O_NOFOLLOW opens the very folder just checked. The old descriptor is closed only
    // after the next one is obtained.
    int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
    if (fd < 0) {
      why = "cannot open " + cur.string();
      break;
    }
  }
  if (fd >= 0) ::close(fd);
  return why;
}

bool makeFolders(const std::filesystem::path& dir, std::vector<std::filesystem::path>& created) {
  std::filesystem::path cur;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;
    cur /= part;
    struct stat st {};
    // stat follows links, so an existing link to a folder is taken as a folder and is not recorded
    // as created.
    if (::stat(cur.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (::mkdir(cur.c_str(), 0755) != 0) {
      // If another process made the folder between stat and mkdir, EEXIST is accepted as long as
      // the result is a folder.
      if (errno == EEXIST && ::stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return false;
    }
    created.push_back(cur);
  }
  return true;
}

}  // namespace bw::installer
