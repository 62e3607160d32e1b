/*
 * Builds the archives the extraction tests read: writeRawZip assembles each entry's local header
 * and data in one string and its central-directory record in a second, then appends the directory
 * and end records; writeArchive feeds entries one by one to libarchive's writer; fillerText gives
 * content that can be rebuilt from its seed for later comparison. Both writers create the output's
 * parent folder first, so tests may name files in folders not yet made.
 */
#pragma once
// Archives built by the tests themselves: well-formed ones through libarchive's writer, and
// hostile ZIP files byte by byte, where the test needs control over names, flags, modes and
// declared sizes that no honest writer would produce.
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bwtest {

// One raw ZIP entry: unixMode goes into the top 16 bits of the external attributes and marks the
// creator as Unix, and declaredSize lets the headers claim a size the data lacks.
struct ZipItem {
  std::string name;  // raw bytes
  std::string data;
  bool utf8Flag = false;
  std::uint32_t unixMode = 0;      // 0: a plain file from a system without modes
  std::uint64_t declaredSize = 0;  // 0: the real size
};

// A ZIP with stored (uncompressed) entries exactly as described.
inline void writeRawZip(const std::filesystem::path& file, const std::vector<ZipItem>& items) {
  std::string out, cd;
  // ZIP fields are little-endian; u32 and u64 are built from the 16-bit writer low half first.
  auto u16 = [](std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  auto u64 = [&](std::string& s, std::uint64_t v) {
    u32(s, static_cast<std::uint32_t>(v));
    u32(s, static_cast<std::uint32_t>(v >> 32));
  };
  for (const auto& it : items) {
    // The CRC always covers the real bytes, whatever size is declared.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size())));
    const std::uint64_t size = it.declaredSize ? it.declaredSize : it.data.size();
    // A size of 0xFFFFFFFF or more does not fit the 32-bit fields; those then hold 0xFFFFFFFF and
    // a zip64 extra field (id 1, 16 bytes) carries the declared size first and the real size
    // second: for 1 << 40 over "tiny", 2^40 and 4.
    const bool big = size >= 0xFFFFFFFFu;
    std::string extra;
    if (big) {
      u16(extra, 1);
      u16(extra, 16);
      u64(extra, size);
      u64(extra, it.data.size());
    }
    // Offsets are written as 32 bits, with no zip64 offset field.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t flags = it.utf8Flag ? 0x0800 : 0;
    // The fields from "version needed" to "extra length" are the same in both headers.
    auto shared = [&](std::string& s) {
      // Version needed is 45 when zip64 fields are used, 20 otherwise.
      u16(s, big ? 45 : 20);
      u16(s, flags);
      u16(s, 0);  // stored
      u16(s, 0);
      u16(s, 0x21);
      u32(s, crc);
      // Compressed size is the real byte count and uncompressed size the declared one; for a
      // stored entry these differ only when declaredSize is set.
      u32(s, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(it.data.size()));
      u32(s, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
      u16(s, static_cast<std::uint32_t>(it.name.size()));
      u16(s, static_cast<std::uint32_t>(extra.size()));
    };
    u32(out, 0x04034b50);
    shared(out);
    // A local record is header, name, extra field and data, with no data descriptor after it.
    out += it.name + extra + it.data;

    u32(cd, 0x02014b50);
    // Version made by: high byte 3 (Unix) only when a mode is given, so readers take the mode from
    // the external attributes.
    u16(cd, it.unixMode ? (3u << 8) | 20 : 20);
    shared(cd);
    // Comment length, starting disk and internal attributes are all zero.
    u16(cd, 0);
    u16(cd, 0);
    u16(cd, 0);
    u32(cd, it.unixMode << 16);
    u32(cd, offset);
    cd += it.name + extra;
  }
  const auto cdOffset = static_cast<std::uint32_t>(out.size());
  // The end record's 16-bit counts saturate at 0xFFFF; for 100,000 entries n is 65535 and the true
  // count goes into the zip64 records.
  const auto n = static_cast<std::uint32_t>(items.size() > 0xFFFF ? 0xFFFF : items.size());
  out += cd;
  if (items.size() > 0xFFFF) {
    // Offset of the zip64 end record, which the locator written after it points back to.
    const auto z64 = out.size();
    u32(out, 0x06064b50);
    // 44 is the record's size after its signature and this size field.
    u64(out, 44);
    u16(out, 45);
    u16(out, 45);
    u32(out, 0);
    u32(out, 0);
    u64(out, items.size());
    u64(out, items.size());
    u64(out, cd.size());
    u64(out, cdOffset);
    u32(out, 0x07064b50);
    u32(out, 0);
    u64(out, z64);
    // Total number of disks: one.
    u32(out, 1);
  }
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, n);
  u16(out, n);
  u32(out, static_cast<std::uint32_t>(cd.size()));
  u32(out, cdOffset);
  u16(out, 0);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << out;
}

// An entry's kind is chosen in order: hardlinkTo, then symlinkTo, then dir, else a plain file.
struct ArchiveItem {
  std::string name;
  std::string data;
  bool dir = false;
  std::string hardlinkTo;  // tar only
  std::uint32_t perm = 0;  // 0: 0644 for files, 0755 for folders
  std::string symlinkTo;
};

// A well-formed archive through libarchive: "zip" (deflated), "pax" or "tar.gz".
inline void writeArchive(const std::filesystem::path& file, const std::vector<ArchiveItem>& items,
                         const std::string& format = "zip") {
  std::filesystem::create_directories(file.parent_path());
  archive* a = archive_write_new();
  // Anything other than "zip" becomes a restricted pax tar, so "pax" and "tar.gz" differ only by
  // the gzip filter.
  if (format == "zip")
    archive_write_set_format_zip(a);
  else
    archive_write_set_format_pax_restricted(a);
  if (format == "tar.gz") archive_write_add_filter_gzip(a);
  // Failure to open the output throws with libarchive's message.
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  for (const auto& it : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.name.c_str());
    // A fixed modification time, the same for every entry.
    archive_entry_set_mtime(e, 1700000000, 0);
    // Hard-link entries are regular files with size 0 and no data; the target is kept as given and
    // may lie outside the archive.
    if (!it.hardlinkTo.empty()) {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_hardlink(e, it.hardlinkTo.c_str());
      archive_entry_set_size(e, 0);
    } else if (!it.symlinkTo.empty()) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_perm(e, 0777);
      archive_entry_set_symlink(e, it.symlinkTo.c_str());
    } else if (it.dir) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, it.perm ? it.perm : 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(it.data.size()));
    }
    archive_write_header(a, e);
    // Data is written only for plain files with bytes; an empty file gets a header alone.
    if (!it.dir && it.hardlinkTo.empty() && it.symlinkTo.empty() && !it.data.empty())
      archive_write_data(a, it.data.data(), it.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Text that compresses somewhat, different for every seed.
inline std::string fillerText(std::size_t bytes, std::uint32_t seed) {
  std::string s;
  s.reserve(bytes);
  // Adding 1 keeps seed 0 from starting x at 0, which the xorshift steps below would keep at 0
  // forever.
  std::uint32_t x = seed * 2654435761u + 1;
  while (s.size() < bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Each round appends a short phrase picked from x, so phrases repeat enough to compress but
    // their sequence depends on the seed.
    s += "block " + std::to_string(x % 100000) + (x & 1 ? " stone\n" : " ore ");
  }
  // The last phrase is cut so the result is exactly `bytes` long.
  s.resize(bytes);
  return s;
}

}  // namespace bwtest
