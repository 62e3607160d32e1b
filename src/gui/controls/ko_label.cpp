#include "gui/controls/ko_label.h"

#include <QPainter>

#include "gui/controls/glow_text.h"

namespace bw::gui {

// Titles sit at the top-left of their label, where the glowing text is drawn too.
TKOLable::TKOLable(QWidget* parent) : QLabel(parent) { setAlignment(Qt::AlignLeft | Qt::AlignTop); }
TKOLable::TKOLable(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TKOLable::SetStroke(bool on) {
  stroke_ = on;
  update();
}

void TKOLable::paintEvent(QPaintEvent* event) {
  if (!stroke_) {
    QLabel::paintEvent(event);
    return;
  }
  // The glow needs the pixels it lands on, so the label's background goes into an image
  // first. The text itself is drawn once, by the glow routine over its halo: drawn twice, its
  // smoothed edges would come out heavier than a plain label's.
  const qreal dpr = devicePixelRatioF();
  QImage img(size() * dpr, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(autoFillBackground() ? palette().color(backgroundRole()) : QColor(Qt::transparent));
  DrawGlowText(img, font(), palette().color(foregroundRole()), text(), rect(), kGlowFormat, Qt::white, kGlowPasses,
               kGlowIntensity);
  QPainter p(this);
  p.drawImage(0, 0, img);
}

}  // namespace bw::gui
