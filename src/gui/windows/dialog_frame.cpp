#include "gui/windows/dialog_frame.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include "gui/controls/ko_button.h"
#include "gui/controls/message_box.h"
#include "gui/windows/widgets.h"

namespace bw::gui {

BorderlessDialog::BorderlessDialog(QWidget* parent, const char* formName, const QString& title, QSize clientSize,
                                   const char* stripName, const char* titleName)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(formName);
  setWindowTitle(title);
  setFixedSize(clientSize);
  setFont(programFont(12));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  strip_ = new QWidget(this);
  strip_->setObjectName(stripName);
  strip_->setGeometry(0, 0, clientSize.width(), 30);
  strip_->setAutoFillBackground(true);
  QPalette sp = strip_->palette();
  sp.setColor(QPalette::Window, QColor(0x82, 0x33, 0xCC));
  strip_->setPalette(sp);
  strip_->installEventFilter(this);
  title_ = makeTitle(strip_, titleName, QRect(10, 0, clientSize.width() - 50, 30), title);
  title_->installEventFilter(this);
  close_ =
      makeButton(strip_, "btn_close", QStringLiteral("关闭"), "btn_close", QRect(clientSize.width() - 30, 0, 30, 30));
  connect(close_, &TKOButton::OnClick, this, &QDialog::reject);
  centreOn(parent);
}

void BorderlessDialog::centreOn(QWidget* owner) {
  owner_ = owner;
  QRect area;
  if (owner && owner->isVisible())
    area = windowOutline(owner->window());
  else if (QScreen* s = QGuiApplication::primaryScreen())
    area = s->availableGeometry();
  if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
}

void BorderlessDialog::showEvent(QShowEvent* event) {
  // The owner may have moved since the dialog was made; place it where it opens, before the
  // window manager sees it.
  centreOn(owner_);
  QDialog::showEvent(event);
}

bool BorderlessDialog::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == strip_ || watched == title_) && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // A press on the title strip hands the move to the window manager while the button is held.
    if (QWindow* w = windowHandle()) w->startSystemMove();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace bw::gui
