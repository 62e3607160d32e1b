// The glow routine, the outlined label and the picture helpers.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "gui/controls/fonts.h"
#include "gui/controls/glow_text.h"
#include "gui/controls/ko_label.h"
#include "gui/controls/pictures.h"

using namespace bw::gui;

namespace {

// This colour is both the fill of every test image and what `haloPixels` takes as untouched
// background.
const QColor kStrip(130, 51, 204);  // the purple of the title strips

// The text is drawn into a 120 by 30 strip inside the rectangle (5, 5, 110, 20) with a white glow.
// `passes` 0 gives the plain picture to compare against.
QImage withText(const QColor& textColor, int passes) {
  QImage img(120, 30, QImage::Format_ARGB32_Premultiplied);
  img.fill(kStrip);
  EXPECT_TRUE(DrawGlowText(img, songPixelFont(12, true), textColor, "提示 Tip", QRect(5, 5, 110, 20), kGlowFormat,
                           Qt::white, passes, kGlowIntensity));
  return img;
}

// Pixels that are the plain background in `plain` but not in `glowing`: the halo.
int haloPixels(const QImage& plain, const QImage& glowing) {
  int n = 0;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x)
      if (plain.pixelColor(x, y) == kStrip && glowing.pixelColor(x, y) != kStrip) ++n;
  return n;
}

TEST(GlowText, DarkTextGetsAWhiteHalo) {
  const QImage plain = withText(Qt::black, 0);
  const QImage glowing = withText(Qt::black, kGlowPasses);
  // More than 100 pixels must change from the strip colour to count as a halo.
  EXPECT_GT(haloPixels(plain, glowing), 100);
  // The halo is lighter than the strip, and it stays inside the text's rectangle.
  bool lighter = false;
  // Row 3 lies above the rectangle's top at 5 and must stay the strip colour. Row 6 lies inside
  // it, and some pixel there must be lighter in both red and green.
  for (int x = 0; x < 120; ++x) {
    const QColor c = glowing.pixelColor(x, 3);
    EXPECT_EQ(c, kStrip) << "above the rectangle, x " << x;
    const QColor inside = glowing.pixelColor(x, 6);
    lighter = lighter || (inside.red() > kStrip.red() && inside.green() > kStrip.green());
  }
  EXPECT_TRUE(lighter);
}

TEST(GlowText, WhiteTextOnAWhiteGlowShowsNoHalo) {
  // With white text and a white glow, the whole picture must be identical with and without glow
  // passes.
  EXPECT_EQ(withText(Qt::white, kGlowPasses), withText(Qt::white, 0));
}

TEST(GlowText, EmptyRectangleDrawsNothing) {
  QImage img(20, 20, QImage::Format_ARGB32_Premultiplied);
  img.fill(kStrip);
  const QImage before = img;
  EXPECT_FALSE(
      DrawGlowText(img, yaheiPixelFont(12), Qt::black, "x", QRect(5, 5, 0, 10), kGlowFormat, Qt::white, 3, 160));
  EXPECT_EQ(img, before);
}

TEST(OutlinedLabel, StrokeShowsOnlyAroundDarkText) {
  // The same check runs for white text and for dark text; only the stroke is switched between the
  // two grabs.
  for (const QColor& color : {QColor(Qt::white), QColor(40, 40, 40)}) {
    TKOLable label("提示");
    label.setGeometry(0, 0, 113, 16);
    label.setFont(songPixelFont(12, true));
    QPalette pal = label.palette();
    pal.setColor(QPalette::Window, kStrip);
    pal.setColor(QPalette::WindowText, color);
    label.setPalette(pal);
    label.setAutoFillBackground(true);
    const QImage plain = label.grab().toImage();
    label.SetStroke(true);
    const QImage stroked = label.grab().toImage();
    // The stroke must change nothing around white text, but it must change more than 50 background
    // pixels around dark text.
    if (color == Qt::white)
      EXPECT_EQ(stroked, plain);
    else
      EXPECT_GT(haloPixels(plain, stroked), 50);
  }
}

// Encodes a plain 6 by 4 green picture in memory in the named Qt image format and returns its
// bytes.
std::vector<std::uint8_t> encoded(const char* format) {
  QImage img(6, 4, QImage::Format_RGB32);
  img.fill(QColor(10, 200, 30));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, format);
  return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> fileBytes(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  const QByteArray bytes = f.readAll();
  return {bytes.begin(), bytes.end()};
}

TEST(HeadPicture, FormatIsToldByTheFirstTwoBytes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool shown;
  };
  // These two cases keep most of a PNG but alter it: one has its first byte replaced, the other is
  // cut to 20 bytes.
  std::vector<std::uint8_t> pngNamedOther = encoded("PNG");
  pngNamedOther[0] = 'X';
  std::vector<std::uint8_t> brokenPng = encoded("PNG");
  brokenPng.resize(20);
  const Case cases[] = {
      {"png", encoded("PNG"), true},
      {"bmp", encoded("BMP"), true},
      {"jpeg", encoded("JPEG"), true},
      {"gif", fileBytes(":/art/test_anim.gif"), true},
      {"png with another first byte", pngNamedOther, false},
      {"png cut short", brokenPng, false},
      {"one byte", {0x89}, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    QLabel label;
    // The magenta placeholder shows whether a call that fails leaves the label's picture
    // untouched.
    QPixmap before(3, 3);
    before.fill(Qt::magenta);
    label.setPixmap(before);
    EXPECT_EQ(ShowHeadPicture(&label, c.bytes), c.shown) << c.name;
    const QPixmap now = label.pixmap();
    if (c.shown)
      EXPECT_EQ(now.width(), 4 + (std::string(c.name) == "gif" ? 0 : 2)) << c.name;
    else
      EXPECT_EQ(now.toImage(), before.toImage()) << c.name << ": the picture stays as it was";
  }
}

TEST(PictureResources, PngShownAndMissingReported) {
  QLabel label;
  label.hide();
  EXPECT_TRUE(ShowPngResource(&label, "KO_Btn_Number"));
  // Showing the picture also unhides the label that was hidden before the call.
  EXPECT_FALSE(label.isHidden());
  EXPECT_FALSE(label.pixmap().isNull());
  QLabel other;
  EXPECT_FALSE(ShowPngResource(&other, "no_such_picture"));
  EXPECT_TRUE(other.pixmap().isNull());
}

TEST(PictureResources, GifReallyAnimates) {
  QLabel label;
  label.resize(20, 20);
  label.show();
  ASSERT_TRUE(ShowGifResource(&label, "test_anim"));
  QMovie* movie = label.movie();
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->state(), QMovie::Running);
  const QImage first = movie->currentImage();
  // The spy is created after the first frame is saved. Each wait allows 5 seconds for the next
  // signal until the frame number leaves 0.
  QSignalSpy frames(movie, &QMovie::frameChanged);
  // Wait for the next frame to be shown, then look at it: the colour changed.
  while (movie->currentFrameNumber() == 0) ASSERT_TRUE(frames.wait(5000));
  EXPECT_NE(movie->currentImage().pixelColor(1, 1), first.pixelColor(1, 1));
  EXPECT_FALSE(ShowGifResource(&label, "no_such_movie"));
  // A name that is not found returns false and leaves the running movie on the label.
  EXPECT_EQ(label.movie(), movie) << "a missing picture leaves the running one";
}

}  // namespace
