#pragma once
// Installer files built by the tests: an image, a payload, an information section.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/user_prompt.h"
#include "installer/system_paths.h"
#include "support/devserver_process.h"

namespace bwtest {

// 2021-06-15 12:34:56 as a packed DOS date-time.
inline constexpr std::uint32_t kDosTime = (41u << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (34u << 5) | 28u;

struct FileSpec {
  std::string name;  // as listed ("\" separators allowed)
  std::string base;  // "appdata" or "app"
  std::string content;
  std::uint32_t dos = kDosTime;
};

// The parts of a payload, each open to damage by a test.
struct RawPayload {
  std::string image =
      "\x7f"
      "ELF-not-really-the-installer-image";
  std::string list;
  std::int32_t unpacked = 0;
  std::string stream;                 // zlib stream
  std::optional<std::string> header;  // computed from the parts when not set
  std::string info;
};

std::string zlibCompress(const std::string& bytes);
RawPayload rawPayload(const std::vector<FileSpec>& files);
std::string assemble(const RawPayload& p);
void writeInstaller(const std::filesystem::path& file, const std::vector<FileSpec>& files,
                    const std::string& info = {});

// The desktop's folders as the installer sees them, all under `home`.
bw::installer::SystemPaths pathsUnder(const std::filesystem::path& home);

// Local calendar fields of a file's modification time: {year, month, day, hour, min, sec}.
std::vector<int> mtimeFields(const std::filesystem::path& file);

// Copies an ELF program stamped with a version and re-stamps it "a.b.c.d".
void copyWithVersion(const std::filesystem::path& from, const std::filesystem::path& to, const std::string& version);

// Runs a command line through the shell; returns its exit status, stdout+stderr in `output`.
int runCommand(const std::string& command, std::string& output);

// The lines of a text file ("\n"-ended); none when it does not exist.
std::vector<std::string> readLines(const std::filesystem::path& file);

// Polls until `condition` holds (at most five seconds); its last answer.
bool waitFor(const std::function<bool()>& condition);

// The report objects of the install reports the devserver took, once at least `atLeast` of
// them have arrived (or five seconds have passed).
std::vector<nlohmann::json> installReports(const DevServer& server, std::size_t atLeast = 1);

}  // namespace bwtest
