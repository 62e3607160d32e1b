/*
 * Builds the shared pieces of the borderless windows: fonts that fall back through CJK families, a
 * palette-filled background, a flat purple text button, a title bar with its close button, and
 * centring on an owner or the screen. makeTitleBar combines setWindowBackground, titleFont and
 * artworkPixmap, and makeTextButton uses uiFont.
 */
#include "gui/web/frame_parts.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QToolButton>

namespace bw::gui {

void setWindowBackground(QWidget* widget, const QColor& colour) {
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, colour);
  widget->setPalette(p);
  // Without auto-fill a child widget paints no background, so the Window colour set above would
  // not show.
  widget->setAutoFillBackground(true);
}

QFont uiFont(int pixels) {
  QFont f;
  // The families are tried in order, so a later one is used only when the earlier ones are not
  // installed.
  f.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
  f.setPixelSize(pixels);
  return f;
}

QFont titleFont(int pixels) {
  QFont f;
  f.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Serif CJK SC")});
  f.setPixelSize(pixels);
  f.setBold(true);
  return f;
}

QPixmap artworkPixmap(const QString& name) {
  const QString path = QStringLiteral(":/art/%1.png").arg(name);
  // A missing resource gives a null pixmap, which makeTitleBar tests to fall back to a text glyph.
  return QFile::exists(path) ? QPixmap(path) : QPixmap();
}

QAbstractButton* makeTextButton(QWidget* parent, const QString& objectName, const QString& text) {
  auto* b = new QToolButton(parent);
  b->setObjectName(objectName);
  b->setText(text);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(uiFont(18));
  b->setStyleSheet(
      QStringLiteral("QToolButton { color: white; background: rgb(130,51,204); border: 0; }"
                     "QToolButton:hover { background: rgb(154,79,224); }"));
  return b;
}

QWidget* makeTitleBar(QWidget* window, const QRect& geometry, const QString& title, QAbstractButton** closeButton) {
  auto* bar = new QWidget(window);
  bar->setObjectName(QStringLiteral("pl_title"));
  bar->setGeometry(geometry);
  setWindowBackground(bar, QColor(130, 51, 204));
  auto* label = new QLabel(title, bar);
  label->setObjectName(QStringLiteral("lb_title"));
  label->setFont(titleFont(12));
  label->setStyleSheet(QStringLiteral("color: white;"));
  // The label leaves 46 px at the right for the 30 px close button and a margin: a 599 px bar gets
  // a label 553 px wide starting at x 8.
  label->setGeometry(8, 0, geometry.width() - 46, 30);
  auto* close = new QToolButton(bar);
  close->setObjectName(QStringLiteral("btn_close"));
  close->setToolTip(QStringLiteral("关闭"));
  close->setGeometry(geometry.width() - 30, 0, 30, 30);
  close->setAutoRaise(true);
  close->setCursor(Qt::PointingHandCursor);
  QPixmap art = artworkPixmap(QStringLiteral("btn_close"));
  if (!art.isNull()) {
    // Only the top-left 30×30 of the artwork becomes the icon.
    close->setIcon(QIcon(art.copy(0, 0, 30, 30)));
    close->setIconSize(QSize(30, 30));
  } else {
    close->setText(QStringLiteral("✕"));
    close->setStyleSheet(
        QStringLiteral("QToolButton { color: white; border: 0; font-size: 16px; }"
                       "QToolButton:hover { background: rgb(154,79,224); }"));
  }
  *closeButton = close;
  return bar;
}

void centreOn(QWidget* window, QWidget* over) {
  QRect area;
  // The owner's top-level frame counts only while it is visible; otherwise the primary screen's
  // available area, and with neither the window keeps its position.
  if (over && over->isVisible())
    area = over->window()->frameGeometry();
  else if (QScreen* s = QGuiApplication::primaryScreen())
    area = s->availableGeometry();
  else
    return;
  // With an area centred at (960, 540) and a 599×444 window, the window moves to (661, 318).
  window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

}  // namespace bw::gui
