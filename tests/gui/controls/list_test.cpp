// The owner-drawn pack and resource lists: what their rows show, what presses and moves
// answer, and what a refresh keeps. Rows are compared with reference pictures where no text
// and no artwork is drawn, since those depend on the machine's fonts and on the artists.
#include <gtest/gtest.h>

#include <QDir>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

#include "gui/controls/collection_list.h"
#include "gui/controls/resource_lists.h"
#include "park_pointer.h"

using namespace bw::gui;
using bw::TMCCListData;
using bw::TMCCollShowData;
using bw::TMCEditCollData;

namespace {

const QColor kPurpleBadge(130, 51, 204);
const QColor kAmberBar(255, 204, 1);
const QColor kTrack(230, 230, 230);

TMCCListData pack(const std::string& id, int status, const std::string& dbgTime = {}, int progress = 0) {
  TMCCListData r;
  r.imID = id;
  r.imName = "1.7.10-整合包 " + id;
  r.inTime = "2024-05-01";
  r.imStatus = status;
  r.dbgTime = dbgTime;
  r.progress = progress;
  r.stateText = "正在下载";
  r.progressText = std::to_string(progress) + "%";
  return r;
}

TMCEditCollData resource(const std::string& id, bool enabled = true) {
  TMCEditCollData r;
  r.resID = id;
  r.viewName = "资源 " + id;
  r.shortDesc = "说明";
  r.version = "1.7.10";
  r.sizeLabel = "12MB";
  r.addDate = "2024-05-01";
  r.enabled = enabled;
  return r;
}

// Whether the picture has a region outside `masked` that differs from the reference.
void expectMatchesReference(const QImage& row, const QString& name, const std::vector<QRect>& masked) {
  const QString path = QStringLiteral(BW_CONTROLS_REFERENCE_DIR "/%1.png").arg(name);
  if (std::getenv("BW_UPDATE_REFERENCE")) {
    QDir().mkpath(BW_CONTROLS_REFERENCE_DIR);
    ASSERT_TRUE(row.save(path));
    return;
  }
  const QImage reference(path);
  ASSERT_FALSE(reference.isNull()) << "missing " << path.toStdString();
  ASSERT_EQ(reference.size(), row.size());
  const QImage a = reference.convertToFormat(QImage::Format_RGB32);
  const QImage b = row.convertToFormat(QImage::Format_RGB32);
  int differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      bool skip = false;
      for (const QRect& m : masked) skip = skip || m.contains(x, y);
      if (!skip && a.pixel(x, y) != b.pixel(x, y)) ++differing;
    }
  EXPECT_EQ(differing, 0) << name.toStdString();
}

class PackListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parkPointer();
    list.setGeometry(0, 0, 830, 300);
    list.AddPackRow(pack("a", 1));
    list.AddPackRow(pack("b", 1, "2024-06-02 10:00"));
    list.AddPackRow(pack("c", 0, {}, 50));
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    mouseInto(list.viewport());
  }
  // A point of row `index`, given relative to its label rectangle.
  QPoint at(int index, int x, int y) { return list.labelRect(index).topLeft() + QPoint(x, y); }
  void press(int index, int x, int y) { QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at(index, x, y)); }
  void move(int index, int x, int y) { QTest::mouseMove(list.viewport(), at(index, x, y)); }

  TMCCollectionList list;
};

TEST_F(PackListTest, RowsShowBadgeDateAndProgress) {
  const QImage neverRun = list.renderRow(0);
  const QImage run = list.renderRow(1);
  const QImage downloading = list.renderRow(2);
  EXPECT_EQ(neverRun.height(), 79);
  // "未调试" badge: purple corners of its box; a started pack has none there.
  EXPECT_EQ(neverRun.pixelColor(201, 51), kPurpleBadge);
  EXPECT_EQ(neverRun.pixelColor(248, 68), kPurpleBadge);
  EXPECT_EQ(run.pixelColor(248, 68), QColor(Qt::white));
  // 50 percent: an amber bar of 90 pixels from x 620 on a grey track to x 800.
  for (int x = 620; x < 710; ++x) ASSERT_EQ(downloading.pixelColor(x, 36), kAmberBar) << x;
  for (int x = 710; x < 800; ++x) ASSERT_EQ(downloading.pixelColor(x, 36), kTrack) << x;
  EXPECT_EQ(downloading.pixelColor(619, 36), QColor(Qt::white));
  EXPECT_EQ(downloading.pixelColor(800, 36), QColor(Qt::white));
  // The separator from x 20 to the end.
  EXPECT_EQ(neverRun.pixelColor(19, 78), QColor(Qt::white));
  EXPECT_EQ(neverRun.pixelColor(20, 78), QColor(217, 217, 217));
}

TEST_F(PackListTest, RowsMatchTheirReferencePictures) {
  list.SetCanDelete(true);
  // Texts and the artwork are left out of the comparison.
  const std::vector<QRect> common = {QRect(20, 10, 560, 26), QRect(20, 48, 180, 24)};
  const QRect buttons(550, 16, 260, 48);
  std::vector<QRect> neverRun = common;
  neverRun.push_back(buttons);
  neverRun.push_back(QRect(203, 52, 44, 16));  // the badge's text, not its box
  expectMatchesReference(list.renderRow(0), "pack_never_run", neverRun);
  std::vector<QRect> run = common;
  run.push_back(buttons);
  run.push_back(QRect(200, 48, 200, 24));
  expectMatchesReference(list.renderRow(1), "pack_run", run);
  std::vector<QRect> downloading = common;
  downloading.push_back(QRect(550, 16, 48, 48));
  downloading.push_back(QRect(620, 48, 190, 28));
  expectMatchesReference(list.renderRow(2), "pack_downloading", downloading);
}

TEST_F(PackListTest, PressesAnswerTheirButtons) {
  QSignalSpy clicks(&list, &TMCCollectionList::OnButtonClick);
  auto lastButton = [&]() { return clicks.isEmpty() ? -9 : clicks.takeLast().at(2).toInt(); };
  struct Case {
    bool canDelete, canReName;
    int row, x;
    int button;  // -9: nothing raised
  };
  const Case cases[] = {
      {false, false, 0, 600, -9},  // first button with both modes off
      {true, false, 0, 600, 0},
      {false, true, 0, 600, 4},
      {true, true, 0, 600, 4},
      {false, false, 0, 720, 1},
      {false, false, 0, 780, 2},
      {false, false, 0, 660, 3},
      {false, false, 0, 300, -9},
      // A downloading row answers only its delete area, with delete mode off too, and also
      // in the strip where it overlaps the first button.
      {false, false, 2, 560, 0},
      {false, false, 2, 590, 0},
      {true, false, 2, 720, -9},
      {false, false, 2, 605, -9},
  };
  for (const Case& c : cases) {
    list.SetCanDelete(c.canDelete);
    list.SetCanReName(c.canReName);
    press(c.row, c.x, 40);
    EXPECT_EQ(lastButton(), c.button) << "row " << c.row << " x " << c.x << " delete " << c.canDelete << " rename "
                                      << c.canReName;
    EXPECT_TRUE(clicks.isEmpty());
  }
  press(1, 720, 40);
  ASSERT_EQ(clicks.size(), 1);
  EXPECT_EQ(clicks.at(0).at(1).toInt(), 1) << "the item index";
  // A right press is no press on a button.
  QTest::mouseClick(list.viewport(), Qt::RightButton, {}, at(1, 720, 40));
  EXPECT_EQ(clicks.size(), 1);
}

TEST_F(PackListTest, MovesSetHintAndHotButton) {
  list.SetCanDelete(true);
  move(0, 720, 40);
  EXPECT_EQ(list.PackRow(0)->hotButton, 1);
  EXPECT_EQ(list.Hint(), "调试");
  move(0, 300, 40);
  EXPECT_EQ(list.PackRow(0)->hotButton, -1);
  EXPECT_EQ(list.Hint(), "");
  move(0, 720, 40);
  EXPECT_EQ(list.Hint(), "调试");
  move(0, 780, 40);
  EXPECT_EQ(list.PackRow(0)->hotButton, 2);
  EXPECT_EQ(list.Hint(), "运行");
  move(0, 660, 40);
  EXPECT_EQ(list.Hint(), "上传");
  move(0, 600, 40);
  EXPECT_EQ(list.PackRow(0)->hotButton, 0);
  EXPECT_EQ(list.Hint(), "删除");
  // The lit button is drawn from its "_o" picture.
  const QImage lit = list.renderRow(0);
  move(0, 300, 40);
  EXPECT_NE(lit, list.renderRow(0));

  // A downloading row: its delete area lights up; where it overlaps the first button's area
  // nothing changes.
  move(2, 560, 40);
  EXPECT_EQ(list.PackRow(2)->hotButton, 0);
  move(2, 300, 40);
  EXPECT_EQ(list.PackRow(2)->hotButton, -1);
  move(2, 590, 40);
  EXPECT_EQ(list.PackRow(2)->hotButton, -1);
}

TEST_F(PackListTest, RefreshKeepsHoverSelectionAndScroll) {
  list.resize(830, 120);
  for (int i = 0; i < 6; ++i) list.AddPackRow(pack("more" + std::to_string(i), 1));
  list.setCurrentRow(1);
  list.verticalScrollBar()->setValue(40);
  move(1, 720, 40);
  ASSERT_EQ(list.PackRow(1)->hotButton, 1);

  std::vector<TMCCListData> rows;
  for (int i = 0; i < list.count(); ++i) rows.push_back(*list.PackRow(i));
  for (auto& r : rows) r.hotButton = -1;  // the presenter's copies know nothing of hovering
  rows[2].progress = 80;
  list.ShowPackRows(rows, false, false);
  EXPECT_EQ(list.PackRow(2)->progress, 80);
  EXPECT_EQ(list.PackRow(1)->hotButton, 1);
  EXPECT_EQ(list.Hint(), "调试");

  // A pack came and one went: rows are found again by pack id.
  rows.erase(rows.begin());
  rows.push_back(pack("new", 0, {}, 10));
  list.ShowPackRows(rows, true, false);
  const int b = list.IndexOfPackRow("b");
  ASSERT_EQ(b, 0);
  EXPECT_EQ(list.PackRow(b)->hotButton, 1);
  EXPECT_EQ(list.Hint(), "调试");
  EXPECT_EQ(list.currentRow(), b);
  EXPECT_TRUE(list.currentItem()->isSelected());
  EXPECT_EQ(list.verticalScrollBar()->value(), 40);
  EXPECT_TRUE(list.CanDelete());
}

TEST(PackListRows, LookupAndDelete) {
  TMCCollectionList list;
  for (const char* id : {"x", "y", "x"}) {
    TMCCListData r = pack(id, 1);
    r.hotButton = 3;
    r.unzipGame = false;
    r.progress = list.count();
    list.AddPackRow(r);
  }
  EXPECT_EQ(list.PackRow(0)->hotButton, -1);
  EXPECT_TRUE(list.PackRow(0)->unzipGame);
  EXPECT_EQ(list.IndexOfPackRow("x"), 0);
  EXPECT_EQ(list.FindPackRow("x")->progress, 2);
  EXPECT_EQ(list.IndexOfPackRow("X"), -1);
  EXPECT_EQ(list.FindPackRow("z"), nullptr);
  EXPECT_FALSE(list.DeletePackRow("z"));
  EXPECT_TRUE(list.DeletePackRow("x"));
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list.PackRow(0)->imID, "y");
}

class EditListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parkPointer();
    list.setGeometry(0, 0, 830, 600);
    for (const char* g : {"游戏", "MOD", "地图"}) list.AddGroupRow(g);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    mouseInto(list.viewport());
  }
  QPoint at(int index, int x, int y) { return list.labelRect(index).topLeft() + QPoint(x, y); }

  TMCEditCollection list;
};

TEST_F(EditListTest, ResourcesGoNewestFirstUnderTheirHeader) {
  EXPECT_FALSE(list.AddResourceRow("光影", resource("shader"))) << "no header yet";
  EXPECT_EQ(list.count(), 3);
  EXPECT_TRUE(list.AddResourceRow("MOD", resource("first")));
  EXPECT_TRUE(list.AddResourceRow("MOD", resource("second")));
  ASSERT_EQ(list.count(), 5);
  EXPECT_EQ(list.Row(1)->resID, "MOD");
  EXPECT_EQ(list.Row(1)->childCount, 2);
  EXPECT_EQ(list.Row(2)->resID, "second");
  EXPECT_EQ(list.Row(3)->resID, "first");
  EXPECT_EQ(list.Row(2)->typeName, "MOD");
  EXPECT_EQ(list.Row(2)->rowKind, 2);
  EXPECT_EQ(list.Row(4)->resID, "地图");
  EXPECT_EQ(list.IndexOfRow("first"), 3);
  EXPECT_EQ(list.FindRow("nothing"), nullptr);

  EXPECT_TRUE(list.DeleteResourceRow("second"));
  EXPECT_FALSE(list.DeleteResourceRow("second"));
  EXPECT_EQ(list.Row(1)->childCount, 1);
  EXPECT_EQ(list.count(), 4);
}

TEST_F(EditListTest, PressesAndMoves) {
  list.AddResourceRow("游戏", resource("game"));
  list.AddResourceRow("MOD", resource("on", true));
  list.AddResourceRow("MOD", resource("off", false));
  // 0 游戏, 1 game, 2 MOD, 3 off, 4 on, 5 地图
  ASSERT_EQ(list.Row(3)->resID, "off");
  EXPECT_EQ(list.Row(3)->hotButton, -1) << "a new row shows its delete picture unlit";
  QSignalSpy clicks(&list, &TMCEditCollection::OnButtonClick);
  struct Case {
    int row, x;
    int button;  // -9: nothing raised
  };
  const Case cases[] = {
      {3, 300, -1}, {3, 690, 0},
      {3, 760, 1},  {4, 690, -1},  // the delete area of an enabled row holds no button: a press on the row
      {4, 760, 1},  {0, 690, -9},
      {2, 300, -9}, {1, 760, 1},
  };
  for (const Case& c : cases) {
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at(c.row, c.x, 30));
    const int got = clicks.isEmpty() ? -9 : clicks.takeLast().at(2).toInt();
    EXPECT_EQ(got, c.button) << "row " << c.row << " x " << c.x;
    EXPECT_TRUE(clicks.isEmpty());
  }

  // Two quick clicks on a switch are two presses.
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at(4, 760, 30));
  EXPECT_EQ(clicks.count(), 2);
  clicks.clear();

  const QImage unlit = list.renderRow(3);
  QTest::mouseMove(list.viewport(), at(3, 690, 30));
  EXPECT_EQ(list.Row(3)->hotButton, 0);
  EXPECT_NE(list.renderRow(3), unlit);
  QTest::mouseMove(list.viewport(), at(3, 760, 30));
  EXPECT_EQ(list.Row(3)->hotButton, 1);
  QTest::mouseMove(list.viewport(), at(3, 300, 30));
  EXPECT_EQ(list.Row(3)->hotButton, -1);
  EXPECT_EQ(list.renderRow(3), unlit);

  // The presenter's refill keeps the hover by resource id.
  QTest::mouseMove(list.viewport(), at(3, 690, 30));
  std::vector<TMCEditCollData> rows;
  for (int i = 0; i < list.count(); ++i) rows.push_back(*list.Row(i));
  rows.erase(rows.begin() + 1);
  rows[0].childCount = 0;
  list.ShowRows(rows);
  EXPECT_EQ(list.Row(list.IndexOfRow("off"))->hotButton, 0);
}

TEST_F(EditListTest, RowsMatchTheirReferencePictures) {
  list.AddResourceRow("MOD", resource("on", true));
  list.AddResourceRow("MOD", resource("off", false));
  const std::vector<QRect> texts = {QRect(20, 8, 640, 60)};
  std::vector<QRect> withButtons = texts;
  withButtons.push_back(QRect(670, 14, 144, 48));
  expectMatchesReference(list.renderRow(0), "edit_header_game", {QRect(20, 30, 200, 40)});
  expectMatchesReference(list.renderRow(1), "edit_header_mod", {QRect(20, 30, 200, 40)});
  expectMatchesReference(list.renderRow(2), "edit_resource_disabled", withButtons);
  // The row right above a header has no separator of its own.
  expectMatchesReference(list.renderRow(3), "edit_resource_above_header", withButtons);
}

TEST(PreviewList, SmallerRowsWithoutButtons) {
  TMCCollectionShow list;
  list.resize(830, 300);
  list.AddGroupRow("游戏");
  list.AddGroupRow("MOD");
  TMCCollShowData r;
  static_cast<TMCEditCollData&>(r) = resource("m", false);
  EXPECT_TRUE(list.AddResourceRow("MOD", r));
  EXPECT_FALSE(list.AddResourceRow("地图", r));
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list.FindRow("m")->typeName, "MOD");
  EXPECT_EQ(list.renderRow(2).height(), 46);
  expectMatchesReference(list.renderRow(1), "preview_header", {QRect(20, 12, 200, 26)});
  expectMatchesReference(list.renderRow(2), "preview_resource", {QRect(20, 10, 640, 26)});
}

}  // namespace
