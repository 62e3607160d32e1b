#pragma once
// The look every small window of the program shares: no system frame, a 30-pixel title strip
// in the program's purple with a glowing title and a close button, and a strip that drags
// the window.
#include <QDialog>
#include <QPointer>

class QLabel;

namespace bw::gui {

class TKOButton;

class BorderlessDialog : public QDialog {
  Q_OBJECT

 public:
  // `titleName`/`stripName`: the objectNames the window's own controls carry.
  BorderlessDialog(QWidget* parent, const char* formName, const QString& title, QSize clientSize,
                   const char* stripName = "pl_top", const char* titleName = "KOLable1");

  // Centred over `owner` (or the screen when there is none), now and each time it is shown.
  void centreOn(QWidget* owner);
  TKOButton* closeButton() const { return close_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  QWidget* strip() const { return strip_; }

 private:
  QWidget* strip_ = nullptr;
  QLabel* title_ = nullptr;
  TKOButton* close_ = nullptr;
  QPointer<QWidget> owner_;
};

}  // namespace bw::gui
