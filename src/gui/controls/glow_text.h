#pragma once
// The glow routine shared by the image button and the outlined label: the text is drawn with
// a soft halo of the glow colour around it, computed from a blurred mask of the text's
// pixels. The halo shows only where the text colour differs from the glow colour.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

namespace bw::gui {

// Formats understood by DrawGlowText, with the values the windows pass.
inline constexpr int DT_END_ELLIPSIS = 0x8000;
inline constexpr int DT_MODIFYSTRING = 0x10000;
inline constexpr int kGlowFormat = DT_END_ELLIPSIS | DT_MODIFYSTRING;
inline constexpr int kGlowPasses = 3;
inline constexpr int kGlowIntensity = 160;

// Draws `text` in `textColor` into `target` at `rect` (top-left, one line, cut with an
// ellipsis when too wide). With `passes` >= 1 the text gets a halo of `glow`: the mask of
// text pixels is spread `passes` times and blended over the pixels under the rectangle with
// strength mask * intensity / 256. Returns false and draws nothing when the rectangle is
// empty. `target` must be ARGB32_Premultiplied; transparent pixels take the halo as coverage.
bool DrawGlowText(QImage& target, const QFont& font, const QColor& textColor, const QString& text, const QRect& rect,
                  int format, const QColor& glow, int passes, int intensity);

}  // namespace bw::gui
