#pragma once
// The program's named pictures. Each is our own SVG drawing under resources/art, rendered by
// the build at 1x (":/art/<name>.png") and 2x (":/art/<name>@2x.png"); moving pictures are
// ":/art/<name>.gif". Strips of button looks are four frames side by side.
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace bw::gui {

// The picture named `name`, with the 2x twin on a high-density screen (device pixel ratio
// set, so it paints at the 1x size). A null pixmap when there is no such picture.
QPixmap artPixmap(const QString& name);

// The resource path of `name`: the moving picture when there is one, otherwise the 1x PNG.
// Empty when there is no such picture.
QString artPath(const QString& name);

// The application icon at 48, 128 and 256 pixels, for windows and the tray.
QIcon appIcon();

// Makes sure the pictures compiled into this static library are registered. artPixmap and
// artPath call it; code that opens ":/art/..." paths on its own calls it once first.
void ensureArt();

}  // namespace bw::gui
