/*
 * Checks the picture resources the GUI loads by name. Each listed picture must resolve through
 * artPath to a PNG under :/art, have the listed 1x size and an @2x twin of twice that size, and
 * have at least one visible pixel. Further tests check that button strips hold four distinct
 * frames and that the animated GIF has eight distinct 32x32 frames. They also check the
 * application icon's sizes and that an unknown name gives an empty path and a null pixmap.
 */
#include "gui/base/art.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QPixmap>
#include <set>

namespace {

// One expected picture; name goes unchanged to artPath and artPixmap and also becomes the test
// case's name.
struct Picture {
  const char* name;
  int width, height;  // of the whole picture at 1x; a strip is four frames side by side
};

// Every named picture the windows load, at the size the windows place it.
const Picture kPictures[] = {
    {"btn_close", 120, 30},
    {"btn_mini", 120, 30},
    {"btn_setting", 120, 30},
    {"btn_delete_mode", 120, 30},
    {"btn_rename_mode", 120, 30},
    {"btn_add_res", 120, 30},
    {"new_btn_sub", 260, 27},
    {"btn_sub", 320, 30},
    {"btn_big", 640, 44},
    {"btn_wide", 800, 40},
    {"nav_servers", 236, 50},
    {"nav_works", 236, 50},
    {"nav_mine", 236, 50},
    {"nav_assemble", 236, 50},
    {"nav_saves", 236, 50},
    {"nav_wish", 236, 50},
    {"nav_import", 236, 50},
    {"KO_Btn_Number", 18, 18},
    {"bg_main", 576, 420},
    {"bg_side", 30, 650},
    {"img_two", 28, 28},
    {"img_two_o", 28, 28},
    {"img_mod", 20, 20},
    {"img_mod_o", 20, 20},
    {"img_gy", 20, 20},
    {"img_gy_o", 20, 20},
    {"img_map", 20, 20},
    {"img_map_o", 20, 20},
    {"MCCollectionList_delete_n", 48, 48},
    {"MCCollectionList_delete_o", 48, 48},
    {"MCCollectionList_debug_n", 48, 48},
    {"MCCollectionList_debug_o", 48, 48},
    {"MCCollectionList_run_n", 48, 48},
    {"MCCollectionList_run_o", 48, 48},
    {"MCCollectionList_upload_n", 48, 48},
    {"MCCollectionList_upload_o", 48, 48},
    {"MCCollectionList_modify_n", 48, 48},
    {"MCCollectionList_modify_o", 48, 48},
    {"MCCollectionList_Down", 16, 12},
    {"MCEditCollection_delete_n", 48, 48},
    {"MCEditCollection_delete_o", 48, 48},
    {"MCEditCollection_check_on", 84, 48},
    {"MCEditCollection_check_off", 84, 48},
    {"msg_info", 32, 32},
    {"msg_waring", 32, 32},
    {"msg_error", 32, 32},
    {"msg_question", 32, 32},
    {"img_login", 44, 44},
    {"img_border", 44, 44},
    {"tray", 32, 32},
};

class ArtPicture : public testing::TestWithParam<Picture> {};

TEST_P(ArtPicture, ExistsAtItsSizeWithATwiceAsLargeTwin) {
  const Picture& p = GetParam();
  const QString path = bw::gui::artPath(p.name);
  // The @2x name is built here rather than asked of artPath, so both files are loaded straight
  // from the resources.
  ASSERT_EQ(path, QString(":/art/%1.png").arg(p.name));
  QImage one(path), two(QString(":/art/%1@2x.png").arg(p.name));
  EXPECT_EQ(one.size(), QSize(p.width, p.height));
  EXPECT_EQ(two.size(), QSize(2 * p.width, 2 * p.height));
  // Something is drawn: not a blank picture.
  EXPECT_TRUE(one.hasAlphaChannel());
  // Scans row by row and stops at the first pixel whose alpha is above zero; a fully transparent
  // picture leaves painted false.
  bool painted = false;
  for (int y = 0; y < one.height() && !painted; ++y)
    for (int x = 0; x < one.width() && !painted; ++x) painted = qAlpha(one.pixel(x, y)) > 0;
  EXPECT_TRUE(painted);
  EXPECT_EQ(bw::gui::artPixmap(p.name).size(), QSize(p.width, p.height));
}

// Each case is named after its picture, e.g.
// Named/ArtPicture.ExistsAtItsSizeWithATwiceAsLargeTwin/btn_close, so every name in kPictures must
// be unique and usable as a test name.
INSTANTIATE_TEST_SUITE_P(Named, ArtPicture, testing::ValuesIn(kPictures),
                         [](const testing::TestParamInfo<Picture>& p) { return std::string(p.param.name); });

TEST(Art, StripFramesDifferFromEachOther) {
  // A button strip whose four looks were the same would hide every state change.
  for (const char* name : {"btn_close", "new_btn_sub", "btn_sub", "btn_big", "nav_mine"}) {
    const QImage strip = bw::gui::artPixmap(name).toImage();
    // Four frames side by side: btn_close at 120x30 gives fw = 30 and frames starting at x = 0,
    // 30, 60 and 90.
    const int fw = strip.width() / 4;
    std::set<QByteArray> looks;
    for (int i = 0; i < 4; ++i) {
      const QImage frame = strip.copy(i * fw, 0, fw, strip.height()).convertToFormat(QImage::Format_ARGB32);
      // Converting to ARGB32 first puts every frame in one byte layout; the set keeps only
      // distinct byte strings, so four entries means no two frames match.
      looks.insert(QByteArray(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes()));
    }
    EXPECT_EQ(looks.size(), 4u) << name;
  }
}

TEST(Art, TheMovingPictureReallyMoves) {
  const QString path = bw::gui::artPath("gif_config");
  ASSERT_EQ(path, ":/art/gif_config.gif");
  QImageReader reader(path);
  EXPECT_TRUE(reader.supportsAnimation());
  EXPECT_EQ(reader.imageCount(), 8);
  EXPECT_EQ(reader.loopCount(), -1);  // for ever
  std::set<QByteArray> frames;
  for (int i = 0; i < 8; ++i) {
    QImage frame = reader.read();
    ASSERT_FALSE(frame.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(frame.size(), QSize(32, 32));
    EXPECT_GT(reader.nextImageDelay(), 0);
    frame = frame.convertToFormat(QImage::Format_ARGB32);
    // The same byte comparison as for the strips: eight entries means every frame differs from
    // every other.
    frames.insert(QByteArray(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes()));
  }
  EXPECT_EQ(frames.size(), 8u);
  QMovie movie(path);
  EXPECT_TRUE(movie.isValid());
  EXPECT_EQ(movie.frameCount(), 8);
  // Only the header size is read for the twin: twice the 32x32 frame.
  EXPECT_EQ(QImageReader(":/art/gif_config@2x.gif").size(), QSize(64, 64));
}

TEST(Art, TheApplicationIconComesAtItsThreeSizesAndAsADrawing) {
  for (int size : {48, 128, 256})
    EXPECT_EQ(QImage(QString(":/art/blockwright-%1.png").arg(size)).size(), QSize(size, size));
  EXPECT_TRUE(QFile::exists(":/art/blockwright.svg"));
  // appIcon must report exactly three sizes, as many as the PNG files checked above.
  EXPECT_EQ(bw::gui::appIcon().availableSizes().size(), 3);
}

TEST(Art, AnUnknownNameGivesNothing) {
  EXPECT_TRUE(bw::gui::artPath("no_such_picture").isEmpty());
  EXPECT_TRUE(bw::gui::artPixmap("no_such_picture").isNull());
}

}  // namespace
