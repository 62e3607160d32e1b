#pragma once
// A small GIF encoder for our own moving pictures. Qt reads GIF but cannot write it, and the
// build must not depend on an image tool being installed on the machine.
#include <QByteArray>
#include <QImage>
#include <vector>

namespace bw::gui {

// Encodes equally sized frames as one looping GIF, `delayCs` hundredths of a second each.
// Pixels at least half transparent become transparent; the rest are laid on a white matte
// (the moving pictures sit on white panels) and share one palette of at most 255 colours.
QByteArray encodeGif(const std::vector<QImage>& frames, int delayCs);

}  // namespace bw::gui
