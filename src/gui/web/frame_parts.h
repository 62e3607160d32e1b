#pragma once
// Pieces of the borderless frames the web windows and the login window share.
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

namespace bw::gui {

class TKOButton;

// The purple title bar across `geometry` of `window`, its white outlined title at the left
// and the close button ("关闭") at its right edge, returned in *closeButton.
QWidget* makeTitleBar(QWidget* window, const QRect& geometry, const QString& title, TKOButton** closeButton);
void setWindowBackground(QWidget* widget, const QColor& colour);
// Places a window in the middle of `over` (its owner), or of the screen without one.
void centreOn(QWidget* window, QWidget* over);

}  // namespace bw::gui
