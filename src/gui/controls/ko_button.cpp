/*
 * A picture button whose look follows state_, with four frames taken either from one picture strip
 * or from four separate pictures. paintInto composes the frame, an optional bevel, the caption
 * (plain or glowing) and a number badge into an image. paintEvent and renderImage both paint
 * through it. Mouse handlers move state_ between pressed and hot and emit the signals; buttons
 * that share a parent and a non-zero groupId_ release one another when one goes down.
 */
#include "gui/controls/ko_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <algorithm>
#include <stdexcept>

#include "gui/base/art.h"
#include "gui/controls/glow_text.h"

namespace bw::gui {

TKOButton::TKOButton(QWidget* parent) : QWidget(parent) {
  badge_ = artPixmap(QStringLiteral("KO_Btn_Number"));
  // Construction fails outright without the badge picture, so paintInto can always draw it.
  if (badge_.isNull()) throw std::runtime_error("the picture KO_Btn_Number is missing from the program");
  resize(75, 25);
  // With hover and mouse tracking off, mouseMoveEvent and OnMouseMove fire only while a mouse
  // button is held.
  setAttribute(Qt::WA_Hover, false);
  setMouseTracking(false);
}

TKOButton::~TKOButton() = default;

void TKOButton::SetButtonLayout(TQ5ButtonLayout layout) {
  layout_ = layout;
  // These setters paint at once with repaint(), while the caption setters below only schedule a
  // paint with update().
  repaint();
}

void TKOButton::SetButtonStyle(TQ5ButtonStyle style) {
  style_ = style;
  repaint();
}

void TKOButton::SetImage(const QPixmap& strip) {
  image_ = strip;
  repaint();
}
void TKOButton::SetImageNormal(const QPixmap& p) {
  imageNormal_ = p;
  repaint();
}
void TKOButton::SetImageDown(const QPixmap& p) {
  imageDown_ = p;
  repaint();
}
void TKOButton::SetImageOver(const QPixmap& p) {
  imageOver_ = p;
  repaint();
}
void TKOButton::SetImageDisabled(const QPixmap& p) {
  imageDisabled_ = p;
  repaint();
}

void TKOButton::SetShowCaption(bool on) {
  showCaption_ = on;
  update();
}
void TKOButton::SetCaption(const QString& text) {
  caption_ = text;
  update();
}
void TKOButton::SetAlignment(Qt::Alignment a) {
  // Vertical bits are dropped: the caption is always centred vertically or placed at the top.
  alignment_ = a & Qt::AlignHorizontal_Mask;
  update();
}
void TKOButton::SetTextShadow(bool on) {
  textShadow_ = on;
  update();
}
void TKOButton::SetFontColor(const QColor& c) {
  fontColor_ = c;
  update();
}
void TKOButton::SetNumber(int n) {
  // An unchanged number returns early, which saves a paint when the owner sets the same count
  // again.
  if (n == number_) return;
  number_ = n;
  update();
}
void TKOButton::SetShowNumber(bool on) {
  showNumber_ = on;
  update();
}

void TKOButton::setState(State s) {
  state_ = s;
  repaint();
}

void TKOButton::releaseGroup() {
  // Walks the parent's direct children only, so grouping is limited to sibling buttons.
  QWidget* parent = parentWidget();
  if (!parent) return;
  for (QObject* child : parent->children()) {
    auto* other = qobject_cast<TKOButton*>(child);
    if (other && other != this && other->groupId_ == groupId_) other->SetDown(false);
  }
}

void TKOButton::SetDown(bool value) {
  // Disabled buttons ignore it, and an unchanged value returns before the group is touched.
  if (!isEnabled() || value == down_) return;
  if (groupId_ != 0) releaseGroup();
  down_ = value;
  setState(value ? Pressed : Normal);
}

void TKOButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    // Enabling always returns to Normal; any held or hot look is lost until the next mouse event.
    state_ = isEnabled() ? Normal : Disabled;
    repaint();
  }
  QWidget::changeEvent(event);
}

void TKOButton::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (!isEnabled() || heldDown()) return;
  emit OnMouseEnter(this);
  setState(Hot);
}

void TKOButton::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (!isEnabled() || heldDown()) return;
  emit OnMouseExit(this);
  setState(Normal);
}

bool TKOButton::press(QMouseEvent* event) {
  // leftPressed_ is recorded even when the look does not change, so a later release over the
  // button can still click.
  if (event->button() == Qt::LeftButton) leftPressed_ = true;
  if (heldDown() || event->button() != Qt::LeftButton) return false;
  state_ = Pressed;
  // The group is released on every press, group 0 included.
  releaseGroup();
  repaint();
  return true;
}

void TKOButton::mousePressEvent(QMouseEvent* event) {
  if (press(event)) emit OnMouseDown(event->button(), event->position().toPoint());
}

void TKOButton::mouseDoubleClickEvent(QMouseEvent* event) {
  if (press(event)) {
    emit OnMouseDown(event->button(), event->position().toPoint());
    emit OnDblClick();
  }
}

// Reports positions in widget coordinates and changes no state.
void TKOButton::mouseMoveEvent(QMouseEvent* event) { emit OnMouseMove(event->position().toPoint()); }

void TKOButton::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // The click comes before the release, and only for a left press released over the button.
  if (event->button() == Qt::LeftButton && leftPressed_ && rect().contains(pos)) {
    leftPressed_ = false;
    // A click may close the window that holds the button; then there is nothing left to do.
    const QPointer<TKOButton> alive(this);
    // With blDownImage a click needs the state to still be Pressed; other layouts show Hot first
    // and then click.
    if (layout_ == blDownImage) {
      if (state_ == Pressed) {
        repaint();
        emit OnClick();
      }
    } else {
      setState(Hot);
      emit OnClick();
    }
    // Stops before touching any member if OnClick destroyed the button.
    if (!alive) return;
  }
  if (event->button() == Qt::LeftButton) leftPressed_ = false;
  // Restores Hot after an ordinary press, because the pointer is taken to be over the button.
  if (!heldDown() && state_ == Pressed) setState(Hot);
  emit OnMouseUp(event->button(), pos);
}

void TKOButton::paintInto(QImage& img) const {
  QPainter p(&img);
  const int w = width(), h = height();
  const int stateIndex = static_cast<int>(state_);
  if (oneImage_) {
    if (!image_.isNull()) {
      // Frames are measured in the picture's own pixels so that a 2x picture gives the same
      // frame borders as its 1x twin.
      const qreal dpr = image_.devicePixelRatio();
      const int imgW = qRound(image_.width() / dpr), imgH = qRound(image_.height() / dpr);
      // The strip holds four frames side by side and the state's value picks one. Example: a
      // 300-pixel strip on a 75-pixel button in the third state (value 2) gives frame 75, srcX 150
      // and cw = min(75, 150) = 75.
      const int frame = imgW / 4;
      const int srcX = stateIndex * frame;
      const int cw = std::min(w, imgW - srcX), ch = std::min(h, imgH);
      if (cw > 0 && ch > 0) p.drawPixmap(QRectF(0, 0, cw, ch), image_, QRectF(srcX * dpr, 0, cw * dpr, ch * dpr));
    }
  } else {
    // In the separate-picture mode the order of this array plays the same part as the frame order.
    const QPixmap* looks[4] = {&imageNormal_, &imageDown_, &imageOver_, &imageDisabled_};
    if (!looks[stateIndex]->isNull()) p.drawPixmap(0, 0, *looks[stateIndex]);
  }

  // A one-pixel bevel: highlight on the top and left edges, shadow on the bottom and right.
  if (style_ == bsDefault) {
    const QPalette& pal = palette();
    p.setPen(pal.color(QPalette::Highlight));
    p.drawLine(0, 0, w - 1, 0);
    p.drawLine(0, 0, 0, h - 1);
    p.setPen(pal.color(QPalette::Shadow));
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(w - 1, 0, w - 1, h - 1);
  }

  const bool badge = number_ > 0 && showNumber_;
  if (showCaption_) {
    const QFontMetrics fm(font());
    const int tw = fm.horizontalAdvance(caption_);
    const int th = fm.height();
    if (!textShadow_) {
      QPoint at(1, (h - th) / 2);
      if (alignment_ & Qt::AlignRight) at.setX(w - tw - 1);
      // A centred caption moves 10 pixels left when the badge is shown, to make room for it.
      if (alignment_ & Qt::AlignHCenter) at.setX((w - tw) / 2 - (badge ? 10 : 0));
      p.setFont(font());
      p.setPen(fontColor_);
      p.drawText(QRect(at, QSize(tw + 1, th)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption_);
    } else {
      QRect r(0, 0, w, h);
      if (alignment_ & Qt::AlignRight) r.setLeft(w - tw - 1);
      if (alignment_ & Qt::AlignHCenter) {
        r.setLeft((w - tw) / 2 - (badge ? 10 : 0));
        r.setTop((h - th) / 2);
      }
      // The painter is closed first because DrawGlowText may replace img by a converted copy and
      // writes its pixels directly; it is reopened afterwards for the badge.
      p.end();
      DrawGlowText(img, font(), fontColor_, caption_, r, kGlowFormat, Qt::white, kGlowPasses, kGlowIntensity);
      p.begin(&img);
    }
  }

  if (badge) {
    const int bw = qRound(badge_.width() / badge_.devicePixelRatio());
    // Example: a 75-pixel button with a 20-pixel badge gives x 45, and the number is centred
    // within x 45 to 62 and y 1 to 18.
    const int x = w - bw - 10;
    p.drawPixmap(x, 1, badge_);
    QFont f = font();
    f.setPointSize(9);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(QPoint(x, 1), QPoint(w - bw + 8 - 1, 19 - 1)), Qt::AlignHCenter | Qt::AlignVCenter,
               QString::number(number_));
  }
}

QImage TKOButton::renderImage() const {
  // Painted at a pixel ratio of 1, whatever the screen's ratio is.
  QImage img(size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  paintInto(img);
  return img;
}

void TKOButton::paintEvent(QPaintEvent*) {
  if (!isVisible()) return;
  const qreal dpr = devicePixelRatioF();
  // The buffer has the screen's pixel ratio, so pictures and glow keep their full resolution
  // there.
  QImage img(size() * dpr, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::transparent);
  paintInto(img);
  QPainter p(this);
  p.drawImage(0, 0, img);
}

}  // namespace bw::gui
