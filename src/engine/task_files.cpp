#include "engine/task_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace xldl {

namespace {
constexpr std::size_t kMaxValidatorBytes = 1 << 20;
}  // namespace

std::string Validator::ifRange() const {
  if (!etag.empty() && etag.rfind("W/", 0) != 0) return etag;
  return lastModified;
}

std::optional<Validator> readValidator(const std::filesystem::path& metaPath) {
  // Read with plain calls: this runs once for every file a task begins, and for a fresh file
  // (no validator) a stream's set-up cost more than the rest of beginning the transfer.
  int fd = ::open(metaPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Far larger than any validator the engine writes: not one of ours.
    if (text.size() > kMaxValidatorBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  Validator v;
  bool sawUrl = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "url") {
      v.url = value;
      sawUrl = true;
    } else if (key == "etag") {
      v.etag = value;
    } else if (key == "last-modified") {
      v.lastModified = value;
    } else if (key == "length") {
      try {
        v.length = std::stoll(value);
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  if (!sawUrl) return std::nullopt;
  return v;
}

bool writeValidator(const std::filesystem::path& metaPath, const Validator& v) {
  // Header values never hold line breaks (curl splits on them), so one line per key is safe.
  std::ostringstream out;
  out << "url=" << v.url << "\netag=" << v.etag << "\nlast-modified=" << v.lastModified << "\nlength=" << v.length
      << "\n";
  const std::string text = out.str();
  const auto tmp = std::filesystem::path(metaPath.string() + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  // Not flushed: a validator lost in a crash only costs a fresh start, and one flush per
  // file would slow every download of many small files.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), metaPath.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> utf16ToUtf8(const char16_t* text, std::size_t maxUnits) {
  std::string out;
  for (std::size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= maxUnits || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool isPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

}  // namespace xldl
