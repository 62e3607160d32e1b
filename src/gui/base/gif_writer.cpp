#include "gui/base/gif_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

namespace bw::gui {
namespace {

constexpr int kTransparent = 255;

// Bits packed least significant first into data sub-blocks of at most 255 bytes.
class BitWriter {
 public:
  explicit BitWriter(QByteArray& out) : out_(out) {}
  void put(unsigned code, int width) {
    acc_ |= static_cast<std::uint32_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      byte(static_cast<char>(acc_ & 0xff));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  void finish() {
    if (bits_ > 0) byte(static_cast<char>(acc_ & 0xff));
    acc_ = 0;
    bits_ = 0;
    flush();
    out_.append('\0');
  }

 private:
  void byte(char b) {
    block_.append(b);
    if (block_.size() == 255) flush();
  }
  void flush() {
    if (block_.isEmpty()) return;
    out_.append(static_cast<char>(block_.size()));
    out_.append(block_);
    block_.clear();
  }
  QByteArray& out_;
  QByteArray block_;
  std::uint32_t acc_ = 0;
  int bits_ = 0;
};

void lzw(const std::vector<std::uint8_t>& indices, QByteArray& out) {
  constexpr int minCodeSize = 8;
  constexpr unsigned clear = 1u << minCodeSize, end = clear + 1;
  out.append(static_cast<char>(minCodeSize));
  BitWriter bits(out);
  std::unordered_map<std::uint32_t, unsigned> table;
  unsigned next = end + 1;
  int width = minCodeSize + 1;
  bits.put(clear, width);
  if (indices.empty()) {
    bits.put(end, width);
    bits.finish();
    return;
  }
  unsigned prefix = indices[0];
  for (std::size_t i = 1; i < indices.size(); ++i) {
    const std::uint8_t c = indices[i];
    const std::uint32_t key = (prefix << 8) | c;
    const auto found = table.find(key);
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    bits.put(prefix, width);
    if (next < 4096) {
      table.emplace(key, next);
      // The decoder widens its codes one code later than it adds them.
      if (next == (1u << width) && width < 12) ++width;
      ++next;
    } else {
      bits.put(clear, width);
      table.clear();
      next = end + 1;
      width = minCodeSize + 1;
    }
    prefix = c;
  }
  bits.put(prefix, width);
  bits.put(end, width);
  bits.finish();
}

void le16(QByteArray& out, int v) {
  out.append(static_cast<char>(v & 0xff));
  out.append(static_cast<char>((v >> 8) & 0xff));
}

QRgb onMatte(QRgb p) {
  const int a = qAlpha(p);
  auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
  return qRgb(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)));
}

}  // namespace

QByteArray encodeGif(const std::vector<QImage>& input, int delayCs) {
  QByteArray out;
  if (input.empty()) return out;
  std::vector<QImage> frames;
  for (const QImage& f : input) frames.push_back(f.convertToFormat(QImage::Format_ARGB32));
  const int w = frames[0].width(), h = frames[0].height();

  // One palette for all frames: the most frequent colours, after merging near neighbours
  // into 5-bit buckets when there are more than fit.
  std::unordered_map<QRgb, int> counts;
  for (const QImage& f : frames)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb p = f.pixel(x, y);
        if (qAlpha(p) >= 128) ++counts[onMatte(p)];
      }
  std::vector<std::pair<QRgb, int>> colours(counts.begin(), counts.end());
  if (colours.size() > 255) {
    std::unordered_map<int, std::array<long long, 4>> buckets;
    for (const auto& [c, n] : colours) {
      auto& b = buckets[((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3)];
      b[0] += static_cast<long long>(qRed(c)) * n;
      b[1] += static_cast<long long>(qGreen(c)) * n;
      b[2] += static_cast<long long>(qBlue(c)) * n;
      b[3] += n;
    }
    colours.clear();
    for (const auto& [key, b] : buckets)
      colours.emplace_back(
          qRgb(static_cast<int>(b[0] / b[3]), static_cast<int>(b[1] / b[3]), static_cast<int>(b[2] / b[3])),
          static_cast<int>(b[3]));
  }
  std::sort(colours.begin(), colours.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (colours.size() > 255) colours.resize(255);
  std::array<QRgb, 256> palette{};
  for (std::size_t i = 0; i < colours.size(); ++i) palette[i] = colours[i].first;
  std::unordered_map<QRgb, std::uint8_t> nearest;
  auto indexOf = [&](QRgb c) -> std::uint8_t {
    const auto found = nearest.find(c);
    if (found != nearest.end()) return found->second;
    std::size_t best = 0;
    long long bestDistance = -1;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const long long dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]),
                      db = qBlue(c) - qBlue(palette[i]);
      const long long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (bestDistance < 0 || d < bestDistance) bestDistance = d, best = i;
    }
    nearest.emplace(c, static_cast<std::uint8_t>(best));
    return static_cast<std::uint8_t>(best);
  };

  out.append("GIF89a");
  le16(out, w);
  le16(out, h);
  out.append(static_cast<char>(0xF7));  // global palette of 256 entries, 8 bits per colour
  out.append('\0');                     // background colour index
  out.append('\0');                     // no aspect ratio
  for (QRgb c : palette) {
    out.append(static_cast<char>(qRed(c)));
    out.append(static_cast<char>(qGreen(c)));
    out.append(static_cast<char>(qBlue(c)));
  }
  // Loop for ever.
  out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
  le16(out, 0);
  out.append('\0');

  for (const QImage& f : frames) {
    // Graphic control: restore to background after each frame, transparent index.
    out.append("\x21\xF9\x04", 3);
    out.append(static_cast<char>((2 << 2) | 1));
    le16(out, delayCs);
    out.append(static_cast<char>(kTransparent));
    out.append('\0');
    out.append('\x2C');
    le16(out, 0);
    le16(out, 0);
    le16(out, w);
    le16(out, h);
    out.append('\0');
    std::vector<std::uint8_t> indices;
    indices.reserve(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb p = f.pixel(x, y);
        indices.push_back(qAlpha(p) < 128 ? kTransparent : indexOf(onMatte(p)));
      }
    lzw(indices, out);
  }
  out.append('\x3B');
  return out;
}

}  // namespace bw::gui
