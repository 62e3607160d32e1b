/*
 * Round-trips frames through encodeGif and reads them back with Qt's GIF reader. Noise in seven
 * colours must return pixel for pixel at sizes from 1x1 to 200x150. A gradient with far more
 * colours must return within 24 per channel and keep its transparent rows transparent.
 */
#include "gui/base/gif_writer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <random>

namespace {

// Takes the bytes by value because QBuffer needs a non-const array; reading stops at the first
// null image, and each frame is converted to ARGB32 to match the source frames' format.
std::vector<QImage> decode(QByteArray gif) {
  QBuffer buffer(&gif);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "gif");
  std::vector<QImage> frames;
  for (QImage f = reader.read(); !f.isNull(); f = reader.read())
    frames.push_back(f.convertToFormat(QImage::Format_ARGB32));
  return frames;
}

// Noise defeats the compressor's table, so the code widths grow to 12 bits and the table is
// cleared and rebuilt: the paths where an encoder and a decoder disagree first.
TEST(GifWriter, NoiseInFewColoursComesBackExactlyAtManySizes) {
  // A fixed seed draws the same noise on every run, so a failure repeats.
  std::mt19937 random(7);
  const QRgb colours[] = {qRgb(129, 51, 203),  qRgb(255, 204, 0), qRgb(64, 64, 64), qRgb(230, 230, 230),
                          qRgb(255, 255, 255), qRgb(0, 0, 0),     qRgb(10, 200, 90)};
  for (QSize size : {QSize(1, 1), QSize(3, 2), QSize(17, 15), QSize(64, 64), QSize(97, 61), QSize(200, 150)}) {
    std::vector<QImage> frames;
    for (int n = 0; n < 2; ++n) {
      QImage f(size, QImage::Format_ARGB32);
      for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) f.setPixel(x, y, colours[random() % 7]);
      frames.push_back(f);
    }
    const std::vector<QImage> back = decode(bw::gui::encodeGif(frames, 10));
    ASSERT_EQ(back.size(), 2u) << size.width() << "x" << size.height();
    // QImage equality needs the same format as well as the same pixels, which decode's conversion
    // provides.
    for (int n = 0; n < 2; ++n) EXPECT_EQ(back[n], frames[n]) << size.width() << "x" << size.height() << " frame " << n;
  }
}

TEST(GifWriter, ManyColoursAreKeptCloseAndTransparencyIsKept) {
  QImage f(256, 64, QImage::Format_ARGB32);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) f.setPixel(x, y, qRgba(x, y * 4, 255 - x, y < 8 ? 0 : 255));
  const std::vector<QImage> back = decode(bw::gui::encodeGif({f}, 5));
  ASSERT_EQ(back.size(), 1u);
  int worst = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x) {
      const QRgb a = f.pixel(x, y), b = back[0].pixel(x, y);
      if (y < 8) {
        EXPECT_EQ(qAlpha(b), 0) << x << "," << y;
        continue;
      }
      worst = std::max(
          {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    }
  EXPECT_LE(worst, 24);
}

}  // namespace
