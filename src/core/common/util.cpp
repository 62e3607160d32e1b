/*
 * Shared helpers for the whole program. They cover a debug trace that is switched on once from the
 * environment, and a replaceable wall clock that feeds formatLocalTime, the error log's time
 * stamps and newPackId. They also produce size texts, random GUIDs and MD5-based pack ids, find a
 * version stamped into an ELF section, set up the per-user data folder, and run an HTTP GET
 * through net::perform. Apart from the atomic clock pointer and the function-local mutexes that
 * keep trace and log lines whole, the functions share no state.
 */
#include "core/common/util.h"

#include <elf.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/common/fs_util.h"
#include "net/http_request.h"

namespace bw {

bool traceEnabled() {
  // The variable is read once, on the first call, by a thread-safe static initialiser, so later
  // changes to the environment are not seen. Only the exact text "1" turns tracing on.
  static const bool enabled = [] {
    const char* v = std::getenv("BLOCKWRIGHT_TRACE");
    return v && std::string_view(v) == "1";
  }();
  return enabled;
}

void trace(std::string_view text) {
  if (!traceEnabled()) return;
  static std::mutex m;
  std::lock_guard lock(m);
  std::cerr << "[trace] " << text << '\n';
}

namespace {
// Null stands for the system clock. The pointer is atomic so a test can swap clocks while other
// threads read the time.
std::atomic<WallClock> gWallClock{nullptr};
}  // namespace

void setWallClock(WallClock clock) { gWallClock.store(clock); }

std::chrono::system_clock::time_point wallClockNow() {
  WallClock clock = gWallClock.load();
  return clock ? clock() : std::chrono::system_clock::now();
}

std::string formatLocalTime(std::string_view pattern) {
  auto now = wallClockNow();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The milliseconds within the current second; a time 12.345 s past a whole minute gives 345.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    // n is the length of the run of one letter, so "yyyy" is a single field and "MM" asks for a
    // two-digit month.
    std::size_t n = 1;
    while (i + n < pattern.size() && pattern[i + n] == c) ++n;
    char buf[16];
    auto put = [&](int value, std::size_t width) {
      // "%0*d" zero-pads to the run's width without cutting: put(7, 2) gives "07", and a single M
      // in December still gives "12".
      std::snprintf(buf, sizeof buf, "%0*d", static_cast<int>(width), value);
      out += buf;
    };
    switch (c) {
      // Up to three y's give the year modulo 100 (2024 gives "24"); four or more give the full
      // year.
      case 'y': n < 4 ? put((tm.tm_year + 1900) % 100, 2) : put(tm.tm_year + 1900, 4); break;
      case 'M': put(tm.tm_mon + 1, n); break;
      case 'd': put(tm.tm_mday, n); break;
      case 'h':
      case 'H': put(tm.tm_hour, n); break;
      case 'm': put(tm.tm_min, n); break;
      case 's': put(tm.tm_sec, n); break;
      case 'z': put(static_cast<int>(ms), n); break;
      // Any other character, separators included, is copied as many times as it repeats.
      default: out.append(n, c); break;
    }
    i += n;
  }
  return out;
}

void appendErrorLog(const std::filesystem::path& dataDir, std::string_view text) {
  // An empty dataDir writes to error_log.txt in the current working directory.
  std::filesystem::path file = dataDir.empty() ? std::filesystem::path("error_log.txt") : dataDir / "error_log.txt";
  static std::mutex m;  // two threads' lines never interleave
  std::lock_guard lock(m);
  // The log names packs and paths: private, and never written through a planted link.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  narrowToPrivate(fd);
  // Each line ends in CR LF and carries the wall clock's time, so a test that fixes the clock gets
  // fixed stamps.
  std::string line = formatLocalTime("yyyy-MM-dd hh:mm:ss") + ' ' + std::string(text) + "\r\n";
  const char* p = line.data();
  std::size_t left = line.size();
  // write may take fewer bytes than asked; the loop goes on from where it stopped and retries
  // calls interrupted by a signal.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close, which could overwrite it.
      int err = errno;
      ::close(fd);
      throw std::system_error(err, std::generic_category(), "cannot write " + file.string());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string sizeText(std::int64_t bytes) {
  char buf[64];
  constexpr std::int64_t kMiB = 1048576, kGiB = 1073741824;
  // One decimal, a half rounded away from zero as the "0.0" number format does (printf
  // would round 1.25 to the even 1.2).
  auto oneDecimal = [&](double value, char unit) {
    std::snprintf(buf, sizeof buf, "%.1f%c", std::round(value * 10.0) / 10.0, unit);
  };
  // 1,048,576 bytes give "1024K" and 1,048,577 give "1.0M". The K branch truncates, so 1,536 bytes
  // give "1K".
  if (bytes >= 0 && bytes <= kMiB)
    std::snprintf(buf, sizeof buf, "%lldK", static_cast<long long>(bytes / 1024));
  else if (bytes > kMiB && bytes <= kGiB)
    oneDecimal(static_cast<double>(bytes) / 1024.0 / 1024.0, 'M');
  else
    oneDecimal(static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0, 'G');
  return buf;
}

std::string megabytesText(std::int64_t bytes) {
  char buf[64];
  // 3,221,749,760 bytes are 3072.5 MiB and give "3072.5".
  std::snprintf(buf, sizeof buf, "%.1f", std::round(static_cast<double>(bytes) / 1048576.0 * 10.0) / 10.0);
  return buf;
}

std::string lastUrlSegment(std::string_view url) {
  std::string_view last;
  std::size_t start = 0;
  // The `<=` lets an empty url run the loop once. Empty parts never replace a found one, so
  // "a//b/" gives "b".
  while (start <= url.size()) {
    std::size_t slash = url.find('/', start);
    std::string_view part = url.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty()) last = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(last);
}

std::string newGuid() {
  unsigned char b[16];
  std::size_t got = 0;
  // A short fill or a failed call is simply tried again until all 16 bytes are in.
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // These two lines set the version and variant bits that RFC 4122 prescribes for a random UUID;
  // every other bit stays random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // For MD5 the digest is 16 bytes long, so the result is 32 hex characters.
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    out += buf;
  }
  return out;
}

std::string newPackId() {
  // Time text down to the millisecond means even two calls with a repeated GUID get different
  // inputs; the id is 32 upper-case hex characters.
  std::string hex = md5Hex(newGuid() + formatLocalTime("yyyyMMddhhmmsszz"));
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

std::int64_t fileVersionOffset(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return -1;
  Elf64_Ehdr eh{};
  if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) return -1;
  // Checks come in order: the ELF magic, the 64-bit class, the section header size, at most 4096
  // sections and a string table index in range. Any failed check or read returns -1.
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return -1;
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096 || eh.e_shstrndx >= eh.e_shnum)
    return -1;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  in.seekg(static_cast<std::streamoff>(eh.e_shoff));
  if (!in.read(reinterpret_cast<char*>(sh.data()), static_cast<std::streamsize>(sh.size() * sizeof(Elf64_Shdr))))
    return -1;
  const Elf64_Shdr& strs = sh[eh.e_shstrndx];
  if (strs.sh_size > (1u << 20)) return -1;
  std::string names(strs.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(strs.sh_offset));
  if (!in.read(names.data(), static_cast<std::streamsize>(names.size()))) return -1;
  for (const auto& s : sh) {
    // names.c_str() ends in a NUL even when the table's last name lacks one, so strcmp stays
    // inside the string.
    if (s.sh_name >= names.size() || std::strcmp(names.c_str() + s.sh_name, ".fileversion") != 0) continue;
    // The first section with that name decides. It must hold at least eight bytes, the four 16-bit
    // numbers, and take up space in the file.
    if (s.sh_size < 8 || s.sh_type == SHT_NOBITS || s.sh_offset > static_cast<Elf64_Off>(INT64_MAX)) return -1;
    return static_cast<std::int64_t>(s.sh_offset);
  }
  return -1;
}

std::string fileVersionText(const std::filesystem::path& file, bool padded) {
  std::int64_t offset = fileVersionOffset(file);
  if (offset < 0) return {};
  std::ifstream in(file, std::ios::binary);
  std::uint16_t v[4];
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in.read(reinterpret_cast<char*>(v), sizeof v)) return {};
  char buf[64];
  // The numbers are read in host byte order; "%.3d" turns 66 into "066".
  std::snprintf(buf, sizeof buf, padded ? "%.3d.%.3d.%.3d.%.3d" : "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
  return buf;
}

std::filesystem::path executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the path is empty, and executableDir is then empty too.
  return ec ? std::filesystem::path() : p;
}

std::filesystem::path executableDir() { return executablePath().parent_path(); }

std::filesystem::path dataFolder() {
  std::filesystem::path base;
  // XDG_DATA_HOME counts only when it is an absolute path; otherwise HOME decides.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h)
    base = std::filesystem::path(h) / ".local" / "share";
  else
    return {};
  std::filesystem::path dir = base / "blockwright";
  // Settings, the database and the log are the user's own: nobody else may list or read them.
  std::error_code ec;
  // The folder must be private and also exist as a folder afterwards.
  if (!makePrivateFolder(dir) || !std::filesystem::is_directory(dir, ec)) return {};
  return dir;
}

bool httpGet(const std::string& url, std::string& body, long connectTimeoutSec, long totalTimeoutSec) {
  body.clear();
  net::Request req;
  req.url = url;
  // Pictures and the server list may sit behind a redirect; every hop meets the same rules.
  req.redirects = net::Redirects::Follow;
  req.connectTimeoutSec = connectTimeoutSec;
  req.totalTimeoutSec = totalTimeoutSec;
  net::Response r = net::perform(req);
  if (!r.ok()) trace("http get " + url + ": " + r.error);
  // An error page is not what was asked for: only a broken transfer leaves its part.
  if (r.failure != net::Failure::HttpStatus && r.failure != net::Failure::Refused) body = std::move(r.body);
  return r.ok();
}

void yieldToInteractiveWork() {
#ifdef __linux__
  // On Linux the nice value belongs to the thread, and threads it starts later inherit it.
  constexpr int kBulkNice = 10;
  // With PRIO_PROCESS and a thread id, Linux lowers only this thread and the threads it starts
  // later. A failure is only traced, and the work goes on at its old priority.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBulkNice) != 0)
    trace(std::string("bulk work keeps its priority: ") + std::strerror(errno));
#endif
}

}  // namespace bw
