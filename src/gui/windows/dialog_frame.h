#pragma once
// The look every small window of the program shares: no system frame, a 30-pixel title strip
// in the program's purple with a glowing title and a close button, and a strip that drags
// the window.
#include <QDialog>
#include <QPointer>
#include <array>
#include <cstddef>
#include <span>

#include "gui/controls/places.h"

class QLabel;

namespace bw::gui {

class TKOButton;

// A dialog's table: the frame's strip, title and close button across `width`, then the
// window's own pieces.
template <std::size_t N>
constexpr std::array<Place, N + 3> framedPlaces(int width, const Place (&own)[N]) {
  std::array<Place, N + 3> all{};
  all[0] = {"pl_top", 0, 0, width, 30};
  all[1] = {"KOLable1", 10, 0, width - 50, 30};
  all[2] = {"btn_close", width - 30, 0, 30, 30};
  for (std::size_t i = 0; i < N; ++i) all[i + 3] = own[i];
  return all;
}

class BorderlessDialog : public QDialog {
  Q_OBJECT

 public:
  BorderlessDialog(QWidget* parent, const char* formName, const QString& title, QSize clientSize);

  // Centred over `owner` (or the screen when there is none), now and each time it is shown.
  void centreOn(QWidget* owner);
  TKOButton* closeButton() const { return close_; }

 protected:
  // Every dialog ends its construction here, with its table from `framedPlaces`.
  void place(std::span<const Place> table);
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  QWidget* strip() const { return strip_; }

 private:
  QWidget* strip_ = nullptr;
  QLabel* title_ = nullptr;
  TKOButton* close_ = nullptr;
  QPointer<QWidget> owner_;
  bool placed_ = false;
};

}  // namespace bw::gui
