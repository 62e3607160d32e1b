/*
 * Reads and writes the payload appended to an installer, which is laid out as file list, four-byte
 * unpacked size, zlib stream, a header of two ten-character decimal fields, then an optional info
 * section. readTail measures that info section from the file's end; readPayload uses its length to
 * find the header, parses the list, checks that the sizes add up, and inflates the whole stream
 * once to prove it whole. ContentReader then hands out file contents in list order: read and skip
 * share one inflate state, so calls must follow the entries in order. appendPayload writes the
 * same layout.
 */
#include "installer/payload.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/common/fs_util.h"
#include "core/common/util.h"

namespace bw::installer {
namespace {

// Bounds the string readPayload allocates for the list, so a damaged header cannot ask for
// gigabytes.
constexpr std::uint64_t kMaxFileListBytes = 16u << 20;  // far above any real list
constexpr std::size_t kChunk = 1u << 16;

// Wraps a detail into the message that tells the user to download the installer again.
std::string damaged(const std::string& detail) { return "安装包已损坏（" + detail + "），请重新下载安装包。"; }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A decimal number right-aligned in a fixed field: leading blanks, then digits only.
std::optional<std::uint64_t> fieldNumber(std::string_view field) {
  // "   42" gives 42; an empty or all-blank field, "4 2" or "-1" gives nullopt.
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  if (i == field.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < field.size(); ++i) {
    char c = field[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Refuses before the multiply any value that could pass UINT64_MAX.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

bool readAt(std::ifstream& in, std::uint64_t offset, std::size_t n, std::string& out) {
  out.assign(n, '\0');
  // Clears an end-of-file flag left by an earlier read, which would otherwise make seekg and read
  // fail.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  return static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(n)));
}

// Empty pieces are kept: "a||b" gives "a", "", "b", and an empty input gives one empty string.
std::vector<std::string> splitText(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t pos = s.find(sep, start);
    parts.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

// Lines as a text list sees them: CR LF, LF or CR end a line; a last line break adds no line.
std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// A list line is name|base|size|time. Returns an empty string on success, else the message for the
// user, and fills `e` only on success.
std::string parseEntry(const std::string& line, std::size_t number, PayloadEntry& e) {
  std::string where = "文件列表第 " + std::to_string(number) + " 行";
  auto fields = splitText(line, '|');
  if (fields.size() != 4) return damaged(where + "格式不对");
  std::string name = fields[0];
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!isSafeRelativePath(name) || name.back() == '/')
    return damaged(where + "的文件名“" + fields[0] + "”会写到安装文件夹之外或不是文件");
  auto size = fieldNumber(fields[2]);
  // fieldNumber accepts leading blanks, but list fields carry none, so a blank first character
  // counts as damage.
  if (fields[2].empty() || fields[2][0] == ' ' || !size) return damaged(where + "的文件大小不是数字");
  auto dos = fieldNumber(fields[3]);
  // The time must fit 32 bits and be a real calendar date.
  if (fields[3].empty() || fields[3][0] == ' ' || !dos || *dos > UINT32_MAX ||
      !dosDateTimeToTime(static_cast<std::uint32_t>(*dos)))
    return damaged(where + "的文件时间无效");
  e.name = name;
  // Only an exact match with kAppDataBase goes to the data folder; any other base goes to the
  // installation folder.
  e.appData = fields[1] == kAppDataBase;
  e.size = *size;
  e.dosDateTime = static_cast<std::uint32_t>(*dos);
  return {};
}

// Both the stream and the size query must succeed; either failure gives the same read error.
bool openInstaller(const std::filesystem::path& installer, std::ifstream& in, std::uint64_t& size, std::string& error) {
  in.open(installer, std::ios::binary);
  std::error_code ec;
  size = std::filesystem::file_size(installer, ec);
  if (in && !ec) return true;
  error = "无法读取安装包：" + installer.string();
  return false;
}

// With no info section, the channel and run flag come from the name: "x-abcd_0.run" gives channel
// "abcd" and no run, "x-abcdef" gives channel "abcd" (first four characters) and a run, and a name
// without a dash sets nothing.
void parseFileName(TGameKOInfo& info, const std::filesystem::path& installerFile) {
  trace("没有尾巴, 读取文件名...");
  // Linux installers need not carry an extension; drop one when there is one.
  std::string name = installerFile.filename().string();
  std::string stem = installerFile.has_extension() ? installerFile.stem().string() : name;
  auto dash = stem.find('-');
  if (dash == std::string::npos) return;
  std::string rest = stem.substr(dash + 1);
  std::string channel, runText;
  if (auto us = rest.find('_'); us != std::string::npos) {
    channel = rest.substr(0, us);
    runText = rest.substr(us + 1);
  } else {
    channel = rest.substr(0, 4);
    runText = "1";
  }
  // A channel already set is not replaced by the one from the name.
  if (info.channel.empty()) info.channel = channel;
  info.runAfterInstall = runText == "1";
  trace("没有尾巴,数据: 渠道号:" + info.channel + ", 是否运行:" + runText);
}
}  // namespace

void parseTailData(TGameKOInfo& info, std::optional<std::string_view> data,
                   const std::filesystem::path& installerFile) {
  if (!data) {
    parseFileName(info, installerFile);
    return;
  }
  std::string runText;
  // Items without a t01: or t03: prefix are ignored; a repeated prefix lets the later item win.
  for (const auto& item : splitText(*data, '|')) {
    if (startsWith(item, "t01:")) {
      info.channel = item.substr(4);
    } else if (startsWith(item, "t03:")) {
      runText = item.substr(4);
      info.runAfterInstall = runText == "1";
    }
  }
  trace("尾巴数据:渠道号:" + info.channel + ", 是否运行:" + runText);
}

TailRead readTail(const std::filesystem::path& installer) {
  TailRead r;
  std::ifstream in;
  std::uint64_t size = 0;
  if (!openInstaller(installer, in, size, r.error)) return r;
  std::string last;
  // A file under ten bytes or an unreadable end returns no info and no error.
  if (size < 10 || !readAt(in, size - 10, 10, last)) return r;
  if (startsWith(last, kMarkerPrefix)) {
    r.info.marker = last;
    r.sectionLength = 10;
    parseTailData(r.info, std::nullopt, installer);
    return r;
  }
  if (!startsWith(last, kLengthPrefix)) return r;
  auto length = fieldNumber(std::string_view(last).substr(kLengthPrefix.size()));
  if (!length) {
    r.error = damaged("尾部信息的长度不是数字");
    return r;
  }
  // Because the length is capped first, adding 10 cannot overflow.
  if (*length > kMaxInfoData || *length + 10 > size) {
    r.error = damaged("尾部信息的长度 " + std::to_string(*length) + " 超出范围");
    return r;
  }
  std::string data, before;
  if (!readAt(in, size - 10 - *length, static_cast<std::size_t>(*length), data)) {
    r.error = "无法读取安装包：" + installer.string();
    return r;
  }
  parseTailData(r.info, data);
  r.sectionLength = 10 + *length;
  // An optional marker sits before the data. Tail data of 30 bytes gives a section of 40, or 50
  // with the marker.
  if (size >= 20 + *length && readAt(in, size - 20 - *length, 10, before) && startsWith(before, kMarkerPrefix)) {
    r.info.marker = before;
    r.sectionLength += 10;
  }
  return r;
}

PayloadRead readPayload(const std::filesystem::path& installer, std::uint64_t sectionLength) {
  PayloadRead r;
  std::ifstream in;
  std::uint64_t size = 0;
  if (!openInstaller(installer, in, size, r.error)) return r;
  if (size < sectionLength + kHeaderSize) {
    r.error = damaged("没有安装数据");
    return r;
  }
  // `end` is where the header stops; the info section lies after it.
  std::uint64_t end = size - sectionLength;  // just past the header
  std::string header;
  if (!readAt(in, end - kHeaderSize, kHeaderSize, header)) {
    r.error = "无法读取安装包：" + installer.string();
    return r;
  }
  auto a = fieldNumber(std::string_view(header).substr(0, 10));
  auto b = fieldNumber(std::string_view(header).substr(10, 10));
  if (!a || !b) {
    r.error = damaged("安装数据的头部不是数字");
    return r;
  }
  // The block after the list holds at least U; list and block must lie inside the file.
  if (*a > end || *a < kHeaderSize + 4 || *b > *a - kHeaderSize - 4) {
    r.error = damaged("安装数据的长度与文件不符");
    return r;
  }
  if (*b > kMaxFileListBytes) {
    r.error = damaged("文件列表过长");
    return r;
  }
  std::uint64_t listOffset = end - *a;
  std::string list, u;
  if (!readAt(in, listOffset, static_cast<std::size_t>(*b), list) || !readAt(in, listOffset + *b, 4, u)) {
    r.error = "无法读取安装包：" + installer.string();
    return r;
  }
  std::int32_t unpacked = 0;
  // Copied in native byte order, matching appendPayload's memcpy.
  std::memcpy(&unpacked, u.data(), 4);  // little-endian, as x86 and our other targets are
  if (unpacked < 0) {
    r.error = damaged("解压后的大小为负数");
    return r;
  }
  Payload& p = r.payload;
  p.unpackedSize = static_cast<std::uint64_t>(unpacked);
  p.streamOffset = listOffset + *b + 4;
  // The compressed stream is whatever `a` holds besides the list, the size word and the header.
  p.streamLength = *a - *b - kHeaderSize - 4;
  auto lines = splitLines(list);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PayloadEntry e;
    if (std::string err = parseEntry(lines[i], i + 1, e); !err.empty()) {
      r.error = err;
      return r;
    }
    // min keeps the subtraction from underflowing. With an unpacked size of 100 and a running
    // total of 90, an entry of 20 exceeds the 10 left and is refused.
    if (e.size > p.unpackedSize - std::min(total, p.unpackedSize)) {
      r.error = damaged("文件列表中的大小之和超过解压后的大小");
      return r;
    }
    total += e.size;
    p.entries.push_back(std::move(e));
  }
  if (total != p.unpackedSize) {
    r.error = damaged("文件列表中的大小之和与解压后的大小不符");
    return r;
  }
  // One pass over the stream proves it is whole before a single file is touched.
  ContentReader reader(installer, p);
  std::string err;
  // finish also refuses content longer than declared and bytes after the stream's end.
  if (!reader.skip(p.unpackedSize, err) || !reader.finish(err)) r.error = err;
  return r;
}

// Only streamLength bytes from streamOffset are fed to zlib; if inflateInit fails, every later
// read fails.
ContentReader::ContentReader(const std::filesystem::path& installer, const Payload& payload)
    : in_(installer, std::ios::binary), inLeft_(payload.streamLength), inBuf_(kChunk) {
  in_.seekg(static_cast<std::streamoff>(payload.streamOffset));
  open_ = inflateInit(&zs_) == Z_OK;
}

ContentReader::~ContentReader() {
  if (open_) inflateEnd(&zs_);
}

bool ContentReader::refill() {
  // Takes up to one chunk of the compressed bytes not yet read; a short read returns false and
  // leaves inLeft_ as it was.
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(inLeft_, inBuf_.size()));
  if (!in_.read(reinterpret_cast<char*>(inBuf_.data()), static_cast<std::streamsize>(n))) return false;
  inLeft_ -= n;
  zs_.next_in = inBuf_.data();
  zs_.avail_in = static_cast<uInt>(n);
  return true;
}

// Fills exactly `n` bytes or fails. It works in parts of at most 2^30 bytes because avail_out is
// an unsigned int.
bool ContentReader::read(char* out, std::size_t n, std::string& error) {
  if (!open_ || !in_) {
    error = "无法读取安装包";
    return false;
  }
  while (n > 0) {
    std::size_t part = std::min<std::size_t>(n, 1u << 30);
    zs_.next_out = reinterpret_cast<Bytef*>(out);
    zs_.avail_out = static_cast<uInt>(part);
    while (zs_.avail_out > 0) {
      if (ended_) {
        error = damaged("解压后的内容比声明的短");
        return false;
      }
      if (zs_.avail_in == 0 && inLeft_ > 0 && !refill()) {
        error = "无法读取安装包";
        return false;
      }
      int rc = inflate(&zs_, Z_NO_FLUSH);
      // An end reached before the buffer is full is caught by the ended_ check on the next pass.
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && inLeft_ == 0) {
        error = damaged("压缩数据不完整");
        return false;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        error = damaged("压缩数据无法解开");
        return false;
      }
    }
    out += part;
    n -= part;
  }
  return true;
}

bool ContentReader::skip(std::uint64_t n, std::string& error) {
  // The scratch buffer is at most four chunks; skipping zero bytes reads nothing and succeeds.
  std::vector<char> sink(std::min<std::uint64_t>(n, kChunk * 4));
  while (n > 0) {
    std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(n, sink.size()));
    if (!read(sink.data(), part, error)) return false;
    n -= part;
  }
  return true;
}

bool ContentReader::finish(std::string& error) {
  if (!ended_) {
    char extra;
    std::string ignored;
    // A successful one-byte read proves more content than the list declared.
    if (read(&extra, 1, ignored)) {
      error = damaged("解压后的内容比声明的长");
      return false;
    }
    // When that read failed without reaching the stream's end, its own error is reported.
    if (!ended_) {
      error = ignored;
      return false;
    }
  }
  // Compressed input left after the stream's end counts as trailing bytes.
  if (zs_.avail_in > 0 || inLeft_ > 0) {
    error = damaged("压缩数据之后有多余的内容");
    return false;
  }
  return true;
}

// DOS date and time bits: years since 1980 at 25 to 31, month at 21 to 24, day at 16 to 20, hour
// at 11 to 15, minute at 5 to 10, seconds halved at 0 to 4. Seconds fields of 30 and 31 give 60
// and 62 and are refused.
std::optional<std::time_t> dosDateTimeToTime(std::uint32_t dos) {
  std::tm tm{};
  tm.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
  tm.tm_mon = static_cast<int>((dos >> 21) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  tm.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>(dos & 0x1F) * 2;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return std::nullopt;
  std::tm check = tm;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  // mktime turns 31 February into a March date, so a changed day shows an impossible date.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != check.tm_mday) return std::nullopt;  // 31 February
  return t;
}

std::uint32_t timeToDosDateTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // A time before 1980 becomes 1 January 1980 at midnight: month 1, day 1, year field 0.
  if (tm.tm_year < 80) return (1u << 21) | (1u << 16);  // the format starts in 1980
  // Years past 2107 keep their month, day and clock but are clamped to the field's last year.
  if (tm.tm_year > 207) tm.tm_year = 207;
  return (static_cast<std::uint32_t>(tm.tm_year - 80) << 25) | (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(tm.tm_mday) << 16) | (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
         (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
}

std::string formatPayloadHeader(std::uint64_t a, std::uint64_t b) {
  char buf[32];
  // Each number is right-aligned in ten characters, as readPayload's fieldNumber reads them.
  std::snprintf(buf, sizeof buf, "%10llu%10llu", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  return buf;
}

std::string formatInfoSection(char mode, const std::optional<std::string>& data) {
  std::string out;
  // A mode of 0 writes no marker and no data writes no length, so both give an empty string; the
  // length has at least four digits.
  if (mode != 0) out = std::string(kMarkerPrefix) + mode;
  if (data) {
    char len[8];
    std::snprintf(len, sizeof len, "%04u", static_cast<unsigned>(data->size()));
    out += *data + std::string(kLengthPrefix) + len;
  }
  return out;
}

// Names are checked, their slashes turned to backslashes, and lines end in CR LF, which
// readPayload's parser reverses. `content` must give entry i's bytes at exactly its listed size,
// and entries are compressed in list order.
std::string appendPayload(std::ostream& out, const std::vector<PackEntry>& entries,
                          const std::function<bool(std::size_t, std::string&)>& content) {
  std::string list;
  std::uint64_t total = 0;
  for (const auto& e : entries) {
    if (!isSafeRelativePath(e.name) || e.name.find('\\') != std::string::npos ||
        e.name.find('|') != std::string::npos || e.base.find('|') != std::string::npos)
      return "文件名不能放进安装包：" + e.name;
    std::string name = e.name;
    std::replace(name.begin(), name.end(), '/', '\\');
    list += name + "|" + e.base + "|" + std::to_string(e.size) + "|" + std::to_string(e.dosDateTime) + "\r\n";
    total += e.size;
  }
  // The unpacked size is stored as a signed 32-bit number that readPayload refuses when negative.
  if (total > static_cast<std::uint64_t>(INT32_MAX)) return "安装内容超过 2 GB，无法打包";
  out.write(list.data(), static_cast<std::streamsize>(list.size()));
  auto u = static_cast<std::int32_t>(total);
  char ubytes[4];
  std::memcpy(ubytes, &u, 4);
  out.write(ubytes, 4);

  z_stream zs{};
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return "压缩库无法初始化";
  std::vector<unsigned char> buf(kChunk);
  std::uint64_t streamBytes = 0;
  auto pump = [&](int flush) {
    int rc;
    do {
      zs.next_out = buf.data();
      zs.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&zs, flush);
      std::size_t have = buf.size() - zs.avail_out;
      out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(have));
      streamBytes += have;
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  std::string bytes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bytes.clear();
    if (!content(i, bytes)) {
      deflateEnd(&zs);
      return "无法读取要打包的文件：" + entries[i].name;
    }
    if (bytes.size() != entries[i].size) {
      deflateEnd(&zs);
      return "打包时文件大小变了：" + entries[i].name;
    }
    for (std::size_t off = 0; off < bytes.size(); off += kChunk) {
      std::size_t n = std::min(kChunk, bytes.size() - off);
      zs.next_in = reinterpret_cast<Bytef*>(bytes.data() + off);
      zs.avail_in = static_cast<uInt>(n);
      pump(Z_NO_FLUSH);
    }
  }
  zs.next_in = nullptr;
  zs.avail_in = 0;
  pump(Z_FINISH);
  deflateEnd(&zs);
  std::uint64_t b = list.size();
  // Header last, with the same `a` and `b` readPayload checks: `a` is the list, the size word, the
  // stream and the header.
  std::uint64_t a = b + 4 + streamBytes + kHeaderSize;
  std::string header = formatPayloadHeader(a, b);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  return out ? std::string() : "无法写入安装包";
}

}  // namespace bw::installer
