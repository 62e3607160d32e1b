/*
 * Produces one 64x64 face picture in PNG, JPEG, GIF or BMP for the development server. Every
 * encoder walks the same pixels. kFace is an 8x8 grid of letters, cellAt maps a pixel to its cell,
 * and colourOf turns the letter into RGB. PNG and JPEG lean on zlib and libjpeg, while BMP and GIF
 * are written byte by byte with the small integer writers. headImage picks the encoder by the
 * requested extension.
 */
#include "devserver/head_images.h"

#include <jpeglib.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace devserver {

namespace {

// cellAt divides by 8 and kFace has eight rows of eight cells, so any larger size would index past
// the grid.
constexpr int kSize = 64;
using Rgb = std::array<std::uint8_t, 3>;

// An 8x8 face, each cell drawn as an 8x8 block: skin, hair, eyes, mouth.
const char* const kFace[8] = {"HHHHHHHH", "HHHHHHHH", "HSSSSSSH", "SSSSSSSS",
                              "SWESSEWS", "SSSNNSSS", "SSMMMMSS", "SSSSSSSS"};

// Letters outside the face, such as the '?' given to unused GIF palette slots, get the default
// colour.
Rgb colourOf(char c) {
  switch (c) {
    case 'H': return {0x4a, 0x2f, 0x1b};
    case 'S': return {0xd8, 0xa0, 0x7a};
    case 'W': return {0xff, 0xff, 0xff};
    case 'E': return {0x3b, 0x4c, 0xc0};
    case 'N': return {0xb0, 0x78, 0x58};
    case 'M': return {0x6e, 0x3a, 0x2a};
    default: return {0x81, 0x33, 0xcb};
  }
}

// Example: pixel (20, 35) falls in row 35 / 8 = 4 and column 20 / 8 = 2, which is 'E'.
char cellAt(int x, int y) { return kFace[y / 8][x / 8]; }

// BMP and GIF fields are little-endian; PNG lengths and CRCs use put32be.
void put32le(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16le(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32be(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Each scanline is one filter byte followed by 64 RGB triples, 193 bytes per row, and the whole
// buffer is compressed once.
std::string png() {
  std::string raw;
  for (int y = 0; y < kSize; ++y) {
    raw.push_back('\0');  // filter: none
    for (int x = 0; x < kSize; ++x)
      for (std::uint8_t b : colourOf(cellAt(x, y))) raw.push_back(static_cast<char>(b));
  }
  // compressBound gives the worst-case size; compress2 sets len to the real size, and the string
  // is trimmed to it.
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  z.resize(len);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // A chunk is its data length, then type and data, then a CRC-32 computed over type and data but
  // not over the length.
  auto chunk = [&](const char* type, const std::string& data) {
    put32be(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put32be(out, static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  std::string ihdr;
  put32be(ihdr, kSize);
  put32be(ihdr, kSize);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", "");
  return out;
}

std::string bmp() {
  const std::uint32_t rowBytes = kSize * 3;  // 192: already a multiple of 4
  const std::uint32_t dataSize = rowBytes * kSize;
  std::string out = "BM";
  // A 14-byte file header plus a 40-byte info header put the pixels at offset 54, so the file size
  // is 54 + dataSize.
  put32le(out, 54 + dataSize);
  put32le(out, 0);
  put32le(out, 54);
  put32le(out, 40);
  put32le(out, kSize);
  put32le(out, kSize);
  put16le(out, 1);
  put16le(out, 24);
  put32le(out, 0);
  put32le(out, dataSize);
  put32le(out, 2835);
  put32le(out, 2835);
  put32le(out, 0);
  put32le(out, 0);
  for (int y = kSize - 1; y >= 0; --y)  // bottom-up, BGR
    for (int x = 0; x < kSize; ++x) {
      Rgb c = colourOf(cellAt(x, y));
      out.push_back(static_cast<char>(c[2]));
      out.push_back(static_cast<char>(c[1]));
      out.push_back(static_cast<char>(c[0]));
    }
  return out;
}

// GIF with 8-bit indices and LZW codes that never grow past 9 bits: a clear code every 254
// pixels keeps the table from filling, which every decoder accepts.
std::string gif() {
  // A pixel's colour index is its letter's position in this string, and the palette loop colours
  // the first six entries in that same order.
  const std::string palette = "HSWENM";
  std::string out = "GIF89a";
  put16le(out, kSize);
  put16le(out, kSize);
  out += std::string("\xF7\x00\x00", 3);  // global table of 256 colours
  for (int i = 0; i < 256; ++i) {
    Rgb c = colourOf(i < static_cast<int>(palette.size()) ? palette[static_cast<std::size_t>(i)] : '?');
    for (std::uint8_t b : c) out.push_back(static_cast<char>(b));
  }
  // Image descriptor: placed at 0,0, full size, with no local colour table.
  out += ',';
  put16le(out, 0);
  put16le(out, 0);
  put16le(out, kSize);
  put16le(out, kSize);
  out.push_back('\0');
  // With 8 as the minimum code size, the clear code is 256, the end code 257, and 9 bits fit every
  // code until the table reaches 512 entries.
  out.push_back(8);  // minimum code size
  std::string codes;
  std::uint32_t acc = 0;
  int bits = 0;
  // Appends each 9-bit code least significant bit first, flushing whole bytes as they fill.
  auto emit = [&](std::uint32_t code) {
    acc |= code << bits;
    bits += 9;
    while (bits >= 8) {
      codes.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  };
  int sinceClear = 0;
  emit(256);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      if (sinceClear == 254) {
        emit(256);
        sinceClear = 0;
      }
      emit(static_cast<std::uint32_t>(palette.find(cellAt(x, y))));
      ++sinceClear;
    }
  emit(257);
  // Flushes the last partial byte; its unused high bits are zero.
  if (bits > 0) codes.push_back(static_cast<char>(acc & 0xFF));
  // Data sub-blocks hold at most 255 bytes, each preceded by its length; the zero byte after the
  // loop ends the image data and ';' ends the file.
  for (std::size_t i = 0; i < codes.size(); i += 255) {
    std::string block = codes.substr(i, 255);
    out.push_back(static_cast<char>(block.size()));
    out += block;
  }
  out.push_back('\0');
  out.push_back(';');
  return out;
}

std::string jpeg() {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates the output buffer itself; the bytes are copied into a string before the
  // buffer is freed.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = kSize;
  cinfo.image_height = kSize;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(kSize * 3);
  // next_scanline counts the rows already written, so it also gives the y of the row being filled.
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < kSize; ++x) {
      Rgb c = colourOf(cellAt(x, static_cast<int>(cinfo.next_scanline)));
      for (int k = 0; k < 3; ++k) row[static_cast<std::size_t>(x * 3 + k)] = c[static_cast<std::size_t>(k)];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

}  // namespace

// The match is exact and case-sensitive: "PNG" or any other format gives nullopt.
std::optional<Image> headImage(const std::string& format) {
  if (format == "png") return Image{"image/png", png()};
  if (format == "jpg" || format == "jpeg") return Image{"image/jpeg", jpeg()};
  if (format == "gif") return Image{"image/gif", gif()};
  if (format == "bmp") return Image{"image/bmp", bmp()};
  return std::nullopt;
}

}  // namespace devserver
