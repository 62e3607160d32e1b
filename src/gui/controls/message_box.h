#pragma once
// Tfrm_MCMessageBox: the program's own message box, a small borderless window with an icon
// for the kind of message, the text and one or two picture buttons. ShowMessageBox shows it
// modally and answers whether the user confirmed; MessageBoxPrompt puts it behind the core's
// UserPrompt seam.
#include <QDialog>
#include <QString>

#include "core/common/user_prompt.h"
#include "gui/base/qt_ui_dispatcher.h"

class QLabel;
class QWidget;

namespace bw::gui {

class TKOButton;
class TKOLable;

class Tfrm_MCMessageBox : public QDialog {
  Q_OBJECT

 public:
  // kind: 0 information, 1 warning, 2 error, 3 question; other values show both buttons and
  // no icon. `caption` is the title strip's text.
  Tfrm_MCMessageBox(QWidget* owner, int kind, const QString& text, const QString& caption = QStringLiteral("提示"));

  // 1 when the user confirmed, 0 otherwise (also for every other way of closing).
  int ResultByte() const { return result_; }
  int kind() const { return kind_; }

  TKOButton* btn_Yes() const { return yes_; }
  TKOButton* btn_Cancel() const { return cancel_; }
  TKOButton* btn_close() const { return close_; }
  QLabel* Image1() const { return icon_; }
  QLabel* lb_msg() const { return text_; }
  TKOLable* KOLable1() const { return title_; }
  QWidget* pl_top() const { return top_; }

  // The box being shown by ShowMessageBox, or nullptr.
  static Tfrm_MCMessageBox* current();
  // Boxes asked for while this one was up, and not shown.
  int droppedBoxes() const { return dropped_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void finishWith(int result);

  int kind_;
  int result_ = 0;
  int dropped_ = 0;
  QWidget* top_ = nullptr;
  TKOLable* title_ = nullptr;
  TKOButton* close_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* text_ = nullptr;
  TKOButton* yes_ = nullptr;
  TKOButton* cancel_ = nullptr;

  friend bool ShowMessageBox(const QString&, const QString&, int);
};

// The window a box without an explicit owner is shown over (null: none, the screen).
QWidget* messageBoxOwner();
// Where a top-level window is on the screen, with its frame when that is known.
QRect windowOutline(const QWidget* window);

// Shows a modal box with `text` of `kind`; true when the user confirmed (Enter, Space or
// "确定"). The second form gives the title strip its own caption. While a box is up, another
// is not shown (false, counted in the box shown).
bool ShowMessageBox(const QString& text, int kind);
bool ShowMessageBox(const QString& caption, const QString& text, int kind);

// The desktop's UserPrompt: every core message goes through the message box. Callable from
// any thread; a call from a worker waits for the box shown on the UI thread. Construct it on
// the UI thread.
class MessageBoxPrompt : public bw::UserPrompt {
 public:
  bool show(const std::string& text, PromptKind kind) override;
  bool showCaptioned(const std::string& caption, const std::string& text, PromptKind kind) override;

 private:
  QtUiDispatcher ui_;
};

}  // namespace bw::gui
