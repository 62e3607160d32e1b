/*
 * Applies a window's place table, matching each entry to exactly one widget by object name.
 */
#include "gui/controls/places.h"

#include <QWidget>

namespace bw::gui {

void placeAll(QWidget* root, std::span<const Place> table) {
  for (const Place& p : table) {
    // The search reaches grandchildren too, so a name must be unique in the whole tree under root.
    const auto found = root->findChildren<QWidget*>(QString::fromLatin1(p.name));
    if (found.size() != 1)
      qFatal("%s: %lld widgets named %s", qPrintable(root->objectName()), static_cast<long long>(found.size()), p.name);
    found.front()->setGeometry(p.x, p.y, p.w, p.h);
  }
}

}  // namespace bw::gui
