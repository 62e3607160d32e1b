/*
 * Puts the program's pictures, animated GIFs and a downloaded head picture into plain QLabels;
 * each function returns false and leaves the label as it was when the picture cannot be found or
 * decoded.
 */
#include "gui/controls/pictures.h"

#include <QImage>
#include <QMovie>
#include <QPixmap>

#include "gui/base/art.h"

namespace bw::gui {

bool ShowPngResource(QLabel* image, const QString& name) {
  const QPixmap pic = artPixmap(name);
  if (pic.isNull()) return false;
  // A running animation is taken off the label before it is deleted later, so the label no longer
  // points at it once the still picture is set.
  if (QMovie* old = image->movie()) {
    image->setMovie(nullptr);
    old->deleteLater();
  }
  image->setPixmap(pic);
  image->setVisible(true);
  return true;
}

bool ShowGifResource(QLabel* image, const QString& name) {
  const QString path = artPath(name);
  if (!path.endsWith(QLatin1String(".gif"))) return false;
  // The movie is a child of the label, so it is deleted with the label if it is never replaced.
  auto* movie = new QMovie(path, QByteArray("gif"), image);
  if (!movie->isValid()) {
    delete movie;
    return false;
  }
  if (QMovie* old = image->movie()) old->deleteLater();
  image->setVisible(true);
  image->setMovie(movie);
  movie->start();
  return true;
}

bool ShowHeadPicture(QLabel* image, const std::vector<std::uint8_t>& bytes) {
  // Two bytes are needed to pick a format; the first is the low byte of the value switched on and
  // the second is the high byte.
  if (bytes.size() < 2) return false;
  const char* format = nullptr;
  switch (bytes[0] | (bytes[1] << 8)) {
    case 0x4D42: format = "BMP"; break;
    case 0xD8FF: format = "JPEG"; break;
    case 0x4947: format = "GIF"; break;
    case 0x5089: format = "PNG"; break;
    default: return false;
  }
  QImage picture;
  // Decoding is tried only in the format the two bytes named.
  if (!picture.loadFromData(bytes.data(), static_cast<int>(bytes.size()), format)) return false;
  image->clear();
  image->setPixmap(QPixmap::fromImage(picture));
  image->repaint();
  return true;
}

}  // namespace bw::gui
