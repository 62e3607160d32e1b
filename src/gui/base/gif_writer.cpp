/*
 * Encodes frames as a looping GIF89a. encodeGif counts the colours of every frame laid on white
 * and reduces them to at most 255 with medianCut when needed. It maps each pixel to its nearest
 * palette entry or to the transparent index. Then it writes the header, a 256-entry global palette
 * and a loop extension, and for each frame a control block, a descriptor and the indices
 * compressed by lzw. lzw passes variable-width codes to BitWriter, which packs them into
 * length-prefixed sub-blocks.
 */
#include "gui/base/gif_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

namespace bw::gui {
namespace {

// Kept out of the palette: at most 255 colours fill indices 0 to 254, so 255 never names a real
// colour.
constexpr int kTransparent = 255;

// Bits packed least significant first into data sub-blocks of at most 255 bytes.
class BitWriter {
 public:
  explicit BitWriter(QByteArray& out) : out_(out) {}
  // Appends the code above the bits still waiting, then moves out every whole byte; at most 7 bits
  // stay behind, so 12-bit codes fit the 32-bit accumulator.
  void put(unsigned code, int width) {
    acc_ |= static_cast<std::uint32_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      byte(static_cast<char>(acc_ & 0xff));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  // Pads the last partial byte with zero bits, then writes the final sub-block and the zero-length
  // block that ends the image data.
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
    // A sub-block's length is a single byte, so 255 data bytes is the most one can hold.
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

// Codes start 9 bits wide after clear (256) and end (257). Each unseen extension of the current
// string emits the string's code and takes the next free code, up to 4095. A key joins a code of
// at most 12 bits with an 8-bit index.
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
  // Lays a straight colour on white with rounding; black at alpha 128 gives (0 + 255*127 + 127) /
  // 255 = 127.
  auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
  return qRgb(mix(qRed(p)), mix(qGreen(p)), mix(qBlue(p)));
}

using Weighted = std::vector<std::pair<QRgb, int>>;

int channel(QRgb c, int k) { return k == 0 ? qRed(c) : k == 1 ? qGreen(c) : qBlue(c); }

// Each box is a range of `colours`, and sorting stays inside that range. Every cut lies strictly
// inside its box, so no box is empty and the means never divide by zero. With weights 5, 1, 1, 1,
// the first colour alone reaches half of 8 and is split off.
Weighted medianCut(Weighted colours, std::size_t wanted) {
  struct Box {
    std::size_t begin, end;
    int spread, widest;
  };
  auto measure = [&](std::size_t b, std::size_t e) {
    // Starting the spread at -1 lets the first channel win even when every channel is flat.
    Box box{b, e, -1, 0};
    for (int k = 0; k < 3; ++k) {
      int lo = 255, hi = 0;
      for (std::size_t i = b; i < e; ++i)
        lo = std::min(lo, channel(colours[i].first, k)), hi = std::max(hi, channel(colours[i].first, k));
      if (hi - lo > box.spread) box.spread = hi - lo, box.widest = k;
    }
    return box;
  };
  std::vector<Box> boxes{measure(0, colours.size())};
  while (boxes.size() < wanted) {
    auto widest =
        std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.spread < b.spread; });
    // Every box holds a single colour, so no further split is possible.
    if (widest->spread <= 0) break;
    const Box box = *widest;
    const int k = box.widest;
    std::sort(colours.begin() + static_cast<long>(box.begin), colours.begin() + static_cast<long>(box.end),
              [k](const auto& a, const auto& b) { return channel(a.first, k) < channel(b.first, k); });
    long long total = 0, half = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) total += colours[i].second;
    std::size_t cut = box.begin + 1;
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
      half += colours[i].second;
      cut = i + 1;
      if (2 * half >= total) break;
    }
    *widest = measure(box.begin, cut);
    boxes.push_back(measure(cut, box.end));
  }
  Weighted palette;
  for (const Box& box : boxes) {
    long long r = 0, g = 0, b = 0, n = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      const auto& [c, count] = colours[i];
      r += static_cast<long long>(qRed(c)) * count;
      g += static_cast<long long>(qGreen(c)) * count;
      b += static_cast<long long>(qBlue(c)) * count;
      n += count;
    }
    palette.emplace_back(qRgb(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)),
                         static_cast<int>(n));
  }
  return palette;
}

}  // namespace

QByteArray encodeGif(const std::vector<QImage>& input, int delayCs) {
  QByteArray out;
  if (input.empty()) return out;
  std::vector<QImage> frames;
  for (const QImage& f : input) frames.push_back(f.convertToFormat(QImage::Format_ARGB32));
  // Every frame is read at the first frame's size.
  const int w = frames[0].width(), h = frames[0].height();

  // One palette for all frames: the colours themselves when they fit, otherwise median cut
  // (split the box of colours with the widest spread at its weighted median until the
  // palette is full, each box giving its weighted mean).
  std::unordered_map<QRgb, int> counts;
  for (const QImage& f : frames)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb p = f.pixel(x, y);
        if (qAlpha(p) >= 128) ++counts[onMatte(p)];
      }
  std::vector<std::pair<QRgb, int>> colours(counts.begin(), counts.end());
  // Only 255 entries are kept, leaving index 255 for transparency.
  if (colours.size() > 255) colours = medianCut(std::move(colours), 255);
  std::array<QRgb, 256> palette{};
  for (std::size_t i = 0; i < colours.size(); ++i) palette[i] = colours[i].first;
  std::unordered_map<QRgb, std::uint8_t> nearest;
  // Finds the nearest entry by squared channel differences weighted 3, 4 and 2. The result is
  // remembered, so each distinct colour is searched once.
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
    // Disposal method 2 in bits 2 to 4 plus the transparency flag gives 0x09.
    out.append(static_cast<char>((2 << 2) | 1));
    le16(out, delayCs);
    out.append(static_cast<char>(kTransparent));
    out.append('\0');
    // Descriptor for the whole canvas; the zero flag byte means no local palette and no
    // interlacing.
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
  // GIF trailer.
  out.append('\x3B');
  return out;
}

}  // namespace bw::gui
