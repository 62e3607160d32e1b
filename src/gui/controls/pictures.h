#pragma once
// Loading pictures into the image controls (plain QLabels) of the windows.
#include <QLabel>
#include <QString>
#include <cstdint>
#include <vector>

namespace bw::gui {

// Shows the program's picture `name` in `image` and makes it visible. False when the
// program has no picture of that name (the label is left as it was).
bool ShowPngResource(QLabel* image, const QString& name);

// Shows the program's moving picture `name` (a GIF) in `image`, animated from now on, and
// makes it visible. False when there is no such picture.
bool ShowGifResource(QLabel* image, const QString& name);

// Shows the user's downloaded head picture. The format is told by the first two bytes: BMP,
// JPEG, GIF or PNG; anything else, or bytes that do not decode, leave the label as it was.
// Returns whether a picture was shown.
bool ShowHeadPicture(QLabel* image, const std::vector<std::uint8_t>& bytes);

}  // namespace bw::gui
