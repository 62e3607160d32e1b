// The picture button's looks and events, driven by real mouse events on shown widgets.
#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "gui/base/art.h"
#include "gui/controls/ko_button.h"
#include "park_pointer.h"

using bw::gui::blDownImage;
using bw::gui::blImage;
using bw::gui::bsDefault;
using bw::gui::bsNoFrame;
using bw::gui::TKOButton;
using bw::gui::TQ5ButtonLayout;

namespace {

// One colour per frame, so a pixel tells which frame is shown.
const QColor kFrameColors[4] = {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200), QColor(90, 90, 90)};

// Frame i covers columns i*frameWidth up to (i+1)*frameWidth-1 in kFrameColors[i]; a 30-pixel
// frame gives a 120-pixel strip.
QPixmap strip(int frameWidth, int height) {
  QPixmap p(frameWidth * 4, height);
  QPainter painter(&p);
  for (int i = 0; i < 4; ++i) painter.fillRect(i * frameWidth, 0, frameWidth, height, kFrameColors[i]);
  return p;
}

// Reads only the centre pixel of the rendered button, so a border, caption or badge must leave the
// centre untouched; returns -1 when the colour matches no frame.
int shownFrame(const TKOButton* b) {
  const QColor c = b->renderImage().pixelColor(b->width() / 2, b->height() / 2);
  for (int i = 0; i < 4; ++i)
    if (c == kFrameColors[i]) return i;
  return -1;
}

// The columns where two renderings differ, as [first, last]; {-1, -1} when equal.
std::pair<int, int> differingColumns(const QImage& a, const QImage& b) {
  // Reads b at a's coordinates, so b must be at least as large as a; the break after the first
  // differing row counts each column once.
  int first = -1, last = -1;
  for (int x = 0; x < a.width(); ++x)
    for (int y = 0; y < a.height(); ++y)
      if (a.pixel(x, y) != b.pixel(x, y)) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  return {first, last};
}

// Each test gets a shown 300x120 host; the buttons are its children and go with it when the
// fixture ends.
class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parkPointer();
    host.setGeometry(0, 0, 300, 120);
    host.show();
    // Stops the test if the host never becomes exposed, before any mouse event is sent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    mouseInto(&host);
  }
  TKOButton* button(int x, TQ5ButtonLayout layout = blImage) {
    auto* b = new TKOButton(&host);
    // A 30x30 button without a frame, showing a strip of 30x30 frames, so one frame fills it and
    // the centre pixel (15,15) names the frame; buttons at x = 10, 50 and 90 do not overlap.
    b->setGeometry(x, 10, 30, 30);
    b->SetButtonStyle(bsNoFrame);
    b->SetOneImage(true);
    b->SetImage(strip(30, 30));
    b->SetButtonLayout(layout);
    b->show();
    return b;
  }
  void moveTo(TKOButton* b) { QTest::mouseMove(b, QPoint(15, 15)); }
  // Point (280,100) lies outside every button these tests place, which span at most x 0..119 and y
  // 10..79.
  void moveAway() { QTest::mouseMove(&host, QPoint(280, 100)); }

  QWidget host;
};

TEST_F(ButtonTest, ImageButtonLooksThroughAClick) {
  TKOButton* b = button(10);
  QSignalSpy clicks(b, &TKOButton::OnClick);
  QSignalSpy enters(b, &TKOButton::OnMouseEnter);
  // Expected frames: 0 idle, 2 under the pointer, 1 while pressed, and 2 again after a release
  // over the button.
  EXPECT_EQ(shownFrame(b), 0);
  moveTo(b);
  EXPECT_EQ(shownFrame(b), 2);
  EXPECT_EQ(enters.count(), 1);
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(15, 15));
  EXPECT_EQ(shownFrame(b), 1);
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(15, 15));
  EXPECT_EQ(shownFrame(b), 2);
  EXPECT_EQ(clicks.count(), 1);
  QTest::mouseMove(b, QPoint(16, 15));
  moveAway();
  EXPECT_EQ(shownFrame(b), 0);
}

TEST_F(ButtonTest, ReleaseOutsideIsNoClick) {
  TKOButton* b = button(10);
  QSignalSpy clicks(b, &TKOButton::OnClick);
  QSignalSpy ups(b, &TKOButton::OnMouseUp);
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(15, 15));
  // x = 60 is past the 30-pixel button: OnMouseUp still fires but OnClick does not.
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(60, 15));
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_EQ(ups.count(), 1);
  EXPECT_NE(b->state(), TKOButton::Pressed);
}

TEST_F(ButtonTest, NavigationButtonStaysDownAndReleasesItsGroup) {
  TKOButton* first = button(10, blDownImage);
  TKOButton* second = button(50, blDownImage);
  TKOButton* otherGroup = button(90, blDownImage);
  for (TKOButton* b : {first, second}) {
    // Both buttons share group 99; the click handler puts the clicked button down, which is what
    // releases the other one in the group.
    b->SetGroupID(99);
    QObject::connect(b, &TKOButton::OnClick, b, [b] { b->SetDown(true); });
  }
  otherGroup->SetGroupID(7);
  // Group 7 holds a down button that must stay down through the clicks in group 99.
  otherGroup->SetDown(true);

  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(15, 15));
  EXPECT_TRUE(first->Down());
  EXPECT_EQ(shownFrame(first), 1);
  // Enter and leave no longer change a held-down button.
  moveTo(first);
  moveAway();
  EXPECT_EQ(shownFrame(first), 1);

  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(15, 15));
  EXPECT_TRUE(second->Down());
  EXPECT_FALSE(first->Down());
  EXPECT_EQ(shownFrame(first), 0);
  EXPECT_TRUE(otherGroup->Down()) << "another group is left alone";

  // Pressing it again: no OnMouseDown, but the click still comes.
  QSignalSpy downs(second, &TKOButton::OnMouseDown);
  QSignalSpy clicks(second, &TKOButton::OnClick);
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(15, 15));
  EXPECT_EQ(downs.count(), 0);
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(shownFrame(second), 1);
}

TEST_F(ButtonTest, PressReleasesGroupZeroButSetDownDoesNot) {
  TKOButton* nav = button(10, blDownImage);
  TKOButton* sibling = button(50, blDownImage);
  TKOButton* plain = button(90);
  nav->SetDown(true);
  sibling->SetDown(true);
  // Both down buttons are in group 0; only the left press on plain releases them.
  EXPECT_TRUE(nav->Down()) << "SetDown releases only a non-zero group";
  QTest::mousePress(plain, Qt::LeftButton, {}, QPoint(15, 15));
  EXPECT_FALSE(nav->Down());
  EXPECT_FALSE(sibling->Down());
  QTest::mouseRelease(plain, Qt::LeftButton, {}, QPoint(15, 15));
}

TEST_F(ButtonTest, RightButtonChangesNothing) {
  TKOButton* b = button(10);
  QSignalSpy downs(b, &TKOButton::OnMouseDown);
  QSignalSpy clicks(b, &TKOButton::OnClick);
  QTest::mouseClick(b, Qt::RightButton, {}, QPoint(15, 15));
  EXPECT_EQ(downs.count(), 0);
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_NE(b->state(), TKOButton::Pressed);
}

TEST_F(ButtonTest, DisabledFrameAndSetDownIgnoredWhileDisabled) {
  TKOButton* b = button(10, blDownImage);
  b->setEnabled(false);
  // Frame 3 is the disabled look; it stays even under the pointer, and SetDown(true) has no effect
  // until the button is enabled again.
  EXPECT_EQ(shownFrame(b), 3);
  b->SetDown(true);
  EXPECT_FALSE(b->Down());
  moveTo(b);
  EXPECT_EQ(shownFrame(b), 3);
  b->setEnabled(true);
  EXPECT_EQ(shownFrame(b), 0);
}

TEST_F(ButtonTest, StripFramesAreQuarterWidthsAndDefaultStyleDrawsAFrame) {
  TKOButton* b = button(10);
  // A strip of 121 pixels still has 30-pixel frames (integer division).
  b->SetImage(strip(30, 30).copy(0, 0, 121, 30));
  // With 121 columns each frame is 30 wide: the normal frame is x 0..29 and the disabled one x
  // 90..119; both sides go to RGB32 so only colours are compared.
  EXPECT_EQ(b->renderImage().convertToFormat(QImage::Format_RGB32),
            strip(30, 30).toImage().copy(0, 0, 30, 30).convertToFormat(QImage::Format_RGB32));
  b->setEnabled(false);
  EXPECT_EQ(b->renderImage().convertToFormat(QImage::Format_RGB32),
            strip(30, 30).toImage().copy(90, 0, 30, 30).convertToFormat(QImage::Format_RGB32));
  b->setEnabled(true);

  // A 2x twin (240x60 pixels at ratio 2) gives the same four frames.
  QPixmap twin = strip(60, 60);
  twin.setDevicePixelRatio(2.0);
  // At ratio 2 the 60-pixel frames are 30 units wide, so each still fills the 30x30 button and the
  // centre pixel still names it.
  b->SetImage(twin);
  EXPECT_EQ(shownFrame(b), 0);
  b->setEnabled(false);
  EXPECT_EQ(shownFrame(b), 3);
  b->setEnabled(true);

  b->SetButtonStyle(bsDefault);
  const QImage framed = b->renderImage();
  // The default style draws a border: the left column x = 0 takes the palette's Highlight and the
  // right column x = 29 its Shadow, while the centre still shows frame 0.
  EXPECT_EQ(framed.pixel(0, 15), b->palette().color(QPalette::Highlight).rgb());
  EXPECT_EQ(framed.pixel(29, 15), b->palette().color(QPalette::Shadow).rgb());
  EXPECT_EQ(framed.pixelColor(15, 15), kFrameColors[0]);
}

TEST_F(ButtonTest, FourSeparatePicturesWithoutOneImage) {
  TKOButton* b = button(10);
  b->SetOneImage(false);
  auto solid = [](const QColor& c) {
    QPixmap p(30, 30);
    p.fill(c);
    return p;
  };
  b->SetImageNormal(solid(kFrameColors[0]));
  b->SetImageDown(solid(kFrameColors[1]));
  b->SetImageOver(solid(kFrameColors[2]));
  // Only the normal, down and over pictures are set; colours 0, 1 and 2 let shownFrame tell them
  // apart as with a strip.
  EXPECT_EQ(shownFrame(b), 0);
  moveTo(b);
  EXPECT_EQ(shownFrame(b), 2);
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(15, 15));
  EXPECT_EQ(shownFrame(b), 1);
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(15, 15));
  // No disabled picture: the button is see-through in that look.
  b->setEnabled(false);
  EXPECT_EQ(b->renderImage().pixelColor(15, 15).alpha(), 0);
}

TEST_F(ButtonTest, BadgeSitsAtTheRightAndMovesACentredCaption) {
  auto* b = new TKOButton(&host);
  b->setGeometry(0, 50, 120, 30);
  b->SetButtonStyle(bsNoFrame);
  const QImage empty = b->renderImage();
  b->SetNumber(5);
  const QImage hidden = b->renderImage();
  EXPECT_EQ(hidden, empty) << "no badge without ShowNumber";
  b->SetShowNumber(true);
  const auto [first, last] = differingColumns(empty, b->renderImage());
  // The badge changes only columns 92..109, eighteen columns, as wide as the KO_Btn_Number picture
  // checked below.
  EXPECT_GE(first, 92);
  EXPECT_LE(last, 109);
  const int badgeWidth = bw::gui::artPixmap("KO_Btn_Number").width();
  EXPECT_EQ(badgeWidth, 18);
  b->SetNumber(0);
  EXPECT_EQ(b->renderImage(), empty) << "number 0 shows no badge";

  // The same caption, centred, with and without the badge: 10 pixels further left.
  b->SetShowCaption(true);
  b->SetCaption("首页");
  b->SetAlignment(Qt::AlignHCenter);
  b->SetShowNumber(false);
  b->SetNumber(5);
  const QImage plainCaption = b->renderImage();
  const auto [plainFirst, plainLast] = differingColumns(empty, plainCaption);
  b->SetShowNumber(true);
  QImage badged = b->renderImage();
  // Only the caption's columns, left of the badge.
  const auto [movedFirst, movedLast] = differingColumns(empty.copy(0, 0, 90, 30), badged.copy(0, 0, 90, 30));
  EXPECT_EQ(movedFirst, plainFirst - 10);
  EXPECT_EQ(movedLast, plainLast - 10);
}

}  // namespace
