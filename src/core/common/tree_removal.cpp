#include "core/common/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bw {

namespace {

class Remover {
 public:
  explicit Remover(const TreeRemovalProgress& progress) : progress_(progress) {}

  TreeRemoval result;

  // Removes the entry `name` of the folder open as `dirFd`; `isDir` is the directory entry's
  // hint (false when unknown: unlinking tells).
  void removeEntry(int dirFd, const char* name, bool isDir, const std::string& where) {
    if (stopped_) return;
    if (!isDir) {
      if (::unlinkat(dirFd, name, 0) == 0) return counted();
      if (errno == ENOENT) return;
      if (errno != EISDIR && errno != EPERM) return fail(where, name);
    }
    if (!emptyFolder(dirFd, name, where) || stopped_) return;
    if (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0) return counted();
    if (errno != ENOENT) fail(where, name);
  }

 private:
  // False when `name` turned out not to be a folder (it was unlinked instead) or could not
  // be opened.
  bool emptyFolder(int dirFd, const char* name, const std::string& where) {
    // O_NOFOLLOW: a link put where a folder was is refused here and unlinked by the caller's
    // AT_REMOVEDIR failing; its target is never opened.
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOTDIR || errno == ELOOP) {
        // Not a folder after all (replaced meanwhile, or the hint was wrong): unlink it.
        if (::unlinkat(dirFd, name, 0) == 0)
          counted();
        else if (errno != ENOENT)
          fail(where, name);
        return false;
      }
      if (errno != ENOENT) fail(where, name);
      return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      fail(where, name);
      return false;
    }
    const std::string here = where + "/" + name;
    while (!stopped_) {
      errno = 0;
      dirent* e = ::readdir(dir);
      if (!e) break;
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      bool childIsDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        childIsDir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      removeEntry(fd, e->d_name, childIsDir, here);
    }
    ::closedir(dir);
    return true;
  }

  void counted() {
    ++result.entries;
    if (progress_ && result.entries % kTreeRemovalProgressStep == 0 && !progress_(result.entries)) {
      stopped_ = true;
      if (result.ok) {
        result.ok = false;
        result.error = "stopped";
      }
    }
  }

  void fail(const std::string& where, const char* name) {
    if (!result.ok) return;
    result.ok = false;
    result.error = where + "/" + name + ": " + std::strerror(errno);
  }

  const TreeRemovalProgress& progress_;
  bool stopped_ = false;
};

}  // namespace

TreeRemoval removeTreeBeneath(const std::filesystem::path& parent, const std::string& name,
                              const TreeRemovalProgress& progress) {
  TreeRemoval out;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    out.ok = false;
    out.error = "not a name inside the folder: " + name;
    return out;
  }
  int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) {
    if (errno == ENOENT) return out;
    out.ok = false;
    out.error = parent.string() + ": " + std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      out.ok = false;
      out.error = (parent / name).string() + ": " + std::strerror(errno);
    }
    ::close(parentFd);
    return out;
  }
  Remover remover(progress);
  remover.removeEntry(parentFd, name.c_str(), S_ISDIR(st.st_mode), parent.string());
  ::close(parentFd);
  return remover.result;
}

}  // namespace bw
