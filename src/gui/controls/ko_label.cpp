#include "gui/controls/ko_label.h"

#include <QPainter>

#include "gui/controls/glow_text.h"

namespace bw::gui {

TKOLable::TKOLable(QWidget* parent) : QLabel(parent) {}
TKOLable::TKOLable(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void TKOLable::SetStroke(bool on) {
  stroke_ = on;
  update();
}

void TKOLable::paintEvent(QPaintEvent* event) {
  if (!stroke_ || plainPass_) {
    QLabel::paintEvent(event);
    return;
  }
  // The glow needs the pixels it lands on, so the label is first painted the ordinary way
  // into an image, and the glowing text goes over that.
  const qreal dpr = devicePixelRatioF();
  QImage img(size() * dpr, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::transparent);
  plainPass_ = true;
  render(&img, QPoint(), QRegion(), autoFillBackground() ? RenderFlags(DrawWindowBackground) : RenderFlags());
  plainPass_ = false;
  DrawGlowText(img, font(), palette().color(foregroundRole()), text(), rect(), kGlowFormat, Qt::white, kGlowPasses,
               kGlowIntensity);
  QPainter p(this);
  p.drawImage(0, 0, img);
}

}  // namespace bw::gui
