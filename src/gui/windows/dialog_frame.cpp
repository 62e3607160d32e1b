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

BorderlessDialog::BorderlessDialog(QWidget* parent, const char* formName, const QString& title, QSize clientSize)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName(formName);
  setWindowTitle(title);
  setFixedSize(clientSize);
  setFont(programFont(12));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  // Placed by the dialog's table (see framedPlaces), once its own pieces exist.
  strip_ = new QWidget(this);
  strip_->setObjectName("pl_top");
  strip_->setAutoFillBackground(true);
  QPalette sp = strip_->palette();
  sp.setColor(QPalette::Window, QColor(0x82, 0x33, 0xCC));
  strip_->setPalette(sp);
  strip_->installEventFilter(this);
  title_ = makeTitle(strip_, "KOLable1", title);
  title_->installEventFilter(this);
  close_ = makeButton(strip_, "btn_close", QStringLiteral("关闭"), "btn_close", {});
  connect(close_, &TKOButton::OnClick, this, &QDialog::reject);
  centreOn(parent);
}

void BorderlessDialog::place(std::span<const Place> table) {
  placeAll(this, table);
  fitTitleLine(title_);
  placed_ = true;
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
  // A dialog that skipped its table would show its strip at 0,0 at a default size.
  if (!placed_) qFatal("%s shown before its pieces were placed", qPrintable(objectName()));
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
