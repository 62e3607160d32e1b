#pragma once
// Small helpers every part of the program uses.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace bw {

// The debug trace: silent unless BLOCKWRIGHT_TRACE=1, then one line on standard error.
void trace(std::string_view text);
bool traceEnabled();

// Appends "YYYY-MM-DD HH:MM:SS text" + CR LF to dataDir/error_log.txt (bare "error_log.txt"
// when dataDir is empty), creating it on the first call. Throws std::system_error when the
// file cannot be written.
void appendErrorLog(const std::filesystem::path& dataDir, std::string_view text);

// 0..1,048,576 bytes: whole KiB + "K"; up to 1 GiB: MiB with one decimal + "M"; above, and
// for negative counts: GiB with one decimal + "G".
std::string sizeText(std::int64_t bytes);
// Mebibytes with one decimal and no unit ("0.0", "605.0", "3072.5"), rounded as sizeText.
std::string megabytesText(std::int64_t bytes);

// The last non-empty part between '/' characters, or "".
std::string lastUrlSegment(std::string_view url);

// A new GUID in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-case.
std::string newGuid();

// Lower-case hex MD5 of the bytes.
std::string md5Hex(std::string_view bytes);

// A new pack id: upper-case MD5 of a new GUID + local time "yyyyMMddhhmmsszz".
std::string newPackId();

// Local time with a pattern of y M d h m s z letters ("yyyy-MM-dd", "yyyyMMddhhmmss", ...);
// h is the 24-hour clock, z the milliseconds (zz: at least two digits, zzz: three).
std::string formatLocalTime(std::string_view pattern);

// Where the program's dates and times come from: the system clock, unless a test has set a
// clock of its own (nullptr restores the system clock).
using WallClock = std::chrono::system_clock::time_point (*)();
void setWallClock(WallClock clock);
std::chrono::system_clock::time_point wallClockNow();

// The file version stamped into an executable or library (".fileversion" ELF section):
// "1.0.0.66", or padded "001.000.000.066". Empty when the file has no version.
std::string fileVersionText(const std::filesystem::path& file, bool padded);

// Where the four version numbers of that section lie in the file (so a packaging step can
// stamp a release version into a copy), or -1 when the file carries no version.
std::int64_t fileVersionOffset(const std::filesystem::path& file);

// The running executable and its folder (/proc/self/exe).
// Lets the calling thread (and the threads it starts from now on) give way to the window
// when the processors are busy: for bulk work such as unpacking and removing folders, whose
// speed matters less than a window that answers at once. Without contention it runs as fast.
void yieldToInteractiveWork();

std::filesystem::path executablePath();
std::filesystem::path executableDir();

// $XDG_DATA_HOME/blockwright (default ~/.local/share/blockwright), created with its
// parents; empty when it cannot be created.
std::filesystem::path dataFolder();

// HTTP GET of `url` into memory with connect and total time-outs. Returns false on any
// failure, leaving what arrived in `body`.
bool httpGet(const std::string& url, std::string& body, long connectTimeoutSec = 15, long totalTimeoutSec = 120);

}  // namespace bw
