#pragma once
// How the windows make and address their pieces: picture buttons, pictures, panels with a
// caption, and the two list views. One place, so every window draws them alike and the
// presenter's "set the text of X" works on whatever kind of widget X is.
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/common/records.h"
#include "gui/controls/places.h"

class QWidget;

namespace bw::gui {

class TKOButton;

// "微软雅黑" when installed, else the CJK sans face the system has; size in pixels.
QFont programFont(int pixels);

// A picture button (`art`: a strip of four looks, or null for none); `caption` drawn over it
// when not empty, `hint` as its tooltip.
TKOButton* makeButton(QWidget* parent, const char* name, const QString& hint, const char* art, const QRect& geometry,
                      const QString& caption = {});
// A navigation button of group 99: it stays pressed until another of the group is pressed.
TKOButton* makeNavButton(QWidget* parent, const char* name, const QString& hint, const char* art, int tag,
                         const QRect& geometry);
// A picture; `art` may be empty.
QLabel* makeImage(QWidget* parent, const char* name, const QRect& geometry, const char* art);
// A panel that shows a caption and holds other widgets.
QLabel* makePanel(QWidget* parent, const char* name, const QRect& geometry, const QString& caption,
                  Qt::Alignment align);
// The window's title label with the white glow (a TKOLable), for the window's table to place
// over its whole strip; `fitTitleLine` then gives it its line.
QLabel* makeTitle(QWidget* parent, const char* name, const QString& text);
// Narrows a placed title to one line in the middle of where it was placed. Computed, not
// tabled: the glowing text is drawn from the label's top, and the line's height depends on
// the face the system has.
void fitTitleLine(QLabel* title);

// The text of a label, picture button or panel; false when `w` shows no text.
bool setWidgetText(QWidget* w, const QString& text);
// An artwork picture (PNG, or a moving GIF) into a picture control.
void showArt(QLabel* label, const QString& name);
// The user's head picture as fetched (PNG, JPEG, GIF or BMP).
void showHeadPicture(QLabel* label, const std::vector<std::uint8_t>& bytes);

// The pack list of page 0 and the edit list of page 2. `onButton(row, button)` as the
// lists report their painted buttons.
QWidget* makePackList(QWidget* parent, const char* name, const QRect& geometry);
void connectPackList(QWidget* list, std::function<void(int, int)> onButton);
void setPackListRows(QWidget* list, const std::vector<TMCCListData>& rows, bool deleteMode, bool renameMode);
void selectPackListRow(QWidget* list, int index);
QWidget* makeEditList(QWidget* parent, const char* name, const QRect& geometry);
void connectEditList(QWidget* list, std::function<void(int, int)> onButton);
void setEditListRows(QWidget* list, const std::vector<TMCEditCollData>& rows);
// The import list window's read-only list.
QWidget* makeShowList(QWidget* parent, const char* name, const QRect& geometry);
void setShowListRows(QWidget* list, const std::vector<TMCCollShowData>& rows);

}  // namespace bw::gui
