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

// Every picture on white and on the purple of the windows' strips, at its own size and
// named, so the whole set can be looked over at once.
int renderSheet(const QString& target, const QStringList& pictures) {
  constexpr int kWidth = 1000, kPad = 8, kLabel = 16;
  struct Place {
    QImage image;
    QString label;
    QRect cell;
    bool stacked;  // too wide for two grounds side by side: white above purple
  };
  std::vector<Place> places;
  int x = 0, y = kPad, rowHeight = 0;
  for (const QString& path : pictures) {
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) return fail("cannot read " + path);
    // A moving picture shows all its frames side by side.
    if (reader.imageCount() > 1) {
      QImage frames(image.width() * reader.imageCount(), image.height(), QImage::Format_ARGB32_Premultiplied);
      frames.fill(Qt::transparent);
      QPainter fp(&frames);
      for (int i = 0; !image.isNull(); ++i, image = reader.read()) fp.drawImage(i * image.width(), 0, image);
      fp.end();
      image = frames;
    }
    const bool stacked = 2 * (image.width() + 2 * kPad) > kWidth;
    const int w = stacked ? image.width() + 3 * kPad : std::max(2 * (image.width() + 2 * kPad), 160);
    const int h = (stacked ? 2 : 1) * (image.height() + 2 * kPad) + kLabel;
    if (x + w > kWidth && x > 0) {
      x = 0;
      y += rowHeight + kPad;
      rowHeight = 0;
    }
    places.push_back({image, QFileInfo(path).completeBaseName(), QRect(x + kPad, y, w - kPad, h), stacked});
    x += w;
    rowHeight = std::max(rowHeight, h);
  }
  QImage sheet(kWidth + kPad, y + rowHeight + kPad, QImage::Format_ARGB32);
  sheet.fill(QColor(204, 202, 203));
  QPainter p(&sheet);
  QFont font;
  font.setPixelSize(11);
  p.setFont(font);
  for (const Place& place : places) {
    const QRect& c = place.cell;
    const QRect grounds(c.left(), c.top(), c.width(), c.height() - kLabel);
    QRect light = grounds, dark = grounds;
    if (place.stacked) {
      light.setHeight(grounds.height() / 2);
      dark.setTop(light.bottom() + 1);
    } else {
      light.setWidth(grounds.width() / 2);
      dark.setLeft(light.right() + 1);
    }
    p.fillRect(light, Qt::white);
    p.fillRect(dark, QColor(129, 51, 203));
    for (const QRect& ground : {light, dark})
      p.drawImage(ground.left() + (ground.width() - place.image.width()) / 2,
                  ground.top() + (ground.height() - place.image.height()) / 2, place.image);
    p.setPen(QColor(66, 66, 66));
    p.drawText(QRect(c.left(), c.bottom() - kLabel + 1, c.width(), kLabel), Qt::AlignCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(place.label, Qt::ElideMiddle, c.width()));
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
