#include "gui/base/art.h"

#include <QFile>
#include <QGuiApplication>
#include <QPixmapCache>

// The resource initialiser lives in this static library; a program linking it pulls the
// pictures in only through an explicit reference.
static void initArtResources() { Q_INIT_RESOURCE(bwart); }

namespace bw::gui {

void ensureArt() {
  static const bool once = (initArtResources(), true);
  (void)once;
}

QString artPath(const QString& name) {
  ensureArt();
  for (const QString& path : {":/art/" + name + ".gif", ":/art/" + name + ".png"})
    if (QFile::exists(path)) return path;
  return {};
}

QPixmap artPixmap(const QString& name) {
  ensureArt();
  const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
  const bool twice = ratio > 1.0 && QFile::exists(":/art/" + name + "@2x.png");
  const QString path = ":/art/" + name + (twice ? "@2x.png" : ".png");
  QPixmap pixmap;
  if (QPixmapCache::find(path, &pixmap)) return pixmap;
  if (!pixmap.load(path)) return {};
  if (twice) pixmap.setDevicePixelRatio(2.0);
  QPixmapCache::insert(path, pixmap);
  return pixmap;
}

QIcon appIcon() {
  ensureArt();
  QIcon icon;
  for (int size : {48, 128, 256}) icon.addFile(QString(":/art/blockwright-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace bw::gui
