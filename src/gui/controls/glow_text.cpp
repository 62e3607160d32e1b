#include "gui/controls/glow_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <vector>

namespace bw::gui {
namespace {

// One line at the rectangle's top-left, cut with "..." when it does not fit (the only
// format bits the windows use).
void drawFormatted(QPainter& p, const QFont& font, const QColor& color, const QString& text, const QRect& rect,
                   int format) {
  p.setFont(font);
  p.setPen(color);
  QString shown = text;
  if (format & DT_END_ELLIPSIS) shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
  p.drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
}

}  // namespace

bool DrawGlowText(QImage& target, const QFont& font, const QColor& textColor, const QString& text, const QRect& rect,
                  int format, const QColor& glow, int passes, int intensity) {
  if (passes < 1) {
    QPainter p(&target);
    drawFormatted(p, font, textColor, text, rect, format);
    return true;
  }
  const int w = rect.width();
  const int h = rect.height();
  if (w <= 0 || h <= 0) return false;

  // The text alone, in its own colour on a field of the glow colour: every pixel that
  // differs from the glow colour belongs to the text.
  // Work in the target's own pixels: a 2x image gets a halo as fine as its text.
  const qreal dpr = target.devicePixelRatio();
  const QRect px(QPoint(qRound(rect.left() * dpr), qRound(rect.top() * dpr)), QSize(qRound(w * dpr), qRound(h * dpr)));
  const QRgb g = glow.rgb();
  QImage field(px.size(), QImage::Format_RGB32);
  field.setDevicePixelRatio(dpr);
  field.fill(g);
  {
    QPainter p(&field);
    drawFormatted(p, font, textColor, text, QRect(0, 0, w, h), format);
  }

  // The mask has a one-byte border of zeros so that every inner byte has four neighbours.
  const int pw = px.width(), ph = px.height();
  const int mw = pw + 2;
  std::vector<int> mask(static_cast<std::size_t>(mw) * (ph + 2), 0);
  auto at = [&](int x, int y) -> int& { return mask[static_cast<std::size_t>(y) * mw + x]; };
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < ph; ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(field.constScanLine(y));
      for (int x = 0; x < pw; ++x)
        if ((line[x] & 0xffffff) != (g & 0xffffff)) at(x + 1, y + 1) = 255;
    }
    // In place, so a pixel already spread this pass feeds its right and lower neighbours.
    for (int y = 1; y <= ph; ++y)
      for (int x = 1; x <= pw; ++x) at(x, y) = (at(x, y - 1) + at(x, y + 1) + at(x - 1, y) + at(x + 1, y)) >> 2;
  }

  // Blend the glow over what is under the rectangle. An opaque pixel becomes
  // (c * (255 - m) + m * glow) >> 8 per channel; a transparent one gains the glow as
  // coverage, so a halo also shows over a picture's see-through parts.
  if (target.format() != QImage::Format_ARGB32_Premultiplied)
    target = target.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRect clipped = px.intersected(target.rect());
  const int gr = qRed(g), gg = qGreen(g), gb = qBlue(g);
  for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(target.scanLine(y));
    for (int x = clipped.left(); x <= clipped.right(); ++x) {
      int& m = at(x - px.left() + 1, y - px.top() + 1);
      m = m * intensity >> 8;
      if (m == 0) continue;
      const QRgb old = line[x];
      const int keep = 255 - m;
      const int a = qAlpha(old);
      const int alpha = a == 255 ? 255 : a + ((255 - a) * m + 127) / 255;
      auto blend = [&](int c, int gc) { return std::min(alpha, (c * keep + m * gc) >> 8); };
      line[x] = qRgba(blend(qRed(old), gr), blend(qGreen(old), gg), blend(qBlue(old), gb), alpha);
    }
  }

  QPainter p(&target);
  p.setClipRect(rect);
  drawFormatted(p, font, textColor, text, rect, format);
  return true;
}

}  // namespace bw::gui
