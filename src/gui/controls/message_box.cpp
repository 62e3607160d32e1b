#include "gui/controls/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "core/common/util.h"
#include "gui/base/art.h"
#include "gui/controls/fonts.h"
#include "gui/controls/ko_button.h"
#include "gui/controls/ko_label.h"
#include "gui/controls/pictures.h"
#include "gui/controls/places.h"

namespace bw::gui {
namespace {

Tfrm_MCMessageBox* g_current = nullptr;

const QColor kCaptionGrey(127, 127, 127);

constexpr int kWidth = 385, kHeight = 175;

// Where every piece of the box sits, relative to its parent. The title's line is the one 宋体
// takes; the constructor moves it for the face the system really has.
constexpr Place kBoxPlaces[] = {
    // the title strip
    {"pl_top", 0, 0, kWidth, 30},
    {"KOLable1", 7, 10, 113, 12},
    {"btn_close", kWidth - 30, 0, 30, 30},
    // the body
    {"Panel1", 1, 30, kWidth - 2, 144},
    {"Image1", 46, 34, 32, 32},
    {"lb_msg", 86, 40, 276, 48},
    {"btn_Yes", 202, 100, 65, 27},
    {"btn_Cancel", 288, 100, 65, 27},
};

QWidget* panel(QWidget* parent, const QString& name, QColor color) {
  auto* w = new QWidget(parent);
  w->setObjectName(name);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, color);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
  return w;
}

TKOButton* pictureButton(QWidget* parent, const QString& name, const QString& strip) {
  auto* b = new TKOButton(parent);
  b->setObjectName(name);
  b->SetButtonStyle(bsNoFrame);
  b->SetOneImage(true);
  b->SetImage(artPixmap(strip));
  return b;
}

}  // namespace

Tfrm_MCMessageBox::Tfrm_MCMessageBox(QWidget* owner, int kind, const QString& text, const QString& caption)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), kind_(kind) {
  setObjectName(QStringLiteral("frm_MCMessageBox"));
  // The title a taskbar or window switcher shows, in the player's words.
  setWindowTitle(caption);
  setFixedSize(kWidth, kHeight);
  setModal(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(204, 202, 203));
  setPalette(pal);
  setAutoFillBackground(true);

  top_ = panel(this, QStringLiteral("pl_top"), QColor(130, 51, 204));
  top_->installEventFilter(this);
  title_ = new TKOLable(caption, top_);
  title_->setObjectName(QStringLiteral("KOLable1"));
  title_->setFont(songPixelFont(12, true));
  QPalette white = title_->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  title_->setPalette(white);
  title_->SetStroke(true);

  close_ = pictureButton(this, QStringLiteral("btn_close"), QStringLiteral("btn_close"));
  close_->setToolTip(QStringLiteral("关闭"));
  close_->SetButtonLayout(blDownImage);
  close_->SetGroupID(2);

  QWidget* body = panel(this, QStringLiteral("Panel1"), Qt::white);
  icon_ = new QLabel(body);
  icon_->setObjectName(QStringLiteral("Image1"));
  text_ = new QLabel(text, body);
  text_->setObjectName(QStringLiteral("lb_msg"));
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text_->setTextFormat(Qt::PlainText);
  text_->setFont(yaheiPixelFont(13));
  QPalette textPal = text_->palette();
  textPal.setColor(QPalette::WindowText, QColor(66, 66, 66));
  text_->setPalette(textPal);

  auto captioned = [&](const QString& name, const QString& label) {
    TKOButton* b = pictureButton(body, name, QStringLiteral("new_btn_sub"));
    b->SetButtonLayout(blImage);
    b->SetCaption(label);
    b->SetShowCaption(true);
    b->SetAlignment(Qt::AlignHCenter);
    b->setFont(songPixelFont(12));
    b->SetFontColor(kCaptionGrey);
    connect(b, &TKOButton::OnMouseEnter, this, [b] { b->SetFontColor(Qt::white); });
    connect(b, &TKOButton::OnMouseExit, this, [b] { b->SetFontColor(kCaptionGrey); });
    return b;
  };
  yes_ = captioned(QStringLiteral("btn_Yes"), QStringLiteral("确定"));
  cancel_ = captioned(QStringLiteral("btn_Cancel"), QStringLiteral("取消"));

  placeAll(this, kBoxPlaces);
  // The strip was laid out for 宋体, whose 12-pixel glyphs fill a 12-pixel line. A stand-in
  // face sets its glyphs lower in a taller line; lift the label by the difference and give it
  // the line's height, so the title sits where it was meant to and is not cut off.
  const QFontMetrics titleMetrics(title_->font());
  const int lift = std::max(0, titleMetrics.ascent() - qRound(0.88 * 12));
  const QRect songLine = title_->geometry();
  title_->setGeometry(songLine.x(), songLine.y() - lift, songLine.width(),
                      std::max(songLine.height(), titleMetrics.height()));

  static const char* const icons[] = {"msg_info", "msg_waring", "msg_error"};
  if (kind >= 0 && kind <= 2) {
    ShowPngResource(icon_, QString::fromLatin1(icons[kind]));
    // A box with one button puts it where the second would have been.
    yes_->setGeometry(cancel_->geometry());
    cancel_->hide();
  } else if (kind == 3) {
    ShowPngResource(icon_, QStringLiteral("msg_question"));
  }

  connect(yes_, &TKOButton::OnClick, this, [this] { finishWith(1); });
  connect(cancel_, &TKOButton::OnClick, this, [this] { finishWith(0); });
  connect(close_, &TKOButton::OnClick, this, [this] { finishWith(0); });
}

Tfrm_MCMessageBox* Tfrm_MCMessageBox::current() { return g_current; }

void Tfrm_MCMessageBox::finishWith(int result) {
  result_ = result;
  done(result);
}

void Tfrm_MCMessageBox::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: finishWith(1); return;
    case Qt::Key_Escape: finishWith(0); return;
    default: QDialog::keyPressEvent(event);
  }
}

bool Tfrm_MCMessageBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == top_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    // The title strip moves the window, as a title bar would; the window system does the move.
    if (QWindow* w = windowHandle()) w->startSystemMove();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void Tfrm_MCMessageBox::showEvent(QShowEvent* event) {
  // Centred on the window it speaks for, else on the screen.
  QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
  const QRect area = over && over->isVisible() ? windowOutline(over) : screen()->availableGeometry();
  move(area.center() - rect().center());
  QDialog::showEvent(event);
}

QRect windowOutline(const QWidget* window) {
  // Right after a window manager maps a window, Qt does not know its frame yet and answers
  // a frame of one pixel.
  const QRect frame = window->frameGeometry();
  return frame.contains(window->geometry()) ? frame : window->geometry();
}

QWidget* messageBoxOwner() {
  // The window the player is dealing with: a modal window first (the box answers what it
  // did), else the active window. Without a window manager nothing may be active: then the
  // program's first ordinary visible window. Dialogs, pop-ups and the tray icon's own
  // widget, which bypasses the window manager, are never owners.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal->window();
  if (QWidget* active = QApplication::activeWindow()) return active->window();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowType() == Qt::Window && !(w->windowFlags() & Qt::BypassWindowManagerHint) &&
        !w->isMinimized())
      return w;
  return nullptr;
}

bool ShowMessageBox(const QString& caption, const QString& text, int kind) {
  // One box at a time. Each box runs an event loop of its own; boxes asked for while one is
  // up (a page sending link after link, each refused with a box) would nest loop in loop
  // until the stack gives out. They are counted into the box shown and go to the trace; a
  // question that cannot be asked is not confirmed.
  if (g_current) {
    ++g_current->dropped_;
    bw::trace("message box not shown, another is open: " + text.left(200).toStdString());
    return false;
  }
  // Owned by the window it speaks for, so that window managers keep it over that window and
  // out of the taskbar. Held by a guard: closing the owner meanwhile takes the box with it.
  QPointer<Tfrm_MCMessageBox> box = new Tfrm_MCMessageBox(messageBoxOwner(), kind, text, caption);
  Tfrm_MCMessageBox* previous = g_current;
  g_current = box;
  box->exec();
  g_current = previous;
  if (!box) return false;
  const bool confirmed = box->ResultByte() == 1;
  delete box;
  return confirmed;
}

bool ShowMessageBox(const QString& text, int kind) { return ShowMessageBox(QStringLiteral("提示"), text, kind); }

bool MessageBoxPrompt::show(const std::string& text, PromptKind kind) {
  return showCaptioned(std::string(), text, kind);
}

bool MessageBoxPrompt::showCaptioned(const std::string& caption, const std::string& text, PromptKind kind) {
  // The seam's promise: a question answers yes or no; any other message is "seen" however
  // the box was closed.
  auto run = [&] {
    const QString c = caption.empty() ? QStringLiteral("提示") : QString::fromStdString(caption);
    const bool confirmed = ShowMessageBox(c, QString::fromStdString(text), static_cast<int>(kind));
    return kind == PromptKind::Question ? confirmed : true;
  };
  // A worker's question waits for the box on the UI thread (on the UI thread it runs at once).
  bool answer = false;
  ui_.deliver([&] { answer = run(); });
  return answer;
}

}  // namespace bw::gui
