#include "core/assembly/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/common/codec.h"
#include "core/common/fs_util.h"
#include "core/common/util.h"

namespace bw {
namespace fs = std::filesystem;

namespace {

// ---- small POSIX helpers ----------------------------------------------------------------

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Opens `rel` below the folder `dirFd` without ever leaving it and without following any
// link on the way, so a link planted in the destination cannot redirect a write.
int openBeneath(int dirFd, const std::string& rel, int flags, mode_t mode = 0) {
  if (rel.empty()) return ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  // Kernels before 5.6, and sandboxes whose syscall filter does not know openat2, refuse it;
  // then the path is walked one folder at a time, none of them a link. `rel` never holds
  // "." or ".." parts, so that stays beneath `dirFd` as well.
  static std::atomic<bool> noOpenat2{false};
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, dirFd, rel.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EAGAIN);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    noOpenat2 = true;
  }
  int current = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  std::size_t pos = 0;
  while (current >= 0) {
    const std::size_t slash = rel.find('/', pos);
    const std::string part = rel.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    const bool last = slash == std::string::npos;
    const int next = last ? ::openat(current, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                          : ::openat(current, part.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(current);
    errno = err;
    current = next;
    if (last) break;
    pos = slash + 1;
  }
  return current;
}

std::string errnoText(int err) { return std::strerror(err); }

// Reads archive names in UTF-8 on this thread whatever the process locale is, so names the
// archive marks as UTF-8 arrive unchanged; unmarked names arrive as their raw bytes.
class Utf8ThreadLocale {
 public:
  Utf8ThreadLocale() {
    loc_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (loc_) old_ = ::uselocale(loc_);
  }
  ~Utf8ThreadLocale() {
    if (loc_) {
      ::uselocale(old_);
      ::freelocale(loc_);
    }
  }
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

 private:
  locale_t loc_ = nullptr;
  locale_t old_ = nullptr;
};

struct ArchiveReader {
  archive* a = nullptr;
  ArchiveReader() {
    a = archive_read_new();
    archive_read_support_format_zip(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_gnutar(a);
    archive_read_support_filter_all(a);
  }
  ~ArchiveReader() { archive_read_free(a); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  bool open(const fs::path& file) { return archive_read_open_filename(a, file.c_str(), 256 * 1024) == ARCHIVE_OK; }
  std::string error() const {
    const char* e = archive_error_string(a);
    return e ? e : "unknown error";
  }
};

// ---- ZIP central directory: which names carry the UTF-8 flag --------------------------

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

bool preadAll(int fd, void* buf, std::size_t n, std::uint64_t off) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, static_cast<off_t>(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
    off += static_cast<std::uint64_t>(r);
  }
  return true;
}

struct ZipDirectory {
  bool isZip = false;
  std::uint64_t entryCount = 0;
  std::unordered_set<std::string> utf8Names;   // raw names with general-purpose bit 11
  std::unordered_set<std::string> plainNames;  // raw names without it
};

// The library reports names but not the flag that says how they are encoded, so the
// central directory is read here for that alone. Anything that does not parse leaves
// isZip false and the names are judged by their bytes.
ZipDirectory readZipDirectory(const fs::path& file, std::uint64_t maxEntries, bool& tooMany) {
  ZipDirectory dir;
  tooMany = false;
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size < 22) return dir;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t tailLen = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail(tailLen);
  if (!preadAll(fd.get(), tail.data(), tailLen, size - tailLen)) return dir;
  std::int64_t eocd = -1;
  for (std::int64_t i = static_cast<std::int64_t>(tailLen) - 22; i >= 0; --i) {
    if (le32(&tail[static_cast<std::size_t>(i)]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return dir;
  const unsigned char* e = &tail[static_cast<std::size_t>(eocd)];
  std::uint64_t count = le16(e + 10), cdSize = le32(e + 12), cdOffset = le32(e + 16);
  const std::uint64_t eocdPos = size - tailLen + static_cast<std::uint64_t>(eocd);
  if ((count == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF) && eocdPos >= 20) {
    unsigned char loc[20];
    if (preadAll(fd.get(), loc, 20, eocdPos - 20) && le32(loc) == 0x07064b50) {
      unsigned char z[56];
      if (preadAll(fd.get(), z, 56, le64(loc + 8)) && le32(z) == 0x06064b50) {
        count = le64(z + 32);
        cdSize = le64(z + 40);
        cdOffset = le64(z + 48);
      }
    }
  }
  dir.isZip = true;
  dir.entryCount = count;
  if (count > maxEntries) {
    tooMany = true;
    return dir;
  }
  if (cdSize > (std::uint64_t{256} << 20) || cdSize > size) return ZipDirectory{};
  std::vector<unsigned char> cd(static_cast<std::size_t>(cdSize));
  // A self-extracting prefix shifts every offset; the directory then ends where the
  // end record starts.
  if (!preadAll(fd.get(), cd.data(), cd.size(), cdOffset) || (cd.size() >= 4 && le32(cd.data()) != 0x02014b50)) {
    if (eocdPos < cdSize || !preadAll(fd.get(), cd.data(), cd.size(), eocdPos - cdSize)) return ZipDirectory{};
  }
  std::size_t p = 0;
  while (p + 46 <= cd.size() && le32(&cd[p]) == 0x02014b50) {
    const std::uint16_t flags = le16(&cd[p + 8]);
    const std::size_t nameLen = le16(&cd[p + 28]), extraLen = le16(&cd[p + 30]), commentLen = le16(&cd[p + 32]);
    if (p + 46 + nameLen > cd.size()) break;
    std::string name(reinterpret_cast<const char*>(&cd[p + 46]), nameLen);
    ((flags & 0x0800) ? dir.utf8Names : dir.plainNames).insert(std::move(name));
    p += 46 + nameLen + extraLen + commentLen;
  }
  return dir;
}

// ---- the inspection pass ------------------------------------------------------------------

struct PlannedEntry {
  std::size_t index = 0;  // position among the archive's headers
  std::string path;       // safe relative path, '/'-separated
  bool isDir = false;
  std::uint64_t size = 0;
  bool sizeKnown = false;
  mode_t mode = 0644;
  std::int64_t mtime = 0;
  bool hasMtime = false;
};

// A link entry kept as a copy of the archive's file it names (copyInnerLinks only).
struct PlannedLink {
  std::size_t index = 0;
  std::string path;    // where the copy goes
  std::string target;  // the file it copies, relative to the destination
};

struct Plan {
  std::vector<PlannedEntry> files;
  std::vector<PlannedLink> links;
  std::set<std::string> dirs;  // every folder to exist, parents included
  std::uint64_t totalBytes = 0;
  bool seekable = false;  // ZIP: skipping an entry costs a seek, so workers can split it
};

ExtractResult fail(ExtractCode code, std::string message) { return {code, std::move(message)}; }

std::string parentOf(const std::string& rel) {
  auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// Where a symbolic link in the folder `dir` points, as a path relative to the destination;
// empty when it is absolute or leaves the destination. Read by name only: the copy is taken
// from the file the archive holds under that name, never through a link on disk.
std::string linkTargetPath(const std::string& dir, const std::string& target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\') return {};
  std::vector<std::string> parts;
  std::string joined = dir.empty() ? target : dir + "/" + target;
  std::replace(joined.begin(), joined.end(), '\\', '/');
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    std::size_t slash = std::min(joined.find('/', pos), joined.size());
    std::string part = joined.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return safeEntryPath(out);
}

std::string entryTypeWord(mode_t type) {
  switch (type) {
    case AE_IFLNK: return "a symbolic link";
    case AE_IFCHR:
    case AE_IFBLK: return "a device file";
    case AE_IFIFO: return "a pipe";
    case AE_IFSOCK: return "a socket";
    default: return "a special file";
  }
}

ExtractResult inspect(const fs::path& archive, const ExtractLimits& limits, Plan& plan) {
  bool tooMany = false;
  ZipDirectory zip = readZipDirectory(archive, limits.maxEntries, tooMany);
  if (tooMany)
    return fail(ExtractCode::TooLarge, "the archive holds " + std::to_string(zip.entryCount) + " entries, more than " +
                                           std::to_string(limits.maxEntries));
  plan.seekable = zip.isZip;

  Utf8ThreadLocale utf8;
  ArchiveReader r;
  if (!r.open(archive)) return fail(ExtractCode::CannotOpen, "cannot open the archive: " + r.error());
  std::unordered_map<std::string, bool> kinds;  // path -> is a folder
  archive_entry* entry = nullptr;
  for (std::size_t index = 0;; ++index) {
    int rc = archive_read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(ExtractCode::Corrupt, "the archive cannot be read: " + r.error());
    if (index >= limits.maxEntries)
      return fail(ExtractCode::TooLarge,
                  "the archive holds more than " + std::to_string(limits.maxEntries) + " entries");

    const char* rawName = archive_entry_pathname(entry);
    std::string raw = rawName ? rawName : "";
    bool marked = zip.isZip ? (zip.utf8Names.count(raw) > 0 || (zip.plainNames.count(raw) == 0 && isValidUtf8(raw)))
                            : isValidUtf8(raw);
    std::string name = decodeEntryName(raw, marked);
    std::string rel = safeEntryPath(name);
    if (rel.empty()) return fail(ExtractCode::Unsafe, "the entry \"" + name + "\" would be written outside the folder");
    const char* hardTarget = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    const bool isLink = hardTarget != nullptr || type == AE_IFLNK;
    if ((isLink && !limits.copyInnerLinks) || (!isLink && type != AE_IFREG && type != AE_IFDIR))
      return fail(ExtractCode::Unsafe,
                  "the entry \"" + name + "\" is " + (hardTarget ? "a hard link" : entryTypeWord(type)));

    // Every parent must be a folder and stay one: a file "a" and an entry "a/b" would make
    // the second write go through whatever "a" turned out to be.
    for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
      std::string parent = rel.substr(0, slash);
      auto [it, added] = kinds.emplace(parent, true);
      if (!it->second) return fail(ExtractCode::Unsafe, "the entry \"" + name + "\" goes through a file");
      if (added) plan.dirs.insert(parent);
    }
    if (isLink) {
      // Written as a plain file, so nothing may go through it either.
      auto [it, added] = kinds.emplace(rel, false);
      if (!added && it->second)
        return fail(ExtractCode::Unsafe, "the entry \"" + name + "\" is both a file and a folder");
      const char* symTarget = hardTarget ? nullptr : archive_entry_symlink(entry);
      std::string target = hardTarget
                               ? safeEntryPath(decodeEntryName(hardTarget, marked))
                               : linkTargetPath(parentOf(rel), decodeEntryName(symTarget ? symTarget : "", marked));
      plan.links.push_back({index, rel, std::move(target)});
      archive_read_data_skip(r.a);
      continue;
    }
    const bool isDir = type == AE_IFDIR;
    auto [it, added] = kinds.emplace(rel, isDir);
    if (!added && it->second != isDir)
      return fail(ExtractCode::Unsafe, "the entry \"" + name + "\" is both a file and a folder");
    if (isDir) {
      plan.dirs.insert(rel);
    } else {
      PlannedEntry pe;
      pe.index = index;
      pe.path = rel;
      pe.sizeKnown = archive_entry_size_is_set(entry) != 0;
      pe.size = pe.sizeKnown ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) : 0;
      pe.mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
      pe.hasMtime = archive_entry_mtime_is_set(entry) != 0;
      pe.mtime = pe.hasMtime ? archive_entry_mtime(entry) : 0;
      if (pe.size > limits.maxTotalBytes || plan.totalBytes + pe.size > limits.maxTotalBytes)
        return fail(ExtractCode::TooLarge, "the archive unpacks to more than " +
                                               sizeText(static_cast<std::int64_t>(limits.maxTotalBytes)) +
                                               " (entry \"" + name + "\")");
      plan.totalBytes += pe.size;
      plan.files.push_back(std::move(pe));
    }
    archive_read_data_skip(r.a);
  }
  if (!plan.links.empty()) {
    // Only links to a file of the archive are kept; one to a folder, to another link, to
    // nothing or out of the archive is passed over.
    std::unordered_map<std::string, std::uint64_t> sizes;
    for (const auto& f : plan.files) sizes[f.path] = f.size;
    std::erase_if(plan.links, [&](const PlannedLink& l) {
      auto it = l.target.empty() ? sizes.end() : sizes.find(l.target);
      if (it == sizes.end()) {
        trace("extract: passing over the link " + l.path);
        return true;
      }
      return false;
    });
    for (const auto& l : plan.links) {
      if (plan.totalBytes + sizes[l.target] > limits.maxTotalBytes)
        return fail(ExtractCode::TooLarge,
                    "the archive unpacks to more than " + sizeText(static_cast<std::int64_t>(limits.maxTotalBytes)));
      plan.totalBytes += sizes[l.target];
    }
  }
  return {};
}

// ---- the writing pass ---------------------------------------------------------------------

struct Written {
  std::size_t index = 0;  // position in the archive
  std::string dir;        // folder of the file, relative
  std::string temp;       // temporary name in that folder; empty: created under its own name
  std::string leaf;       // final name
};

std::string leafOf(const std::string& rel) {
  auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// Creates a file with a fresh temporary name in `dirFd`.
int createTemp(int dirFd, mode_t mode, std::string& name) {
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = ".bw-part-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Folder descriptors for one worker, opened beneath the destination and kept a while:
// archives list a folder's files together.
class DirCache {
 public:
  explicit DirCache(int root) : root_(root) {}
  int get(const std::string& rel) {
    auto it = fds_.find(rel);
    if (it != fds_.end()) return it->second.get();
    if (fds_.size() >= 256) fds_.clear();
    int fd = openBeneath(root_, rel, O_DIRECTORY | O_RDONLY);
    if (fd < 0) return -1;
    return fds_.emplace(rel, Fd(fd)).first->second.get();
  }

 private:
  int root_;
  std::unordered_map<std::string, Fd> fds_;
};

struct Shared {
  Shared(const fs::path& a, int r, const Plan& p, const ExtractLimits& l) : archive(a), root(r), plan(p), limits(l) {}
  const fs::path& archive;
  int root;
  const Plan& plan;
  const ExtractLimits& limits;
  std::atomic<std::uint64_t> done{0};
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> finished{0};
  std::mutex mutex;
  std::condition_variable wake;
  ExtractResult error;  // the first failure
  std::vector<Written> written;

  void failWith(ExtractResult r) {
    std::lock_guard lock(mutex);
    if (error.ok()) error = std::move(r);
    stop = true;
  }
};

// Unpacks plan.files[first, last) to temporary files.
void unpackRange(Shared& s, std::size_t first, std::size_t last) {
  if (first >= last) return;
  Utf8ThreadLocale utf8;
  ArchiveReader r;
  if (!r.open(s.archive)) return s.failWith(fail(ExtractCode::CannotOpen, "cannot open the archive: " + r.error()));
  DirCache dirs(s.root);
  // Whatever this reader wrote is handed over on every way out, so a failure can remove it.
  struct HandOver {
    Shared& s;
    std::vector<Written> mine;
    ~HandOver() {
      std::lock_guard lock(s.mutex);
      s.written.insert(s.written.end(), mine.begin(), mine.end());
    }
  } handOver{s, {}};
  std::vector<Written>& mine = handOver.mine;
  std::vector<char> scratch;
  archive_entry* entry = nullptr;
  std::size_t next = first;
  for (std::size_t index = 0; next < last && !s.stop; ++index) {
    int rc = archive_read_next_header(r.a, &entry);
    if (rc == ARCHIVE_EOF) return s.failWith(fail(ExtractCode::Corrupt, "the archive ended early"));
    if (rc < ARCHIVE_WARN) return s.failWith(fail(ExtractCode::Corrupt, "the archive cannot be read: " + r.error()));
    const PlannedEntry& pe = s.plan.files[next];
    if (index != pe.index) {
      archive_read_data_skip(r.a);
      continue;
    }
    ++next;
    const std::string dir = parentOf(pe.path);
    int dfd = dirs.get(dir);
    if (dfd < 0)
      return s.failWith(fail(ExtractCode::WriteFailed, "cannot open the folder \"" + dir + "\": " + errnoText(errno)));
    Written w{pe.index, dir, {}, leafOf(pe.path)};
    // A new name is written in place (a failure removes it again); an existing file is
    // replaced only at the end, through a temporary name.
    Fd out(::openat(dfd, w.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, pe.mode));
    if (!out.valid() && errno == EEXIST) out = Fd(createTemp(dfd, pe.mode, w.temp));
    if (!out.valid())
      return s.failWith(fail(ExtractCode::WriteFailed, "cannot write in \"" + dir + "\": " + errnoText(errno)));
    mine.push_back(w);
    std::uint64_t got = 0;
    for (;;) {
      const void* buf = nullptr;
      size_t len = 0;
      la_int64_t offset = 0;
      rc = archive_read_data_block(r.a, &buf, &len, &offset);
      if (rc == ARCHIVE_EOF) break;
      // A checksum mismatch comes back as a warning; for data any warning is a failure.
      if (rc != ARCHIVE_OK) {
        s.failWith(fail(ExtractCode::Corrupt, "the entry \"" + pe.path + "\" cannot be unpacked: " + r.error()));
        break;
      }
      // Sparse tar entries report where a block belongs; the gap reads as zeros.
      if (offset >= 0 && static_cast<std::uint64_t>(offset) > got) {
        std::uint64_t gap = static_cast<std::uint64_t>(offset) - got;
        scratch.assign(static_cast<std::size_t>(std::min<std::uint64_t>(gap, 1 << 20)), 0);
        while (gap > 0) {
          auto n = static_cast<std::size_t>(std::min<std::uint64_t>(gap, scratch.size()));
          if (!writeAll(out.get(), scratch.data(), n)) break;
          gap -= n;
          got += n;
        }
      }
      got += len;
      // The declared size is what was checked against the limits; more data is a lie.
      if ((pe.sizeKnown && got > pe.size) || s.done.load(std::memory_order_relaxed) + len > s.limits.maxTotalBytes) {
        s.failWith(fail(ExtractCode::Corrupt, "the entry \"" + pe.path + "\" holds more data than it declares"));
        break;
      }
      if (!writeAll(out.get(), buf, len)) {
        s.failWith(fail(ExtractCode::WriteFailed, "cannot write \"" + pe.path + "\": " + errnoText(errno)));
        break;
      }
      s.done.fetch_add(len, std::memory_order_relaxed);
      if (s.stop) break;
    }
    if (s.stop) break;
    if (pe.sizeKnown && got != pe.size)
      return s.failWith(fail(ExtractCode::Corrupt, "the entry \"" + pe.path + "\" is shorter than it declares"));
    if (pe.hasMtime) {
      timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(pe.mtime), 0}};
      ::futimens(out.get(), times);
    }
  }
}

// Copies `total` bytes from `in` to `out`, telling `onChunk` the bytes done so far. False
// (errno set) when reading or writing failed or the source ended early.
bool copyData(int in, int out, std::uint64_t total, const std::function<void(std::uint64_t)>& onChunk) {
  std::uint64_t done = 0;
  while (done < total) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::min<std::uint64_t>(total - done, 8 << 20), 0);
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      char buf[1 << 16];
      n = ::read(in, buf, sizeof buf);
      if (n > 0 && !writeAll(out, buf, static_cast<std::size_t>(n))) n = -1;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
    onChunk(done);
  }
  return true;
}

// Writes each kept link as a copy of the file it names, taken from where this run wrote that
// file (the last entry of the name, as it will be once renamed into place).
void copyLinks(Shared& s) {
  std::map<std::string, Written> latest;  // file path -> where its winning entry was written
  for (const auto& w : s.written) {
    const std::string path = w.dir.empty() ? w.leaf : w.dir + "/" + w.leaf;
    auto it = latest.find(path);
    if (it == latest.end() || it->second.index < w.index) latest[path] = w;
  }
  DirCache dirs(s.root);
  for (const auto& link : s.plan.links) {
    const Written& from = latest.at(link.target);
    int srcDir = dirs.get(from.dir);
    Fd in(srcDir < 0 ? -1
                     : ::openat(srcDir, (from.temp.empty() ? from.leaf : from.temp).c_str(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0)
      return s.failWith(fail(ExtractCode::WriteFailed, "cannot read \"" + link.target + "\": " + errnoText(errno)));
    Written w{link.index, parentOf(link.path), {}, leafOf(link.path)};
    int dfd = dirs.get(w.dir);
    const mode_t mode = st.st_mode & 0777;
    Fd out(dfd < 0 ? -1 : ::openat(dfd, w.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid() && errno == EEXIST) out = Fd(createTemp(dfd, mode, w.temp));
    if (!out.valid())
      return s.failWith(fail(ExtractCode::WriteFailed, "cannot write \"" + link.path + "\": " + errnoText(errno)));
    s.written.push_back(w);
    std::uint64_t before = 0;
    if (!copyData(in.get(), out.get(), static_cast<std::uint64_t>(st.st_size), [&](std::uint64_t done) {
          s.done += done - before;
          before = done;
        }))
      return s.failWith(fail(ExtractCode::WriteFailed, "cannot write \"" + link.path + "\": " + errnoText(errno)));
  }
}

void removeTemps(int root, const std::vector<Written>& written) {
  DirCache dirs(root);
  for (const auto& w : written) {
    int dfd = dirs.get(w.dir);
    if (dfd >= 0) ::unlinkat(dfd, (w.temp.empty() ? w.leaf : w.temp).c_str(), 0);
  }
}

void removeDirs(int root, const std::vector<std::string>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    Fd parent(openBeneath(root, parentOf(*it), O_DIRECTORY | O_RDONLY));
    if (parent.valid()) ::unlinkat(parent.get(), leafOf(*it).c_str(), AT_REMOVEDIR);
  }
}

unsigned pickThreads(const Plan& plan, unsigned wanted) {
  if (!plan.seekable || plan.files.size() < 2) return 1;
  unsigned n = wanted ? wanted : std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  // Small archives are not worth a second reader.
  if (plan.totalBytes < (std::uint64_t{8} << 20)) n = 1;
  return static_cast<unsigned>(std::min<std::size_t>(n, plan.files.size()));
}

std::uint64_t freeBytes(fs::path where) {
  std::error_code ec;
  while (!where.empty() && !fs::exists(where, ec)) where = where.parent_path();
  struct statvfs vfs {};
  if (where.empty() || ::statvfs(where.c_str(), &vfs) != 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

}  // namespace

std::string decodeEntryName(std::string_view raw, bool markedUtf8) {
  if (markedUtf8) return isValidUtf8(raw) ? std::string(raw) : gbkToUtf8(raw);
  bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(raw);
  if (auto gbk = gbkToUtf8Strict(raw)) return *gbk;
  return cp437ToUtf8(raw);
}

std::string safeEntryPath(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.empty() || s.front() == '/') return {};
  std::string out;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= s.size()) {
    std::size_t slash = s.find('/', pos);
    if (slash == std::string::npos) slash = s.size();
    std::string part = s.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    // "C:" and "C:x" name a drive where the archive was made.
    if (first && part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]))) return {};
    for (unsigned char c : part)
      if (c < 0x20 || c == 0x7F) return {};
    if (!out.empty()) out.push_back('/');
    out += part;
    first = false;
  }
  return out;
}

int percentHalfEven(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // Whole-number arithmetic: q = floor(done*100/total), ties go to the even neighbour.
  done = std::min(done, total);
  while (total > (std::uint64_t{1} << 56)) {
    done >>= 1;
    total >>= 1;
  }
  const std::uint64_t num = done * 100;
  std::uint64_t q = num / total;
  const std::uint64_t rem2 = (num % total) * 2;
  if (rem2 > total || (rem2 == total && (q & 1))) ++q;
  return static_cast<int>(std::min<std::uint64_t>(q, 100));
}

namespace {

// Opens the folder `destination`, making what is missing of it. When it lies inside
// `within`, the part below `within` is made and opened without following any link and
// without leaving `within`: a folder of the pack swapped for a link while the pack is being
// put together must not lead its files anywhere else.
int openDestination(const fs::path& destination, const fs::path& within) {
  std::error_code ec;
  const fs::path dest = destination.lexically_normal();
  const fs::path base = within.lexically_normal();
  const fs::path relPath = base.empty() ? fs::path() : dest.lexically_relative(base);
  if (relPath.empty() || *relPath.begin() == "..") {
    fs::create_directories(destination, ec);
    return ::open(destination.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  }
  fs::create_directories(base, ec);
  Fd baseFd(::open(base.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (!baseFd.valid()) return -1;
  std::string rel;
  for (const auto& part : relPath) {
    if (part == "." || part.empty()) continue;
    rel += (rel.empty() ? "" : "/") + part.string();
    Fd parent(openBeneath(baseFd.get(), parentOf(rel), O_DIRECTORY | O_RDONLY));
    if (!parent.valid()) return -1;
    if (::mkdirat(parent.get(), leafOf(rel).c_str(), 0755) != 0 && errno != EEXIST) return -1;
  }
  return openBeneath(baseFd.get(), rel, O_DIRECTORY | O_RDONLY);
}

}  // namespace

ExtractResult extractArchive(const fs::path& archive, const fs::path& destination, const ExtractProgress& progress,
                             const ExtractLimits& limits, unsigned threads, const fs::path& within) {
  std::error_code ec;
  if (!fs::is_regular_file(archive, ec)) return fail(ExtractCode::CannotOpen, "the archive is missing");
  Plan plan;
  if (auto r = inspect(archive, limits, plan); !r.ok()) return r;
  if (plan.totalBytes > freeBytes(destination))
    return fail(ExtractCode::NoSpace, "not enough free space: the archive unpacks to " +
                                          sizeText(static_cast<std::int64_t>(plan.totalBytes)));
  if (progress) progress(0, plan.totalBytes);

  Fd root(openDestination(destination, within));
  if (!root.valid())
    return fail(ExtractCode::WriteFailed, "cannot open the folder " + destination.string() + ": " + errnoText(errno));

  // Folders first, parents before children (the set is sorted). An existing folder is
  // used; anything else in its place (a file, a link) stops the run before data is written.
  std::vector<std::string> created;
  for (const auto& dir : plan.dirs) {
    Fd parent(openBeneath(root.get(), parentOf(dir), O_DIRECTORY | O_RDONLY));
    int err = errno;
    if (parent.valid() && ::mkdirat(parent.get(), leafOf(dir).c_str(), 0755) == 0) {
      created.push_back(dir);
      continue;
    }
    if (parent.valid()) err = errno;
    struct stat st {};
    if (parent.valid() && err == EEXIST &&
        ::fstatat(parent.get(), leafOf(dir).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      continue;
    removeDirs(root.get(), created);
    return fail(ExtractCode::WriteFailed,
                "cannot make the folder \"" + dir + "\": " + errnoText(err == EEXIST ? ENOTDIR : err));
  }

  Shared shared(archive, root.get(), plan, limits);
  const unsigned n = pickThreads(plan, threads);
  // Contiguous ranges of about equal bytes: each reader seeks forward only.
  std::vector<std::size_t> bounds{0};
  {
    std::uint64_t share = plan.totalBytes / n + 1, acc = 0;
    for (std::size_t i = 0; i < plan.files.size() && bounds.size() < n; ++i) {
      acc += plan.files[i].size;
      if (acc >= share * bounds.size()) bounds.push_back(i + 1);
    }
    bounds.push_back(plan.files.size());
  }
  std::vector<std::thread> workers;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k)
    workers.emplace_back([&shared, b = bounds[k], e = bounds[k + 1]] {
      unpackRange(shared, b, e);
      std::lock_guard lock(shared.mutex);
      ++shared.finished;
      shared.wake.notify_all();
    });

  std::uint64_t shown = 0;
  auto report = [&] {
    std::uint64_t now = std::min(shared.done.load(), plan.totalBytes);
    if (progress && now != shown) progress(now, plan.totalBytes);
    shown = now;
  };
  // Progress is reported from here, on the caller's thread, while the workers write.
  while (shared.finished.load() < workers.size()) {
    std::unique_lock lock(shared.mutex);
    shared.wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return shared.finished.load() >= workers.size(); });
    lock.unlock();
    report();
  }
  for (auto& w : workers) w.join();
  if (shared.error.ok() && !plan.links.empty()) copyLinks(shared);
  report();

  if (!shared.error.ok()) {
    removeTemps(root.get(), shared.written);
    removeDirs(root.get(), created);
    return shared.error;
  }
  // Folder by folder, so each folder is opened once; within a folder in archive order, so a
  // later duplicate of a name wins.
  std::sort(shared.written.begin(), shared.written.end(),
            [](const Written& a, const Written& b) { return std::tie(a.dir, a.index) < std::tie(b.dir, b.index); });
  // A folder where a file is to go would make a rename fail half-way through; check all first.
  DirCache dirs(root.get());
  std::map<std::pair<std::string, std::string>, std::size_t> winner;  // last index of each name
  for (const auto& w : shared.written) {
    winner[{w.dir, w.leaf}] = w.index;
    if (w.temp.empty()) continue;
    struct stat st {};
    int dfd = dirs.get(w.dir);
    if (dfd >= 0 && ::fstatat(dfd, w.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      removeTemps(root.get(), shared.written);
      removeDirs(root.get(), created);
      return fail(ExtractCode::WriteFailed,
                  "a folder stands where the file \"" + (w.dir.empty() ? w.leaf : w.dir + "/" + w.leaf) + "\" goes");
    }
  }
  for (const auto& w : shared.written) {
    if (w.temp.empty()) continue;
    int dfd = dirs.get(w.dir);
    if (dfd < 0) continue;
    // Only the last entry of a name counts; an earlier duplicate's copy is dropped.
    if (winner[{w.dir, w.leaf}] != w.index) {
      ::unlinkat(dfd, w.temp.c_str(), 0);
      continue;
    }
    if (::renameat(dfd, w.temp.c_str(), dfd, w.leaf.c_str()) != 0) {
      int err = errno;
      removeTemps(root.get(), shared.written);
      return fail(ExtractCode::WriteFailed, "cannot put \"" + w.leaf + "\" in place: " + errnoText(err));
    }
  }
  if (progress && shown != plan.totalBytes) progress(plan.totalBytes, plan.totalBytes);
  return {};
}

ExtractResult copyIntoPlace(const fs::path& source, const fs::path& target, const ExtractProgress& progress) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return fail(ExtractCode::Exists, "the file is already there");
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail(ExtractCode::CannotOpen, "cannot read " + source.string() + ": " + errnoText(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail(ExtractCode::CannotOpen, source.string() + " is not a file");
  const auto total = static_cast<std::uint64_t>(st.st_size);
  fs::create_directories(target.parent_path(), ec);
  Fd dir(::open(target.parent_path().c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (!dir.valid())
    return fail(ExtractCode::WriteFailed,
                "cannot open the folder " + target.parent_path().string() + ": " + errnoText(errno));
  std::string temp;
  Fd out(createTemp(dir.get(), 0644, temp));
  if (!out.valid())
    return fail(ExtractCode::WriteFailed, "cannot write in " + target.parent_path().string() + ": " + errnoText(errno));
  if (progress) progress(0, total);
  // Where the volume can share extents (btrfs, XFS with reflink) a mod of a gigabyte costs no
  // bytes and no time, and a later write to either file still leaves the other as it was.
  bool ok = ::ioctl(out.get(), FICLONE, in.get()) == 0;
  if (ok && progress) progress(total, total);
  if (!ok && total > freeBytes(target.parent_path())) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return fail(ExtractCode::NoSpace, "not enough free space for " + target.filename().string());
  }
  if (!ok)
    ok = copyData(in.get(), out.get(), total, [&](std::uint64_t done) {
      if (progress) progress(done, total);
    });
  int err = errno;
  if (ok && ::fsync(out.get()) != 0) ok = false, err = errno;
  out.reset();
  // Never over an existing file: one may have appeared while we copied. A file system that
  // cannot rename without replacing (some FUSE ones) gets the check just before instead.
  const std::string leaf = target.filename().string();
  int renamed = ok ? ::renameat2(dir.get(), temp.c_str(), dir.get(), leaf.c_str(), RENAME_NOREPLACE) : 0;
  if (renamed != 0 && errno == EINVAL) {
    struct stat there {};
    if (::fstatat(dir.get(), leaf.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
      errno = EEXIST;
    else
      renamed = ::renameat(dir.get(), temp.c_str(), dir.get(), leaf.c_str());
  }
  if (renamed != 0) {
    err = errno;
    ::unlinkat(dir.get(), temp.c_str(), 0);
    if (err == EEXIST) return fail(ExtractCode::Exists, "the file is already there");
    return fail(ExtractCode::WriteFailed, "cannot put " + target.filename().string() + " in place: " + errnoText(err));
  }
  if (!ok) {
    ::unlinkat(dir.get(), temp.c_str(), 0);
    return fail(ExtractCode::WriteFailed, "cannot copy " + source.filename().string() + ": " + errnoText(err));
  }
  if (progress && total == 0) progress(0, 0);
  return {};
}

bool flushToDisk(const fs::path& folder, std::string& error) {
  Fd fd(::open(folder.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return true;
    error = errnoText(errno);
    return false;
  }
  if (::syncfs(fd.get()) != 0) {
    error = errnoText(errno);
    return false;
  }
  return true;
}

bool deleteFolder(const fs::path& packsRoot, const fs::path& folder) {
  if (packsRoot.empty() || folder.empty()) return false;
  std::error_code ec;
  // Lexically inside, and inside once the links above it are resolved too: a pack folder
  // reached through a link elsewhere is not ours to delete.
  fs::path root = fs::weakly_canonical(packsRoot, ec);
  if (ec) return false;
  fs::path parent = fs::weakly_canonical(fs::absolute(folder, ec).lexically_normal().parent_path(), ec);
  if (ec || !isInside(packsRoot, folder) || !(parent == root || isInside(root, parent))) {
    trace("deleteFolder refused: " + folder.string());
    return false;
  }
  if (!fs::exists(fs::symlink_status(folder, ec))) return true;
  fs::remove_all(folder, ec);  // removes links themselves, never what they point to
  return !ec;
}

}  // namespace bw
