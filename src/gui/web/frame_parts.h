#pragma once
// Pieces of the borderless frames the web windows and the login window share.
#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

namespace bw::gui {

// The purple title bar across `geometry` of `window`, its white bold title at the left and
// the close button ("关闭") at its right edge, returned in *closeButton.
QWidget* makeTitleBar(QWidget* window, const QRect& geometry, const QString& title, QAbstractButton** closeButton);
// A flat button with a text.
QAbstractButton* makeTextButton(QWidget* parent, const QString& objectName, const QString& text);
void setWindowBackground(QWidget* widget, const QColor& colour);
// 微软雅黑 where it is installed, the CJK sans otherwise; `pixels` high.
QFont uiFont(int pixels);
// 宋体 where it is installed, the CJK serif otherwise.
QFont titleFont(int pixels);
// Places a window in the middle of `over` (its owner), or of the screen without one.
void centreOn(QWidget* window, QWidget* over);
QPixmap artworkPixmap(const QString& name);

}  // namespace bw::gui
