// bwartrender: turns the SVG artwork sources into the pictures the program carries, at build
// time, so that only our own drawings go into the binary and every size stays crisp.
//
//   bwartrender png  SOURCE.svg OUT.png SCALE          the drawing at its own size times SCALE
//   bwartrender icon SOURCE.svg OUT.png SIZE           a square SIZE x SIZE picture
//   bwartrender gif  SOURCE.svg OUT.gif SCALE FRAMES DELAY_CS
//                    the drawing is FRAMES frames side by side; the result is a looping GIF
//   bwartrender sheet OUT.png PICTURE...               a contact sheet of finished pictures
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

#include "gui/base/gif_writer.h"

namespace {

int fail(const QString& message) {
  std::fprintf(stderr, "bwartrender: %s\n", qPrintable(message));
  return 1;
}

// Renders the whole drawing into a transparent picture of exactly `size` pixels.
bool render(const QString& source, QSize size, QImage& out, QString& error) {
  QSvgRenderer svg(source);
  if (!svg.isValid()) {
    error = source + ": not a drawing Qt Svg can read";
    return false;
  }
  out = QImage(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
  svg.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  painter.end();
  return true;
}

QSize drawingSize(const QString& source) {
  QSvgRenderer svg(source);
  const QRectF box = svg.viewBoxF();
  return box.isEmpty() ? svg.defaultSize() : box.size().toSize();
}

// Writes atomically enough for a build: a half-written picture never keeps the name.
bool save(const QImage& image, const QString& path, QString& error) {
  const QString partial = path + ".part";
  if (!image.convertToFormat(QImage::Format_ARGB32).save(partial, "PNG")) {
    error = "cannot write " + path;
    return false;
  }
  QFile::remove(path);
  if (!QFile::rename(partial, path)) {
    error = "cannot rename to " + path;
    return false;
  }
  return true;
}

int renderPng(const QString& source, const QString& target, int scale) {
  QImage image;
  QString error;
  const QSize size = drawingSize(source) * scale;
  if (size.isEmpty()) return fail(source + ": the drawing has no size");
  if (!render(source, size, image, error) || !save(image, target, error)) return fail(error);
  return 0;
}

int renderIcon(const QString& source, const QString& target, int side) {
  QImage image;
  QString error;
  if (!render(source, QSize(side, side), image, error) || !save(image, target, error)) return fail(error);
  return 0;
}

int renderGif(const QString& source, const QString& target, int scale, int frames, int delayCs) {
  const QSize size = drawingSize(source) * scale;
  if (size.isEmpty() || frames < 1 || size.width() % frames != 0)
    return fail(source + ": the drawing is not " + QString::number(frames) + " equal frames wide");
  QImage strip;
  QString error;
  if (!render(source, size, strip, error)) return fail(error);
  const int frameWidth = size.width() / frames;
  std::vector<QImage> images;
  for (int i = 0; i < frames; ++i) images.push_back(strip.copy(i * frameWidth, 0, frameWidth, size.height()));
  const QByteArray gif = bw::gui::encodeGif(images, delayCs);
  QFile file(target);
  if (!file.open(QIODevice::WriteOnly) || file.write(gif) != gif.size()) return fail("cannot write " + target);
  return 0;
}

// Every picture on a light and on the dark purple ground, the way the windows show them.
int renderSheet(const QString& target, const QStringList& pictures) {
  const int columns = 6, cell = 150, labelHeight = 16;
  std::vector<QImage> images;
  int rowsHeight = 0;
  for (const QString& path : pictures) {
    QImageReader reader(path);
    images.push_back(reader.read());
    if (images.back().isNull()) return fail("cannot read " + path);
  }
  // Wide pictures take a row of their own; the rest share rows.
  struct Place {
    int index, x, y, w, h;
  };
  std::vector<Place> places;
  int x = 0, y = 8, rowHeight = 0;
  const int width = columns * cell;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const QSize s = images[i].size();
    const int w = std::max(cell, s.width() + 16);
    const int h = s.height() + labelHeight + 16;
    if (x + w > width && x > 0) {
      x = 0;
      y += rowHeight;
      rowHeight = 0;
    }
    places.push_back({static_cast<int>(i), x, y, w, h});
    x += w;
    rowHeight = std::max(rowHeight, h);
  }
  rowsHeight = y + rowHeight + 8;
  QImage sheet(std::max(width, 600), rowsHeight, QImage::Format_ARGB32);
  sheet.fill(QColor(204, 202, 203));
  QPainter p(&sheet);
  QFont font;
  font.setPixelSize(11);
  p.setFont(font);
  for (const Place& place : places) {
    const QImage& img = images[place.index];
    const QRect box(place.x + 4, place.y + 4, place.w - 8, place.h - 8);
    p.fillRect(box, Qt::white);
    p.fillRect(QRect(box.left(), box.top(), box.width() / 2, box.height() - labelHeight), QColor(129, 51, 203));
    p.drawImage(box.left() + (box.width() - img.width()) / 2, box.top() + 4, img);
    p.setPen(QColor(66, 66, 66));
    p.drawText(QRect(box.left(), box.bottom() - labelHeight, box.width(), labelHeight), Qt::AlignCenter,
               QFileInfo(pictures[place.index]).fileName());
  }
  p.end();
  QString error;
  if (!save(sheet, target, error)) return fail(error);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // No display is needed or wanted while building.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments().mid(1);
  const QString mode = args.value(0);
  if (mode == "png" && args.size() == 4) return renderPng(args[1], args[2], args[3].toInt());
  if (mode == "icon" && args.size() == 4) return renderIcon(args[1], args[2], args[3].toInt());
  if (mode == "gif" && args.size() == 6)
    return renderGif(args[1], args[2], args[3].toInt(), args[4].toInt(), args[5].toInt());
  if (mode == "sheet" && args.size() >= 3) return renderSheet(args[1], args.mid(2));
  return fail(
      "usage: png SVG OUT SCALE | icon SVG OUT SIZE | gif SVG OUT SCALE FRAMES DELAY_CS | sheet OUT PICTURES...");
}
