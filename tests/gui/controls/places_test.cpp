// A window's table of places: each row reaches its one widget, wherever it sits under the
// window, and a table that names no widget or an ambiguous one stops the program at once.
#include "gui/controls/places.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>

using namespace bw::gui;

TEST(PlacesDeathTest, RowsPlaceNestedWidgetsAndABadNameStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QWidget window;
  window.setObjectName("frm_test");
  auto* panel = new QWidget(&window);
  panel->setObjectName("Panel1");
  auto* inner = new QLabel(panel);
  inner->setObjectName("Label1");
  for (const char* twice : {"Label2", "Label2"}) (new QLabel(&window))->setObjectName(twice);

  constexpr Place good[] = {{"Panel1", 1, 30, 383, 144}, {"Label1", 86, 40, 276, 48}};
  placeAll(&window, good);
  EXPECT_EQ(panel->geometry(), QRect(1, 30, 383, 144));
  EXPECT_EQ(inner->geometry(), QRect(86, 40, 276, 48));

  struct Case {
    Place row;
    const char* says;
  };
  for (const Case& c : {Case{{"Label3", 0, 0, 1, 1}, "frm_test: 0 widgets named Label3"},
                        Case{{"Label2", 0, 0, 1, 1}, "frm_test: 2 widgets named Label2"},
                        Case{{"label1", 0, 0, 1, 1}, "0 widgets named label1"}}) {
    const Place table[] = {c.row};
    EXPECT_DEATH(placeAll(&window, table), c.says) << c.row.name;
  }
}
