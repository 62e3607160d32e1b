#pragma once
// The installer file: the program image, then the appended payload (file list, compressed
// content, 20-byte header) and an optional information section, read backwards from the end.
//
//   image | file list (B) | U (4 bytes LE) + zlib stream | header "AAAAAAAAAABBBBBBBBBB" | info
//
// A = file list + compressed block + header. The information section is "ROROVURA:x", or
// [ "ROROVURA:x" ] data "kolen:LLLL" with L <= 1024.
//
// Everything appended is untrusted: a download can be cut short or tampered with. Every
// number is checked against the file before anything is installed, and the compressed
// content is inflated once to prove it unpacks to exactly what the list promises.
#include <zlib.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace bw::installer {

inline constexpr std::string_view kMarkerPrefix = "ROROVURA:";
inline constexpr std::string_view kSilentMarker = "ROROVURA:2";
inline constexpr std::string_view kLengthPrefix = "kolen:";
inline constexpr std::size_t kMaxInfoData = 1024;
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::string_view kAppDataBase = "appdata";

// What the information section says.
struct TGameKOInfo {
  std::string marker;  // "ROROVURA:2" selects the silent mode; empty when there is none
  std::string channel;
  bool runAfterInstall = false;
};

// With data: the items of the data text "t01:<channel>|t03:<run flag>|..." (others are
// ignored). Without data: channel and run flag from the installer's file name,
// "setup-1234_0.run" gives channel 1234 without a start, "setup-5678.run" channel 5678 with one.
void parseTailData(TGameKOInfo& info, std::optional<std::string_view> data,
                   const std::filesystem::path& installerFile = {});

struct TailRead {
  TGameKOInfo info;
  std::uint64_t sectionLength = 0;  // bytes of the information section at the end
  std::string error;                // not empty: the section is damaged
};
TailRead readTail(const std::filesystem::path& installer);

struct PayloadEntry {
  std::string name;  // relative path as listed, with "/" separators
  bool appData = false;
  std::uint64_t size = 0;
  std::uint32_t dosDateTime = 0;
};

struct Payload {
  std::vector<PayloadEntry> entries;
  std::uint64_t streamOffset = 0;  // first byte of the zlib stream
  std::uint64_t streamLength = 0;
  std::uint64_t unpackedSize = 0;  // U
};

struct PayloadRead {
  Payload payload;
  std::string error;  // a message for the user; empty when the payload is sound
  bool ok() const { return error.empty(); }
};

// Reads the header and file list that end `sectionLength` bytes before the end of the file,
// checks them and inflates the content once without keeping it.
PayloadRead readPayload(const std::filesystem::path& installer, std::uint64_t sectionLength);

// Streams the unpacked content of a payload, in list order.
class ContentReader {
 public:
  ContentReader(const std::filesystem::path& installer, const Payload& payload);
  ~ContentReader();
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  // Exactly `n` bytes into `out`; false with `error` set when the stream fails or ends early.
  bool read(char* out, std::size_t n, std::string& error);
  bool skip(std::uint64_t n, std::string& error);
  // True when the stream ends here and nothing follows it in the block.
  bool finish(std::string& error);

 private:
  bool refill();
  std::ifstream in_;
  std::uint64_t inLeft_ = 0;
  z_stream zs_{};
  bool ended_ = false;
  bool open_ = false;
  std::vector<unsigned char> inBuf_;
};

// Packed DOS date-time (date in the high word, local time) to a time point, and back.
// nullopt for a value that names no real date.
std::optional<std::time_t> dosDateTimeToTime(std::uint32_t dos);
std::uint32_t timeToDosDateTime(std::time_t t);

// Writing a payload (the packaging tool, tests).
struct PackEntry {
  std::string name;  // relative, "/" separated; written with "\" separators
  std::string base;  // "appdata" or anything else for the installation folder
  std::uint64_t size = 0;
  std::uint32_t dosDateTime = 0;
};

// Appends file list, U, the zlib stream and the header to `out`. `content(i, bytes)` gives
// the bytes of entry i (exactly its size). Returns an error text, empty on success.
std::string appendPayload(std::ostream& out, const std::vector<PackEntry>& entries,
                          const std::function<bool(std::size_t, std::string&)>& content);

// The information section: "ROROVURA:" + mode, and/or data + "kolen:" + 4-digit length.
// `mode` 0 means no marker. Empty when there is neither.
std::string formatInfoSection(char mode, const std::optional<std::string>& data);

// "AAAAAAAAAABBBBBBBBBB", right-aligned decimal numbers.
std::string formatPayloadHeader(std::uint64_t a, std::uint64_t b);

}  // namespace bw::installer
