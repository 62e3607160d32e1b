// What a player sees when a file does not come: the pack list's row through the real windows,
// the real core and engine, against the devserver's faults.
#include <QLabel>
#include <regex>

#include "core/workflow/app_core.h"
#include "desktop_fixture.h"
#include "gui/controls/collection_list.h"

namespace {

using namespace bwtest;
using List = bw::gui::TMCCollectionList;

// Where the screenshots for the documentation go, when asked for.
void saveShot(const QImage& image, const char* name) {
  const char* dir = std::getenv("BW_GALLERY_DIR");
  if (!dir) return;
  std::filesystem::create_directories(dir);
  image.save(QString::fromStdString((std::filesystem::path(dir) / (std::string(name) + ".png")).string()));
}

class DownloadFailureTest : public DesktopFixture {
 protected:
  // The first catalog link of `type` on a page, as a click in the page hands it over.
  std::string link(const std::string& page, int type) { return bwtest::firstDownLink(server.siteUrl() + page, type); }
  // The name of a link's file on the server.
  static std::string fileOf(const std::string& link) {
    std::string url = nlohmann::json::parse(link.substr(12)).value("url", "");
    url = url.substr(url.rfind("%2F") + 3);
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
      if (url[i] == '%' && i + 2 < url.size()) {
        out += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += url[i];
      }
    }
    return out;
  }
  // A page's link, as a click on it in the catalog hands it to the window.
  void pick(const std::string& l) { app->core().main().selection().HandleLink(l); }

  List* packList() { return qobject_cast<List*>(control("MCCollectionList1")); }
  const bw::TMCCListData* listed(const std::string& imID) {
    const int i = packList()->IndexOfPackRow(imID);
    return i < 0 ? nullptr : packList()->PackRow(i);
  }
  bool configured(const std::string& imID) {
    const auto* r = listed(imID);
    return r && r->imStatus == 1 && !app->core().main().packs().isCreating();
  }
  // No text of the row runs into another, nor into a button the row paints.
  void expectNothingOverlaps(const bw::TMCCListData& row) {
    const auto texts = packList()->placeTexts(row);
    const auto buttons = packList()->buttonAreas(row);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      for (std::size_t j = i + 1; j < texts.size(); ++j)
        EXPECT_FALSE(texts[i].ink.intersects(texts[j].ink))
            << texts[i].text.toStdString() << " | " << texts[j].text.toStdString();
      for (const QRect& b : buttons) EXPECT_FALSE(texts[i].ink.intersects(b)) << texts[i].text.toStdString();
    }
  }
  std::string currentPack() { return app->context().currentPackId; }
};

// A mod the server does not have: the row says why in the player's words, with a retry on the
// row; the program takes the next pack at once; the retry finishes the pack once the file is
// back, without a restart.
TEST_F(DownloadFailureTest, AMissingFileIsSaidOnItsRowAndTheRowRetriesIt) {
  ASSERT_TRUE(open());
  const std::string game = link("/list/game?ver=v2", 1), mod = link("/list/mod?from=add&ver=v2", 2);
  ASSERT_FALSE(game.empty());
  ASSERT_FALSE(mod.empty());
  server.setFault(fileOf(mod), {{"status", 404}});

  click(button(&window(), "btn_zhenhe"));
  pick(game);
  pick(mod);
  const std::string first = currentPack();
  click(button(&window(), "KOButton4"));
  ASSERT_TRUE(waitFor([&] { return listed(first) && listed(first)->failed; }));
  const bw::TMCCListData row = *listed(first);
  EXPECT_EQ(row.stateText, "下载失败");
  EXPECT_EQ(row.progressText, "Copper Pipes:服务器上没有这个文件");
  expectNothingOverlaps(row);
  // A very long name and reason still keep to their places.
  bw::TMCCListData longRow = row;
  longRow.imName = std::string(60, 'W');
  longRow.progressText = std::string(40, 'M') + ":下载位置的磁盘空间不足,还需 3072.0 MB";
  expectNothingOverlaps(longRow);
  packList()->SetCanDelete(true);
  expectNothingOverlaps(longRow);
  packList()->SetCanDelete(false);
  saveShot(packList()->renderRow(packList()->IndexOfPackRow(first)), "pack_row_failed");

  // Nothing is held up: the next pack is made at once.
  prompt.clear();
  click(button(&window(), "btn_zhenhe"));
  pick(game);
  const std::string second = currentPack();
  EXPECT_NE(second, first);
  click(button(&window(), "KOButton4"));
  EXPECT_FALSE(shown("正在创建整合包,请稍后再试"));
  ASSERT_TRUE(waitFor([&] { return configured(second); }));
  EXPECT_TRUE(listed(first)->failed);

  // The file is back: a click on the row's retry finishes the pack.
  server.clearFaults();
  click(button(&window(), "btn_Mine"));
  auto* list = packList();
  const int i = list->IndexOfPackRow(first);
  list->scrollToItem(list->item(i));
  const QPoint at = list->labelRect(i).topLeft() + List::kRetryRect.center();
  QTest::mouseMove(list->viewport(), at);
  // On a real X server the pointer's move comes back as an event of its own: wait for it.
  EXPECT_TRUE(waitFor([&] { return list->Hint() == QStringLiteral("重试"); })) << list->Hint().toStdString();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(waitFor([&] { return configured(first); }))
      << listed(first)->stateText << " " << listed(first)->progressText << " "
      << testing::PrintToString(prompt.texts());
  EXPECT_FALSE(shown("正在创建整合包,请稍后再试"));
  EXPECT_FALSE(listed(first)->failed);
}

// A mod picked on the works page before "整合" belongs to the pack then created; while it
// downloads, the row reads in one unit with the speed and the time left.
TEST_F(DownloadFailureTest, APickMadeBeforeStartingThePackBelongsToItAndItsProgressReads) {
  ASSERT_TRUE(open());
  const std::string game = link("/list/game?ver=v2", 1);
  // The catalog's large mod (64 MB), slowed to take some seconds.
  std::string large;
  for (const std::string page : {"/list/mod?from=add&ver=v2", "/list/mod?from=add&ver=v2&page=2"}) {
    auto reply = httpRequest("GET", server.siteUrl() + page);
    std::regex href("href=\"(bwpk://down=[^\"]*A3867471A99E0831FA58F592B4E4F8CC[^\"]*)\"");
    std::smatch m;
    if (large.empty() && std::regex_search(reply.body, m, href)) large = htmlUnescape(m[1].str());
  }
  ASSERT_FALSE(large.empty());
  server.setFault("large.bin", {{"rateLimit", 12 * 1048576}});

  ASSERT_EQ(window().currentPage(), 3);  // the works page
  pick(large);
  click(button(&window(), "btn_zhenhe"));
  pick(game);
  const std::string id = currentPack();
  click(button(&window(), "KOButton4"));
  ASSERT_TRUE(waitFor([&] {
    const auto* r = listed(id);
    return r && r->speedText.find("剩余") != std::string::npos;
  })) << (listed(id) ? listed(id)->stateText + " " + listed(id)->progressText : "no row");
  const bw::TMCCListData row = *listed(id);
  EXPECT_TRUE(std::regex_match(row.progressText, std::regex(R"(\d+\.\d/\d+\.\d MB)"))) << row.progressText;
  EXPECT_TRUE(std::regex_search(row.speedText, std::regex(R"(^\d+\.\d MB/s · 剩余 \d)"))) << row.speedText;
  expectNothingOverlaps(row);
  saveShot(packList()->renderRow(packList()->IndexOfPackRow(id)), "pack_row_downloading");

  // Once every file is here the row says that it unpacks, never empty figures in between.
  ASSERT_TRUE(waitFor([&] {
    const auto* r = listed(id);
    int done = 0, started = 0;
    if (r && r->imStatus == 0 && std::sscanf(r->stateText.c_str(), "%d/%d", &done, &started) == 2) {
      EXPECT_FALSE(started > 0 && done >= started && r->progress == 0) << r->stateText << " " << r->progressText;
    }
    return configured(id);
  })) << "the pack never finished: "
      << listed(id)->stateText;
  const auto folder = app->core().main().packs().packFolderOf(listed(id)->imName);
  EXPECT_TRUE(std::filesystem::exists(folder / ".minecraft" / "mods" / "large.bin"));
}

}  // namespace
