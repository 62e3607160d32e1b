/*
 * Builds installer files for the tests in the order image, file list, a four-byte unpacked size
 * and one zlib stream, a payload header, then an optional information section. rawPayload turns
 * file specs into the list, size and stream; assemble joins the parts and computes the header, so
 * a test can damage any part in between; writeInstaller does both and writes the file. The other
 * helpers stamp a version into a program copy, run shell commands, read lines and modification
 * dates, and poll for a condition or for devserver reports.
 */
#include "installer_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "core/common/fs_util.h"
#include "core/common/util.h"
#include "installer/payload.h"
#include "support/temp_dir.h"

namespace bwtest {

std::string zlibCompress(const std::string& bytes) {
  // compressBound gives the largest size zlib may need; compress then sets len to the bytes really
  // written, and the string is cut to that.
  uLongf len = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(len, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(bytes.data()),
               static_cast<uLong>(bytes.size())) != Z_OK)
    throw std::runtime_error("compress failed");
  out.resize(len);
  return out;
}

RawPayload rawPayload(const std::vector<FileSpec>& files) {
  RawPayload p;
  std::string content;
  for (const auto& f : files) {
    // One CRLF-ended line per file, name|base|size|date; e.g. {"a.txt", "app", "hello"} gives
    // "a.txt|app|5|" plus kDosTime. All bodies go into one stream in list order.
    p.list += f.name + "|" + f.base + "|" + std::to_string(f.content.size()) + "|" + std::to_string(f.dos) + "\r\n";
    content += f.content;
  }
  // The total of every body, e.g. "hello" plus "abc" gives 8.
  p.unpacked = static_cast<std::int32_t>(content.size());
  p.stream = zlibCompress(content);
  return p;
}

std::string assemble(const RawPayload& p) {
  char u[4];
  // The size is copied in the machine's own byte order.
  std::memcpy(u, &p.unpacked, 4);
  std::string block = std::string(u, 4) + p.stream;
  std::string header =
      p.header ? *p.header : bw::installer::formatPayloadHeader(p.list.size() + block.size() + 20, p.list.size());
  // The payload is found from the end of the file back, with any information section last.
  return p.image + p.list + block + header + p.info;
}

void writeInstaller(const std::filesystem::path& file, const std::vector<FileSpec>& files, const std::string& info) {
  RawPayload p = rawPayload(files);
  p.info = info;
  writeText(file, assemble(p));
}

// Every folder lies under home, so a test never reaches the real desktop's folders.
bw::installer::SystemPaths pathsUnder(const std::filesystem::path& home) {
  bw::installer::SystemPaths p;
  p.home = home;
  p.dataDir = home / ".local/share/blockwright";
  p.configDir = home / ".config/blockwright";
  p.applicationsDir = home / ".local/share/applications";
  p.autostartDir = home / ".config/autostart";
  p.mimeappsList = home / ".config/mimeapps.list";
  p.desktopDir = home / "Desktop";
  p.defaultInstallDir = home / ".local/opt/Blockwright";
  return p;
}

std::vector<int> mtimeFields(const std::filesystem::path& file) {
  struct stat st {};
  // An empty result when the file cannot be stat'ed.
  if (::stat(file.c_str(), &st) != 0) return {};
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void copyWithVersion(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& version) {
  std::string bytes;
  if (!bw::readFile(from, bytes)) throw std::runtime_error("cannot read " + from.string());
  // Where the program keeps its version; negative when none is found.
  std::int64_t at = bw::fileVersionOffset(from);
  std::array<std::uint16_t, 4> v{};
  unsigned a, b, c, d;
  if (at < 0 || std::sscanf(version.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4)
    throw std::runtime_error("cannot stamp " + from.string());
  // Each of the four parts is cut to 16 bits and the eight bytes go over the old version in the
  // machine's byte order.
  v = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(c),
       static_cast<std::uint16_t>(d)};
  std::memcpy(bytes.data() + at, v.data(), 8);
  writeText(to, bytes);
  std::filesystem::permissions(
      to, std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec);
}

int runCommand(const std::string& command, std::string& output) {
  output.clear();
  // 2>&1 sends the command's stderr into the same output.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  int status = ::pclose(p);
  // -1 when the command ended by a signal or its status cannot be read.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> readLines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::string cur;
  // Text after the last "\n" is not returned as a line.
  for (char c : readText(file)) {
    if (c == '\n')
      out.push_back(cur), cur.clear();
    else
      cur += c;
  }
  return out;
}

bool waitFor(const std::function<bool()>& condition) {
  // 250 tries 20 ms apart give the five seconds; the condition is asked once more after the loop,
  // so its last answer is returned.
  for (int i = 0; i < 250 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return condition();
}

std::vector<nlohmann::json> installReports(const DevServer& server, std::size_t atLeast) {
  std::vector<nlohmann::json> got;
  waitFor([&] {
    got.clear();
    // The whole log is read again each poll, so got holds every install report so far and, after
    // the timeout, may hold fewer than atLeast.
    for (const auto& e : server.log())
      if (e.value("server", "") == "report" && e.value("kind", "") == "install") got.push_back(e["report"]);
    return got.size() >= atLeast;
  });
  return got;
}

}  // namespace bwtest
