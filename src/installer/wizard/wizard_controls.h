#pragma once
// What the wizard takes from the program's own controls and artwork: the image button with a
// centred caption, the captioned message box, the named pictures and the window font.
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <functional>

#include "core/common/user_prompt.h"

class QWidget;
class QObject;

namespace bw::installer {

// An image button named `name` at `geometry`. With a `picture` (a strip of four looks) the
// button takes the size of one frame at the geometry's top-left; without one it shows only
// its caption.
QWidget* makeImageButton(QWidget* parent, const char* name, const QString& caption, const QString& picture,
                         const QRect& geometry, const QFont& font);

// Runs `fn` when `button` is clicked (as long as `context` lives).
void onClicked(QWidget* button, QObject* context, const std::function<void()>& fn);

// The program's message box with a caption; returns once the user has closed it.
void showMessageBox(QWidget* parent, const QString& text, const QString& caption, PromptKind kind);

// A named picture of the artwork.
QPixmap wizardPicture(const QString& name);

// "微软雅黑" where it is installed, else the CJK sans-serif face that is.
QFont wizardFont(int pixelSize, bool bold = false);

}  // namespace bw::installer
