#pragma once
// TKOLable: the window-title label; with Stroke its text gets the white glow of the buttons.
#include <QLabel>

namespace bw::gui {

class TKOLable : public QLabel {
  Q_OBJECT

 public:
  explicit TKOLable(QWidget* parent = nullptr);
  explicit TKOLable(const QString& text, QWidget* parent = nullptr);

  bool Stroke() const { return stroke_; }
  void SetStroke(bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool stroke_ = false;
};

}  // namespace bw::gui
