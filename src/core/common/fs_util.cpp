/*
 * Provides POSIX file helpers: creating and narrowing private folders, finding a runtime folder,
 * writing whole buffers, replacing a file through a temporary file and a rename, reading whole
 * files, and lexical checks on paths and names. writeFileAtomically takes its temporary names from
 * randomSuffix, which a test can redirect through an atomic function pointer, and it writes
 * through writeAll. makePrivateFolder relies on narrowToPrivate, which only removes group and
 * other bits from a file the effective user owns.
 */
#include "core/common/fs_util.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace bw {

namespace {

// Null means names come from the kernel; the pointer is atomic, so a test can swap it while writes
// run on other threads.
std::atomic<std::string (*)()> nameSource{nullptr};

// 16 random hex digits from the kernel: a name another user cannot guess in advance.
std::string randomSuffix() {
  if (auto source = nameSource.load()) return source();
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked; the loop asks for the rest, and it retries
    // after a signal interrupts the call.
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // Eight bytes give sixteen lower-case hex digits; byte 0x3f gives "3f".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace

void setTemporaryNameSourceForTests(std::string (*source)()) { nameSource = source; }

void narrowToPrivate(int fd) {
  struct stat st {};
  // The mask 07700 keeps the owner and special bits and clears all group and other bits: 0755
  // becomes 0700. Nothing changes unless the file is ours and some such bit is set.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 07700);
}

bool makePrivateFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  // EEXIST is accepted here; opening with O_DIRECTORY below decides whether the existing entry is
  // a folder.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // A data folder the user moved elsewhere and linked back is still theirs: it is followed,
  // and narrowed only when it belongs to this user.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  narrowToPrivate(fd);
  ::close(fd);
  return true;
}

std::filesystem::path privateRuntimeFolder() {
  auto ours = [](const char* path) {
    struct stat st {};
    // lstat, so a link never counts as our folder even when it points at one.
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  };
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/' && ours(x)) return x;
  std::filesystem::path cache;
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/')
    cache = c;
  else if (const char* h = std::getenv("HOME"); h && *h == '/')
    cache = std::filesystem::path(h) / ".cache";
  else
    return {};
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  std::filesystem::path dir = cache / "blockwright-run";
  // A folder that already existed may belong to someone else or be open to others, so it is
  // checked again rather than trusted because mkdir succeeded.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return ours(dir.c_str()) ? dir : std::filesystem::path();
}

bool writeAll(int fd, const void* buf, std::size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 is a failure too; retrying it would loop forever.
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view content, FileAccess access) {
  std::error_code ec;
  std::filesystem::path dir = target.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  // The mode to keep: the target's own when it is a regular file (a link is replaced, not
  // followed), narrowed for private files; the umask does not apply to a kept mode.
  mode_t mode = access == FileAccess::Private ? 0600 : 0644;
  bool keep = false;
  struct stat st {};
  // lstat, so a link at the target is replaced by the rename, not followed, and its mode is not
  // copied.
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
    if (access == FileAccess::Private) mode &= 07700;
    keep = true;
  }
  std::filesystem::path tmp;
  int fd = -1;
  // Up to eight names are tried; a name taken by someone else (EEXIST) draws a new one, and any
  // other error gives up at once.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = target;
    tmp += ".tmp-" + randomSuffix();
    // Special bits are left out at creation, and the umask still applies here.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // fchmod sets the exact mode with no umask: a kept mode is restored in full, and a new private
  // file is exactly 0600; a new shared file keeps what the umask allowed.
  if (keep || access == FileAccess::Private) ::fchmod(fd, mode);
  if (!writeAll(fd, content.data(), content.size())) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return false;
  }
  // The data reaches the disk before the rename makes it visible under the target's name.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The temporary file lies in the target's folder, so the rename stays on one file system and
  // replaces the target in one step.
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool readFile(const std::filesystem::path& path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the file is not a failure; only a read error (badbit) is.
  return !in.bad();
}

bool isInside(const std::filesystem::path& root, const std::filesystem::path& path) {
  if (root.empty() || path.empty()) return false;
  // Normalising resolves "." and ".." as text. Example: root "/a/b/" contains "/a/b/c", but not
  // "/a/b" itself, and not "/a/bc", because "bc" differs from "b".
  auto r = std::filesystem::absolute(root).lexically_normal();
  auto p = std::filesystem::absolute(path).lexically_normal();
  // Compare component by component; a trailing separator on root yields an empty last part.
  auto ri = r.begin(), pi = p.begin();
  for (; ri != r.end(); ++ri) {
    if (ri->empty()) continue;
    if (pi == p.end() || *ri != *pi) return false;
    ++pi;
  }
  // The path must have at least one non-empty component beyond the root's.
  for (; pi != p.end(); ++pi)
    if (!pi->empty()) return true;
  return false;
}

bool isSafeFileName(std::string_view name) {
  // "." and ".." would point at the current or parent folder instead of naming an entry inside it.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  // Using <= lets a trailing '/' produce one final empty part, which ends the loop as accepted.
  // Examples: "a/b/" passes, "a//b" fails on its empty middle part, and "a/../b" fails because
  // ".." is not a safe file name.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty()) {
      if (slash == std::string_view::npos) break;  // a trailing '/' names a folder
      return false;
    }
    if (part == ".") { /* harmless */
    } else if (!isSafeFileName(part))
      return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace bw
