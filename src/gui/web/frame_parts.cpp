#include "gui/web/frame_parts.h"

#include <QGuiApplication>
#include <QScreen>

#include "gui/base/art.h"
#include "gui/controls/fonts.h"
#include "gui/controls/ko_button.h"
#include "gui/controls/ko_label.h"

namespace bw::gui {

void setWindowBackground(QWidget* widget, const QColor& colour) {
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, colour);
  widget->setPalette(p);
  widget->setAutoFillBackground(true);
}

QWidget* makeTitleBar(QWidget* window, const QRect& geometry, const QString& title, TKOButton** closeButton) {
  auto* bar = new QWidget(window);
  bar->setObjectName(QStringLiteral("pl_title"));
  bar->setGeometry(geometry);
  setWindowBackground(bar, QColor(130, 51, 204));
  auto* label = new TKOLable(title, bar);
  label->setObjectName(QStringLiteral("lb_title"));
  label->setFont(songPixelFont(12, true));
  label->setStyleSheet(QStringLiteral("color: white;"));
  label->SetStroke(true);
  // The outlined text is drawn from the label's top: the label is one line high, in the middle.
  label->setGeometry(8, 6, geometry.width() - 46, 18);
  auto* close = new TKOButton(bar);
  close->setObjectName(QStringLiteral("btn_close"));
  close->setToolTip(QStringLiteral("关闭"));
  close->setGeometry(geometry.width() - 30, 0, 30, 30);
  close->SetButtonLayout(blDownImage);
  close->SetButtonStyle(bsNoFrame);
  close->SetGroupID(2);
  close->SetOneImage(true);
  close->SetImage(artPixmap(QStringLiteral("btn_close")));
  *closeButton = close;
  return bar;
}

void centreOn(QWidget* window, QWidget* over) {
  QRect area;
  if (over && over->isVisible())
    area = over->window()->frameGeometry();
  else if (QScreen* s = QGuiApplication::primaryScreen())
    area = s->availableGeometry();
  else
    return;
  window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

}  // namespace bw::gui
