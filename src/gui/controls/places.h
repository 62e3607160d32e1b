#pragma once
// Where a window's pieces sit: one table per window, by name, applied once the pieces exist.
// Reading a window's layout means reading its table, not its construction code.
#include <span>

class QWidget;

namespace bw::gui {

// Where a named piece of a window sits, relative to its parent.
struct Place {
  const char* name;
  int x, y, w, h;
};

// Gives every piece named in `table` its place. A name that matches no widget under `root`,
// or more than one, stops the program: a misspelt table must fail the first window test,
// not leave a control at 0,0.
void placeAll(QWidget* root, std::span<const Place> table);

}  // namespace bw::gui
