#pragma once
// The two type faces of the program's windows. The pictures and places were laid out for
// 微软雅黑 and 宋体; where those are not installed the Noto CJK faces of the same style take
// their place, so that Chinese text never falls back to a face without the glyphs.
#include <QFont>
#include <QString>

namespace bw::gui {

// The family used for "微软雅黑" / "宋体" on this machine.
QString yaheiFamily();
QString songFamily();

// Sizes in points (as the list rows give them) or in pixels (as the forms give them).
QFont yaheiPointFont(int points, bool bold = false);
QFont yaheiPixelFont(int pixels, bool bold = false);
QFont songPixelFont(int pixels, bool bold = false);

}  // namespace bw::gui
