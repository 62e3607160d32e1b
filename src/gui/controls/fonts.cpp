/*
 * Picks, once per process, an installed family for each of the two faces and builds point- or
 * pixel-sized fonts from it. Every font is made by make, so all of them share full hinting and the
 * bold choice.
 */
#include "gui/controls/fonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace bw::gui {
namespace {

// Tries the names in order, ignoring case. When none is installed it returns the last name anyway.
QString firstInstalled(const QStringList& wanted) {
  const QStringList installed = QFontDatabase::families();
  for (const QString& f : wanted)
    if (installed.contains(f, Qt::CaseInsensitive)) return f;
  return wanted.back();
}

QFont make(const QString& family, bool bold) {
  QFont f(family);
  f.setBold(bold);
  // Pixel sizes are laid out for whole pixels; hinting keeps small CJK text crisp.
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

}  // namespace

QString yaheiFamily() {
  // The static is set on the first call only, so a face installed later is not seen until the
  // program restarts.
  static const QString family = firstInstalled({"微软雅黑", "Microsoft YaHei", "Noto Sans CJK SC"});
  return family;
}

QString songFamily() {
  static const QString family = firstInstalled({"宋体", "SimSun", "Noto Serif CJK SC"});
  return family;
}

QFont yaheiPointFont(int points, bool bold) {
  QFont f = make(yaheiFamily(), bold);
  f.setPointSize(points);
  return f;
}

QFont yaheiPixelFont(int pixels, bool bold) {
  QFont f = make(yaheiFamily(), bold);
  f.setPixelSize(pixels);
  return f;
}

QFont songPixelFont(int pixels, bool bold) {
  QFont f = make(songFamily(), bold);
  f.setPixelSize(pixels);
  return f;
}

}  // namespace bw::gui
