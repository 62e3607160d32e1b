// Draws every control in each of its looks into PNG sheets for docs/controls.md:
//   xvfb-run -a controls_gallery docs/img/controls
// Real widgets, real mouse events; what the sheets show is what the windows show.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <functional>

#include "gui/base/art.h"
#include "gui/controls/collection_list.h"
#include "gui/controls/fonts.h"
#include "gui/controls/ko_button.h"
#include "gui/controls/ko_label.h"
#include "gui/controls/message_box.h"
#include "gui/controls/resource_lists.h"

using namespace bw::gui;
using bw::TMCCListData;
using bw::TMCCollShowData;
using bw::TMCEditCollData;

namespace {

// One captioned picture on a sheet: `sheet` draws `image` at the top of its column and `caption`
// in the strip below it.
struct Shot {
  QString caption;
  QImage image;
};

// Pictures side by side on a light ground, each with its caption underneath.
QImage sheet(const std::vector<Shot>& shots, QColor ground = QColor(240, 240, 240)) {
  // Each column is the image's width but at least 70 pixels, plus 12 of padding, and the height is
  // the tallest image. For example, shots 40 and 100 wide give w = 12 + (70 + 12) + (100 + 12) =
  // 206.
  const int pad = 12, captionH = 22;
  int w = pad, h = 0;
  for (const Shot& s : shots) {
    w += std::max(s.image.width(), 70) + pad;
    h = std::max(h, s.image.height());
  }
  // The caption strip and the top and bottom padding are added under the tallest image, so every
  // caption sits on the same line whatever the heights of the images.
  QImage out(w, h + captionH + 2 * pad, QImage::Format_RGB32);
  out.fill(ground);
  QPainter p(&out);
  p.setFont(yaheiPixelFont(12));
  int x = pad;
  for (const Shot& s : shots) {
    p.drawImage(x, pad, s.image);
    p.setPen(QColor(64, 64, 64));
    // The caption box starts 4 pixels below the tallest image, not below its own image, and is as
    // wide as the column the loop advances by.
    p.drawText(QRect(x, pad + h + 4, std::max(s.image.width(), 70), captionH), Qt::AlignLeft | Qt::AlignTop, s.caption);
    x += std::max(s.image.width(), 70) + pad;
  }
  return out;
}

QImage grabOn(QWidget* w) { return w->grab().toImage(); }

// The file is `name` plus ".png" inside `dir`, so "button_close" is written as
// dir/button_close.png.
void save(const QImage& img, const QString& dir, const QString& name) { img.save(dir + "/" + name + ".png"); }

// A host window so that the buttons get real enter, leave, press and release events.
struct Host {
  // The buttons made with `window` as their parent are destroyed with it when the Host goes out of
  // scope at the end of each block.
  QWidget window;
  // The window fills itself with `ground`, so that colour shows around and through the button
  // pictures.
  Host(QSize size, QColor ground) {
    window.resize(size);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, ground);
    window.setPalette(pal);
    window.setAutoFillBackground(true);
  }
  // Events are sent only after the window is exposed. The pointer is then parked in the
  // bottom-right corner, away from every button, so that the first shot is unhovered.
  void show() {
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QTest::mouseMove(&window, QPoint(window.width() - 2, window.height() - 2));
  }
};

// The four looks of `b`: normal, hot (mouse over), pressed (held), disabled.
std::vector<Shot> looks(Host& host, TKOButton* b, const QRect& area) {
  // The order matters: each look is reached from the one before by one more mouse event.
  std::vector<Shot> shots;
  // This grabs `area` of the host window rather than the button itself, so the ground around the
  // button is in each picture.
  auto take = [&](const QString& name) { shots.push_back({name, host.window.grab(area).toImage()}); };
  take("normal");
  QTest::mouseMove(b, b->rect().center());
  take("hot");
  QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
  take("pressed");
  // The release lands outside the button's rectangle. The pointer is then taken back to the corner
  // so that the button is no longer hot when it is shot disabled.
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(-5, -5));
  QTest::mouseMove(&host.window, QPoint(host.window.width() - 2, host.window.height() - 2));
  b->setEnabled(false);
  take("disabled");
  // The button is enabled again so that it is left as it was found.
  b->setEnabled(true);
  return shots;
}

// Makes a frameless child button of `parent` whose look comes from the named art picture, with
// `SetOneImage(true)`.
TKOButton* stripButton(QWidget* parent, const QString& strip, QRect geometry) {
  auto* b = new TKOButton(parent);
  b->setGeometry(geometry);
  b->SetButtonStyle(bsNoFrame);
  b->SetOneImage(true);
  b->SetImage(artPixmap(strip));
  return b;
}

// Only the id, name, status, `dbgTime` and progress vary. The progress text is derived from the
// progress, so 50 gives "50%".
TMCCListData pack(const std::string& id, const std::string& name, int status, const std::string& dbg, int progress) {
  TMCCListData r;
  r.imID = id;
  r.imName = name;
  r.inTime = "2024-05-01 20:15";
  r.imStatus = status;
  r.dbgTime = dbg;
  r.progress = progress;
  r.stateText = "正在下载 3/7";
  r.progressText = std::to_string(progress) + "%";
  return r;
}

// The description, version, size and date are fixed, so rows differ only in id, name and whether
// they are enabled.
TMCEditCollData resource(const std::string& id, const std::string& name, bool enabled) {
  TMCEditCollData r;
  r.resID = id;
  r.viewName = name;
  r.shortDesc = "让方块世界的光影更真实的模组";
  r.version = "1.7.10";
  r.sizeLabel = "12MB";
  r.addDate = "2024-05-01";
  r.enabled = enabled;
  return r;
}

// Each braced block has its own Host on the stack, so its window and buttons are gone before the
// next block starts.
void buttons(const QString& dir) {
  {
    Host host({60, 50}, QColor(130, 51, 204));
    TKOButton* close = stripButton(&host.window, "btn_close", {15, 10, 30, 30});
    host.show();
    // The grab area is the 30-pixel button at (15, 10) with 5 pixels of ground on every side.
    save(sheet(looks(host, close, {10, 5, 40, 40})), dir, "button_close");
  }
  {
    Host host({100, 50}, Qt::white);
    TKOButton* yes = stripButton(&host.window, "new_btn_sub", {15, 10, 65, 27});
    yes->SetCaption("确定");
    yes->SetShowCaption(true);
    yes->SetAlignment(Qt::AlignHCenter);
    yes->setFont(songPixelFont(12));
    yes->SetFontColor(QColor(127, 127, 127));
    // The caption turns white on entering and grey again on leaving, so the "hot" shot shows a
    // different caption colour from the "normal" shot.
    QObject::connect(yes, &TKOButton::OnMouseEnter, [yes] { yes->SetFontColor(Qt::white); });
    QObject::connect(yes, &TKOButton::OnMouseExit, [yes] { yes->SetFontColor(QColor(127, 127, 127)); });
    host.show();
    save(sheet(looks(host, yes, {10, 5, 75, 37})), dir, "button_caption");
  }
  {
    // A navigation button that stays down, and its group neighbour.
    Host host({160, 70}, QColor(130, 51, 204));
    TKOButton* mine = stripButton(&host.window, "nav_mine", {10, 10, 59, 50});
    TKOButton* saves = stripButton(&host.window, "nav_saves", {80, 10, 59, 50});
    // Both buttons share group 99 and set themselves down when clicked. The shots follow a click
    // on the left button, then a click on the right one.
    for (TKOButton* b : {mine, saves}) {
      b->SetButtonLayout(blDownImage);
      b->SetGroupID(99);
      QObject::connect(b, &TKOButton::OnClick, [b] { b->SetDown(true); });
    }
    host.show();
    std::vector<Shot> shots;
    shots.push_back({"none down", grabOn(&host.window)});
    QTest::mouseClick(mine, Qt::LeftButton, {}, {20, 20});
    QTest::mouseMove(saves, {20, 20});
    shots.push_back({"left down, right hot", grabOn(&host.window)});
    QTest::mouseClick(saves, Qt::LeftButton, {}, {20, 20});
    // (155, 65) is near the corner of the 160 by 70 window, outside both buttons, so the last shot
    // has no hot button.
    QTest::mouseMove(&host.window, {155, 65});
    shots.push_back({"right down", grabOn(&host.window)});
    save(sheet(shots), dir, "button_navigation");
  }
  {
    // Badge and glow captions on a 160-pixel button.
    Host host({180, 160}, Qt::white);
    // The buttons are 160 by 44 at the given `y`. Each one is grabbed 54 pixels high from 5 above
    // its top; for example, {5, 50, 170, 54} frames the button at y 55.
    auto caption = [&](int y, bool shadow, int number) {
      TKOButton* b = stripButton(&host.window, "btn_big", {10, y, 160, 44});
      b->SetCaption("我的整合包");
      b->SetShowCaption(true);
      b->SetAlignment(Qt::AlignHCenter);
      b->setFont(yaheiPixelFont(14));
      b->SetFontColor(QColor(64, 64, 64));
      b->SetTextShadow(shadow);
      b->SetNumber(number);
      b->SetShowNumber(true);
      return b;
    };
    caption(5, false, 0);
    caption(55, false, 5);
    caption(105, true, 0);
    host.show();
    save(sheet({{"caption", host.window.grab({5, 0, 170, 54}).toImage()},
                {"Number 5", host.window.grab({5, 50, 170, 54}).toImage()},
                {"caption with glow", host.window.grab({5, 100, 170, 54}).toImage()}}),
         dir, "button_badge_glow");
  }
  {
    Host host({260, 76}, QColor(130, 51, 204));
    // The text names the mode, so each line of the picture labels itself. The rows at 6, 28 and 50
    // are 18 pixels high and fit the 76-pixel window.
    auto label = [&](int y, QColor color, bool stroke) {
      auto* l = new TKOLable(stroke ? "提示  Stroke" : "提示  plain", &host.window);
      l->setGeometry(10, y, 240, 18);
      l->setFont(songPixelFont(12, true));
      QPalette pal = l->palette();
      pal.setColor(QPalette::WindowText, color);
      l->setPalette(pal);
      l->SetStroke(stroke);
    };
    label(6, Qt::white, false);
    label(28, Qt::white, true);
    label(50, QColor(40, 40, 40), true);
    host.show();
    save(sheet({{"white plain / white Stroke / dark Stroke", grabOn(&host.window)}}), dir, "label_stroke");
  }
}

void lists(const QString& dir) {
  {
    // The lists are shown as top-level windows of their own, without a Host.
    TMCCollectionList list;
    // The height is four rows of 79 pixels, so all four packs show without scrolling.
    list.resize(830, 4 * 79);
    list.AddPackRow(pack("a", "1.7.10-整合包", 1, "", 0));
    list.AddPackRow(pack("b", "工业时代 生存", 1, "2024-06-02 10:00", 0));
    list.AddPackRow(pack("c", "光影与地图合集", 0, "", 50));
    list.AddPackRow(pack("d", "刚开始下载的整合包", 0, "", 3));
    list.show();
    (void)QTest::qWaitForWindowExposed(&list);
    // The point is taken relative to row 1's label rectangle, so it stays on the same spot of the
    // row whatever the row's position.
    QTest::mouseMove(list.viewport(), list.labelRect(1).topLeft() + QPoint(720, 40));
    save(grabOn(&list), dir, "pack_list");
    list.SetCanDelete(true);
    QTest::mouseMove(list.viewport(), list.labelRect(2).topLeft() + QPoint(570, 40));
    save(grabOn(&list), dir, "pack_list_delete_mode");
    // Delete mode is switched off before rename mode is switched on, so each picture shows one
    // mode only.
    list.SetCanDelete(false);
    list.SetCanReName(true);
    QTest::mouseMove(list.viewport(), list.labelRect(0).topLeft() + QPoint(600, 40));
    save(grabOn(&list), dir, "pack_list_rename_mode");
  }
  {
    TMCEditCollection list;
    list.resize(830, 7 * 76);
    // The headers come first because `AddResourceRow` files each resource under the header named
    // by its first argument.
    for (const char* g : {"游戏", "MOD", "地图"}) list.AddGroupRow(g);
    list.AddResourceRow("游戏", resource("g", "Minecraft 1.7.10", true));
    list.AddResourceRow("MOD", resource("m1", "更好的光照", true));
    list.AddResourceRow("MOD", resource("m2", "工业模组", false));
    list.show();
    (void)QTest::qWaitForWindowExposed(&list);
    // The row is found by its id, so the pointer lands on "m2" wherever the headers have placed
    // it.
    QTest::mouseMove(list.viewport(), list.labelRect(list.IndexOfRow("m2")).topLeft() + QPoint(690, 30));
    save(grabOn(&list), dir, "edit_list");
  }
  {
    TMCCollectionShow list;
    list.resize(830, 6 * 46);
    for (const char* g : {"游戏", "MOD", "地图", "光影"}) list.AddGroupRow(g);
    TMCCollShowData r;
    // The edit-row fields are assigned through the base part of `r`. The fields of its own keep
    // their defaults and are shared by both rows.
    static_cast<TMCEditCollData&>(r) = resource("g", "Minecraft 1.7.10", true);
    list.AddResourceRow("游戏", r);
    static_cast<TMCEditCollData&>(r) = resource("m", "工业模组", true);
    list.AddResourceRow("MOD", r);
    list.show();
    (void)QTest::qWaitForWindowExposed(&list);
    save(grabOn(&list), dir, "preview_list");
  }
}

void boxes(const QString& dir) {
  // `kind` goes straight to the message box's constructor, `name` is the PNG's file name, and
  // `caption` and `text` are what the box shows.
  struct Box {
    int kind;
    const char* name;
    const char* caption;
    const char* text;
  };
  const Box all[] = {
      {0, "box_info", "提示", "整合包已创建完成。"},
      {1, "box_warning", "提示",
       "下载失败，请检查网络连接后重试。如果问题一直存在，请到设置中换一个下载位置，然后再试一次。"},
      {2, "box_error", "提示", "解压失败：文件已损坏。"},
      {3, "box_question", "提示", "确定要删除整合包“1.7.10-整合包”吗？"},
      {7, "box_other_kind", "提示", "没有图标，两个按钮。"},
      {1, "box_captioned", "系统提示", "安装路径错误，请选择！"},
  };
  for (const Box& b : all) {
    // The box lives for one pass of the loop and is destroyed after its picture is saved.
    Tfrm_MCMessageBox box(nullptr, b.kind, b.text, b.caption);
    box.show();
    (void)QTest::qWaitForWindowExposed(&box);
    // Only the kind-3 box gets the pointer over its Yes button, so its picture shows that button
    // hovered.
    if (b.kind == 3) QTest::mouseMove(box.btn_Yes(), {30, 13});
    save(grabOn(&box), dir, b.name);
  }
}

}  // namespace

// The pictures are written to the folder given as the first argument, or to the current folder.
// `mkpath` creates any missing levels of it. The event loop is never entered; the waits and events
// come from QTest.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(dir);
  buttons(dir);
  lists(dir);
  boxes(dir);
  return 0;
}
