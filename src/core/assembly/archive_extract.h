#pragma once
// Unpacking downloaded archives into a pack folder, and placing plain files beside them.
//
// An archive comes from the network, so it is inspected whole before anything of it is
// written: every entry must be a plain file or folder whose decoded name stays inside the
// destination, and the counts and sizes must be sane. Only then are the files written, each
// to a temporary name in its folder; they are renamed into place once every entry has been
// unpacked, so a failure half-way leaves the destination as it was.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace bw {

struct ExtractLimits {
  std::uint64_t maxEntries = 65536;
  std::uint64_t maxTotalBytes = std::uint64_t{32} << 30;  // 32 GiB unpacked
  // A link makes the archive unsafe, unless this is set (runtime archives, which carry a few
  // links between their own libraries): then a link that names a file of the same archive is
  // written as a plain copy of that file, any other link is passed over, and no link is ever
  // made on disk.
  bool copyInnerLinks = false;
};

enum class ExtractCode {
  Ok,
  CannotOpen,   // missing, unreadable or not an archive we read
  Unsafe,       // an entry would land outside the destination, or is a link or device
  TooLarge,     // too many entries or too many bytes
  NoSpace,      // the destination's volume cannot hold the unpacked bytes
  Corrupt,      // the data does not match what the archive declares, or cannot be read
  WriteFailed,  // the destination could not be written
  Exists,       // copy: the target is already there (and is left alone)
};

struct ExtractResult {
  ExtractCode code = ExtractCode::Ok;
  std::string message;  // for the user: what is wrong, naming the entry when there is one
  bool ok() const { return code == ExtractCode::Ok; }
};

// Bytes done against the total; called on the calling thread, at least at the start and at
// the end, and in between whenever more has been written.
using ExtractProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Unpacks every entry of `archive` (ZIP, or tar, possibly compressed) under `destination`,
// creating the folders it needs and replacing files of the same name. `threads` 0 picks a
// count from the machine. When `destination` lies in `within` (the pack folder), no link
// between the two is followed: the run fails instead.
ExtractResult extractArchive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                             const ExtractProgress& progress = {}, const ExtractLimits& limits = {},
                             unsigned threads = 0, const std::filesystem::path& within = {});

// Turns the raw bytes of an entry name into UTF-8. Names the archive marks as UTF-8 are kept
// (invalid sequences become U+FFFD); other names are read as GBK, and when they are not GBK,
// as code page 437, which maps every byte.
std::string decodeEntryName(std::string_view raw, bool markedUtf8);

// The relative path an entry name stands for ('\\' counts as a separator, "." parts are
// dropped), or empty when the name is not safe: absolute, a drive letter, a ".." part,
// control characters, or nothing left.
std::string safeEntryPath(std::string_view utf8Name);

// Copies `source` to `target` through a temporary name in the target's folder, creating the
// folder. An existing target is never replaced (code Exists).
ExtractResult copyIntoPlace(const std::filesystem::path& source, const std::filesystem::path& target,
                            const ExtractProgress& progress = {});

// Deletes `folder` and everything in it, provided it lies inside `packsRoot` (links inside
// are removed, never followed). False when refused or when something could not be deleted.
bool deleteFolder(const std::filesystem::path& packsRoot, const std::filesystem::path& folder);

// Waits until everything written below `folder` has reached the disk (the whole volume is
// flushed in one call, far cheaper than a sync per file). False, with errno's text in `error`,
// when the volume reports that written data was lost. A missing folder holds nothing to flush.
bool flushToDisk(const std::filesystem::path& folder, std::string& error);

// done / total as a whole percent, ties rounded to even; 0 for a total of 0.
int percentHalfEven(std::uint64_t done, std::uint64_t total);

}  // namespace bw
