/*
 * Starts programs and documents detached through the launcher, and tells whether a visible process
 * uses a folder by scanning /proc. shellOpen chooses between the two ways of starting; folderInUse
 * resolves the folder once and compares each process's working folder and open-file links against
 * it.
 */
#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/common/fs_util.h"
#include "core/common/launcher.h"

namespace bw {

bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workingFolder, std::string& error) {
  return launchDetached({program, args, workingFolder, false}, error);
}

bool openWithDesktop(const std::string& target, std::string& error) {
  return startDetached("xdg-open", {target}, {}, error);
}

bool shellOpen(const std::filesystem::path& target, const std::filesystem::path& workingFolder, std::string& error) {
  struct stat st {};
  // Only a regular file that we may execute is run directly; a folder or a non-executable file
  // goes to xdg-open.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0)
    return startDetached(target, {}, workingFolder, error);
  return openWithDesktop(target.native(), error);
}

bool folderInUse(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
  // A folder that cannot be resolved counts as not in use.
  if (ec) return false;
  auto within = [&](const std::filesystem::path& p) { return p == root || isInside(root, p); };
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    // Only all-digit entries are processes; entries such as self are skipped.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code e;
    // Processes of other users cannot be looked into; they cannot use our packs anyway.
    auto cwd = std::filesystem::read_symlink(proc.path() / "cwd", e);
    if (!e && within(cwd)) return true;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", e)) {
      std::error_code e2;
      auto target = std::filesystem::read_symlink(fd.path(), e2);
      if (!e2 && target.is_absolute() && within(target)) return true;
    }
  }
  return false;
}

}  // namespace bw
