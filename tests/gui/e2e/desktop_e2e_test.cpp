// The desktop program end to end: the real windows, the real core, the real download engine
// and the real devserver. A player's road: choose a game, two mods, a shader pack and a map by
// clicking through the catalog page alone, create the pack, watch it download and unpack,
// start its game, switch a mod off, rename, delete; import a shared pack; upload one; and a
// second start that hands a share link to this one.
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QWebEngineScript>
#include <regex>

#include "core/common/codec.h"
#include "core/common/util.h"
#include "core/store/tdm.h"
#include "core/workflow/app_core.h"
#include "gui/controls/collection_list.h"
#include "gui/controls/resource_lists.h"
#include "gui/web/tko_browser.h"
#include "gui/web/web_windows.h"
#include "gui/windows/desktop_fixture.h"
#include "gui/windows/import_dialog.h"
#include "platform/single_instance.h"

namespace {

using namespace bwtest;

std::string percentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

std::int64_t sizeOf(const nlohmann::json& rec) {
  const auto& v = rec.contains("size") ? rec["size"] : nlohmann::json();
  return v.is_number() ? v.get<std::int64_t>() : v.is_string() ? std::stoll(v.get<std::string>()) : 0;
}

// Runs `code` in the page's own world and waits for its value.
QVariant runJs(QWebEnginePage* page, const QString& code) {
  QVariant result;
  bool done = false;
  page->runJavaScript(code, QWebEngineScript::MainWorld, [&](const QVariant& v) {
    result = v;
    done = true;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 60000)) << code.toStdString();
  return result;
}

bool waitLoaded(bw::gui::TKOBrowser* browser, const QString& tail) {
  return QTest::qWaitFor(
      [&] {
        return browser->url().toString().endsWith(tail) &&
               runJs(browser->page(), "document.readyState").toString() == QLatin1String("complete");
      },
      60000);
}

// A real mouse click on the element that the script expression `find` names.
void clickElement(bw::gui::TKOBrowser* browser, const QString& find) {
  // Scrolled into view first; the click waits until the scrolled page has been drawn, since
  // the browser finds the clicked element on the frame it last drew.
  runJs(browser->page(), QStringLiteral("(function(){%1.scrollIntoView({block:'center'}); window.bwFrames = 0;"
                                        "requestAnimationFrame(() => { window.bwFrames++;"
                                        " requestAnimationFrame(() => window.bwFrames++); });})()")
                             .arg(find));
  ASSERT_TRUE(QTest::qWaitFor([&] { return runJs(browser->page(), "window.bwFrames").toInt() >= 2; }, 60000));
  const QVariantList box =
      runJs(browser->page(),
            QStringLiteral("(function(){var r=%1.getBoundingClientRect();return [r.x+r.width/2,r.y+r.height/2];})()")
                .arg(find))
          .toList();
  ASSERT_EQ(box.size(), 2) << find.toStdString();
  QWidget* input = browser->focusProxy();
  ASSERT_TRUE(input);
  QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
}

// The catalog link (bwpk://down=...) of the resource `resId`.
void clickLink(bw::gui::TKOBrowser* browser, const std::string& resId) {
  clickElement(browser, QStringLiteral("Array.from(document.querySelectorAll('a')).find(a => { var h = "
                                       "a.getAttribute('href') || ''; return h.startsWith('bwpk://down=') && "
                                       "h.includes('%1'); })")
                            .arg(QString::fromStdString(resId)));
}

// Whether the page shows the element that the script expression `find` names.
bool showing(bw::gui::TKOBrowser* browser, const QString& find) {
  return runJs(browser->page(),
               QStringLiteral("(function(){var e=%1;return !!e && e.getClientRects().length > 0;})()").arg(find))
      .toBool();
}

QString card(const std::string& resId) {
  return QStringLiteral("document.querySelector('#resources .card[data-resid=\"%1\"]')")
      .arg(QString::fromStdString(resId));
}

// Saves a picture of the window when BW_SCREENSHOT_DIR names a folder (for the docs).
void screenshot(QWidget* w, const char* name) {
  const QString folder = qEnvironmentVariable("BW_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  QTest::qWait(300);  // the page has painted what it just changed
  EXPECT_TRUE(w->grab().save(QDir(folder).filePath(QString::fromLatin1(name) + ".png")));
}

class DesktopRoad : public DesktopFixture {
 protected:
  DesktopRoad() { web = true; }

  bw::gui::TKOBrowser* catalogBrowser() { return window().findChild<bw::gui::TKOBrowser*>("catalogBrowser"); }

  // The record of the catalog entry named `name` on a page.
  nlohmann::json entry(const std::string& path, const std::string& name) {
    for (const auto& [link, rec] : links(path))
      if (bw::percentDecodeGbk(rec.value("name", "")).value_or("") == name) return rec;
    ADD_FAILURE() << "no catalog entry " << name << " on " << path;
    return nlohmann::json::object();
  }

  // The bwpk://down= links of a catalog page with their records.
  std::vector<std::pair<std::string, nlohmann::json>> links(const std::string& path) {
    auto reply = httpRequest("GET", server.siteUrl() + path);
    std::vector<std::pair<std::string, nlohmann::json>> out;
    std::regex href("href=\"(bwpk://down=[^\"]*)\"");
    for (std::sregex_iterator it(reply.body.begin(), reply.body.end(), href), end; it != end; ++it) {
      std::string link = htmlUnescape((*it)[1].str());
      out.emplace_back(link, nlohmann::json::parse(link.substr(12)));
    }
    return out;
  }

  const bw::TMCCListData* row(const std::string& name) {
    for (const auto& r : app->core().main().packs().packRows())
      if (r.imName == name) return &r;
    return nullptr;
  }

  bw::gui::TMCCollectionList* packList() {
    return qobject_cast<bw::gui::TMCCollectionList*>(control("MCCollectionList1"));
  }

  // The row as the list paints it (its own copy of the presenter's row).
  const bw::TMCCListData* listed(const std::string& imID) {
    int i = packList()->IndexOfPackRow(imID);
    return i < 0 ? nullptr : packList()->PackRow(i);
  }

  // A click on one of a row's painted buttons, where a player would click.
  void clickRow(const std::string& imID, int buttonIndex) {
    using L = bw::gui::TMCCollectionList;
    auto* list = packList();
    const int i = list->IndexOfPackRow(imID);
    ASSERT_GE(i, 0) << imID;
    list->scrollToItem(list->item(i));
    const bool configured = list->PackRow(i)->imStatus != 0;
    QRect area = buttonIndex == L::Delete      ? (configured ? L::kFirstButtonRect : L::kUnconfiguredDeleteRect)
                 : buttonIndex == L::Rename    ? L::kFirstButtonRect
                 : buttonIndex == L::Upload    ? L::kUploadRect
                 : buttonIndex == L::Configure ? L::kConfigureRect
                                               : L::kRunRect;
    QPoint at = list->labelRect(i).topLeft() + area.center();
    QTest::mouseMove(list->viewport(), at);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  }

  void clickEditCheck(const std::string& resID) {
    auto* list = qobject_cast<bw::gui::TMCEditCollection*>(control("MCEditCollection1"));
    const int i = list->IndexOfRow(resID);
    ASSERT_GE(i, 0) << resID;
    list->scrollToItem(list->item(i));
    QPoint at = list->labelRect(i).topLeft() + bw::gui::TMCEditCollection::kCheckRect.center();
    QTest::mouseMove(list->viewport(), at);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  }

  bool configured(const std::string& name) {
    const auto* r = row(name);
    return r && r->imStatus == 1;
  }
};

TEST_F(DesktopRoad, CreateDownloadRunEditRenameDeleteThroughTheWindows) {
  ASSERT_TRUE(open());
  // The works page is what the program opens on; its browser, made after the first paint, is
  // on screen.
  auto* works = window().findChild<bw::gui::TKOBrowser*>("cloudBrowser");
  ASSERT_TRUE(works);
  EXPECT_TRUE(works->isVisible());
  ASSERT_TRUE(waitLoaded(works, "/work"));
  EXPECT_TRUE(showing(works, "document.querySelector('#featured a[href=\"bwpk://share=DEMO2024\"]')"));
  screenshot(&window(), "catalog_works");
  // What the player will pick, read from the pages to know what to expect; the test reaches
  // every one of them by clicking through the catalog page.
  const auto game = entry("/list/game?ver=v2", "1.7.10");
  const auto plainMod = entry("/list/mod?ver=v2", "Copper Pipes");           // placed as it is
  const auto zippedMod = entry("/list/mod?ver=v2", "Tech Bundle 科技合集");  // unpacked
  const auto shader = entry("/list/mod?ver=v2", "Soft Light Shaders");
  const auto map = entry("/list/mod?ver=v2", "空岛生存");
  const auto otherVersion = entry("/list/mod?ver=v2", "Big Texture Mod");  // for 1.12.2 only
  const std::string gameId = game.value("resId", "");
  std::string gameFile = game.value("url", "");
  gameFile = percentDecoded(gameFile.substr(gameFile.rfind("%2F") + 3));
  const std::vector<std::string> modIds = {plainMod.value("resId", ""), zippedMod.value("resId", "")};
  std::int64_t mb = 0;
  for (const auto* rec : {&game, &plainMod, &zippedMod, &shader, &map}) mb += sizeOf(*rec);
  ASSERT_FALSE(gameId.empty());
  // Slow enough to watch: the game archive trickles in.
  server.setFault(gameFile, {{"rateLimit", 300}});

  // The catalog browser loads the game list when it is made; "整合" loads it once more. The
  // page the player clicks must be the second, or its steps start over under the clicks.
  ASSERT_TRUE(waitFor([&] { return catalogBrowser() != nullptr; }));
  auto* catalog = catalogBrowser();
  ASSERT_TRUE(waitLoaded(catalog, "/list/game?ver=v2"));
  QSignalSpy loads(catalog, &QWebEngineView::loadFinished);
  click(button(&window(), "btn_zhenhe"));
  ASSERT_EQ(window().currentPage(), 1);
  ASSERT_TRUE(waitFor([&] { return !loads.isEmpty(); }));
  ASSERT_TRUE(waitLoaded(catalog, "/list/game?ver=v2"));
  screenshot(&window(), "catalog_games");
  auto picked = [&] {
    bw::MutexLock lock(app->context().listsMutex);
    return app->context().selectedResources.size();
  };
  auto pick = [&](const nlohmann::json& rec) {
    const auto before = picked();
    clickLink(catalog, rec.value("resId", ""));
    ASSERT_TRUE(waitFor([&] { return picked() == before + 1; }, 20)) << testing::PrintToString(prompt.texts());
  };
  auto tab = [&](const char* name) {
    clickElement(catalog, QStringLiteral("document.querySelector('#resources .tabs button[data-tab=%1]')").arg(name));
  };
  pick(game);
  // The page moves on to the mods, filtered to the chosen game's version.
  ASSERT_TRUE(waitFor([&] {
    return showing(catalog, card(plainMod.value("resId", ""))) &&
           runJs(catalog->page(), "document.querySelector('#resources select.ver').value").toString() == "1.7.10";
  })) << runJs(catalog->page(), "location.href + ' ' + document.getElementById('resources').outerHTML.slice(0, 300)")
             .toString()
             .toStdString();
  EXPECT_FALSE(showing(catalog, card(otherVersion.value("resId", ""))));
  EXPECT_TRUE(catalog->url().toString().endsWith("/list/game?ver=v2"));
  pick(plainMod);

  // The search box finds the second mod; emptied, it shows the whole list again.
  clickElement(catalog, "document.querySelector('#resources input.search')");
  QTest::keyClicks(catalog->focusProxy(), "TECH");
  ASSERT_TRUE(waitFor([&] { return !showing(catalog, card(plainMod.value("resId", ""))); }));
  EXPECT_TRUE(showing(catalog, card(zippedMod.value("resId", ""))));
  pick(zippedMod);
  clickElement(catalog, "document.querySelector('#resources input.search')");  // the link took the focus
  QTest::keyClick(catalog->focusProxy(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(catalog->focusProxy(), Qt::Key_Backspace);
  ASSERT_TRUE(waitFor([&] { return showing(catalog, card(plainMod.value("resId", ""))); }));

  tab("gy");
  pick(shader);

  // An entry's detail page, and back to where the player was.
  tab("map");
  clickElement(catalog, card(map.value("resId", "")) + ".querySelector('a.detail')");
  ASSERT_TRUE(waitLoaded(catalog, "/ziyuan/" + QString::fromStdString(map.value("resId", ""))));
  screenshot(&window(), "catalog_detail");
  clickElement(catalog, "document.getElementById('back')");
  ASSERT_TRUE(waitLoaded(catalog, "/list/game?ver=v2"));
  ASSERT_TRUE(waitFor([&] {
    return showing(catalog, "document.querySelector('#resources .tabs')") &&
           runJs(catalog->page(), "document.querySelector('#resources select.ver').value").toString() == "1.7.10";
  }));
  if (!showing(catalog, card(map.value("resId", "")))) tab("map");
  pick(map);
  screenshot(&window(), "catalog_resources");

  auto text = [&](const char* name) { return qobject_cast<QLabel*>(control(name))->text().toStdString(); };
  EXPECT_EQ(text("lb_gameName_select"), "1.7.10 >");
  EXPECT_EQ(text("Label4"), "2");
  EXPECT_EQ(text("Label5"), "1");
  EXPECT_EQ(text("Label7"), "1");
  EXPECT_EQ(text("Label8"), "0M");
  EXPECT_EQ(text("Label9"), bw::sizeText(mb * 1048576));
  EXPECT_EQ(control("Image7")->property("art").toString(), "img_mod_o");
  EXPECT_EQ(control("Image8")->property("art").toString(), "img_gy_o");
  EXPECT_EQ(control("Image10")->property("art").toString(), "img_map_o");

  click(button(&window(), "KOButton4"));
  // The pack is written on a worker: its row and the pack page follow the click.
  ASSERT_TRUE(waitFor([&] { return !app->core().main().packs().packRows().empty(); }));
  EXPECT_EQ(window().currentPage(), 0);
  ASSERT_EQ(app->core().main().packs().packRows().size(), 1u);
  const std::string id = app->core().main().packs().packRows()[0].imID;
  const std::string name = app->core().main().packs().packRows()[0].imName;
  // The row's bar and texts move while the archive comes in.
  std::string firstText;
  ASSERT_TRUE(waitFor(
      [&] {
        const auto* r = listed(id);
        if (r && firstText.empty() && !r->progressText.empty()) firstText = r->progressText;
        return r && r->progress > 0 && r->progress < 100 && r->progressText != firstText;
      },
      30))
      << (listed(id) ? listed(id)->stateText + " " + listed(id)->progressText + " " +
                           std::to_string(listed(id)->progress) + " " + std::to_string(listed(id)->imStatus)
                     : "no row")
      << testing::PrintToString(prompt.texts());
  server.clearFaults();
  ASSERT_TRUE(waitFor([&] { return configured(name); }, 180));
  // Configured and never run: the row shows its dates and "未调试".
  ASSERT_TRUE(waitFor([&] { return listed(id) && listed(id)->imStatus == 1; }));
  EXPECT_TRUE(listed(id)->dbgTime.empty());
  // Everything picked is in its place in the pack's folder.
  const auto folder = dir / "disk" / "Blockwright" / name;
  for (const char* file :
       {"play-1.7.10.sh", ".minecraft/mods/copperpipes-1.7.10.jar", ".minecraft/mods/TechBundle/techcore-1.0.jar",
        ".minecraft/shaderpacks/softlight-shaders.zip", ".minecraft/saves/空岛生存/level.dat"})
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / file)) << file;

  // Run: the game's launcher leaves its marker in the pack folder.
  clickRow(id, 2);
  ASSERT_FALSE(platform.files().empty());
  ASSERT_TRUE(waitFor([&] {
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
      if (e.path().filename() == "game-started.txt") return true;
    return false;
  }));

  // Editor: switch the first mod off and apply.
  clickRow(id, 1);
  ASSERT_EQ(window().currentPage(), 2);
  const auto& rows = app->core().main().editor().editRows();
  int modRow = -1;
  for (std::size_t i = 0; i < rows.size() && modRow < 0; ++i)
    if (rows[i].resID == modIds[0]) modRow = static_cast<int>(i);
  ASSERT_GE(modRow, 0);
  const std::string modId = rows[static_cast<std::size_t>(modRow)].resID;
  std::string modFile;
  for (const auto& k : app->context().knownResources)
    if (k->resID == modId) modFile = k->resName;
  ASSERT_TRUE(std::filesystem::exists(folder / ".minecraft/mods" / modFile));
  clickEditCheck(modId);
  EXPECT_FALSE(app->core().main().editor().editRows()[static_cast<std::size_t>(modRow)].enabled);
  click(button(&window(), "KOButton7"));
  ASSERT_TRUE(waitFor([&] { return control("pl_config_complete")->isVisible(); }, 120));
  EXPECT_EQ(text("Label10"), "整合包配置完成!");
  EXPECT_FALSE(std::filesystem::exists(folder / ".minecraft/mods" / modFile));
  bw::RowSet status;
  ASSERT_EQ(app->core().db().OpenTable(status, "select resStatus from tbl_IntegrationInfo where imID = ? and resID = ?",
                                       {id, modId}),
            1);
  EXPECT_EQ(status.row(0).integer("resStatus"), 0);

  // A map added through the add-resource window joins the editor's list.
  const std::string mapId = entry("/list/mod?from=add&ver=v2", "红石实验室").value("resId", "");
  ASSERT_FALSE(mapId.empty());
  whenModal([&](QWidget* modal) {
    auto* add = qobject_cast<bw::gui::Tfrm_AddRes*>(modal);
    ASSERT_TRUE(add);
    ASSERT_TRUE(waitLoaded(add->browser(), "ver=v2"));
    const auto before = picked();
    clickElement(add->browser(), "document.querySelector('.tabs button[data-tab=map]')");
    clickLink(add->browser(), mapId);
    ASSERT_TRUE(waitFor([&] { return picked() == before + 1; }));
    click(modal->findChild<QWidget*>("KOButton4"));  // "确定"
  });
  click(button(&window(), "btn_AddRes"));
  bool listed = false;
  for (const auto& r : app->core().main().editor().editRows()) listed = listed || r.resID == mapId;
  EXPECT_TRUE(listed);
  EXPECT_FALSE(control("pl_config_start")->isHidden());
  click(button(&window(), "KOButton6"));  // discard: back to the pack list
  EXPECT_EQ(window().currentPage(), 0);

  // Rename through the rename mode's row button, then delete.
  click(button(&window(), "btn_edit"));
  whenModal([](QWidget* modal) {
    auto* edit = modal->findChild<QLineEdit*>("edt_gamename");
    edit->setText(QStringLiteral("新名字"));
    click(button(modal, "btn_ok"));
  });
  clickRow(id, 4);
  EXPECT_TRUE(shown("整合包名称修改成功"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "disk/Blockwright/新名字"));
  click(button(&window(), "btn_Delete"));
  prompt.answer(true);
  clickRow(id, 0);
  EXPECT_TRUE(shown("确定要删除[新名字]吗?"));
  EXPECT_FALSE(std::filesystem::exists(dir / "disk/Blockwright/新名字"));
  EXPECT_TRUE(app->core().main().packs().packRows().empty());

  // What the program and its browser keep is in the program's data folder; beside it only the
  // launcher entry of the link scheme, where the desktop looks for it.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "data")) {
    const std::string beside = entry.path().filename().string();
    EXPECT_TRUE(beside == "blockwright" || beside == "applications") << "written beside the data folder: " << beside;
  }
}

TEST_F(DesktopRoad, ImportAConfirmedPackAndUploadOneToTheCloudPage) {
  ASSERT_TRUE(open());
  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<bw::gui::Tfrm_ImportGame*>(modal);
    // Focus follows a click only in the active window; without a window manager the box
    // becomes active when it asks, so ask and wait for it before the click.
    dialog->activateWindow();
    waitFor([&] { return dialog->isActiveWindow(); });
    QTest::mouseClick(dialog->codeEdit(), Qt::LeftButton);
    QTest::keyClicks(dialog->codeEdit(), "NOMAP001");
    EXPECT_EQ(dialog->codeEdit()->text(), QStringLiteral("NOMAP001"));
    click(dialog->okButton());
    // A box still open after the request would hold the test for ever: it fails instead.
    if (!waitFor([&] { return !dialog->isVisible(); })) dialog->reject();
  });
  click(button(&window(), "KOButton13"));
  ASSERT_TRUE(window().importList());
  click(button(window().importList(), "KOButton1"));
  ASSERT_TRUE(waitFor([&] { return configured("没有地图的整合包"); }, 180));

  // Logged in, the pack's row offers the upload.
  app->core().main().navigation().ApplyLogin("u-test|Tester|" + server.siteUrl() + "/nohead.png|1");
  const std::string id = row("没有地图的整合包")->imID;
  clickRow(id, 3);
  ASSERT_TRUE(control("pl_up_begin")->isVisible());
  EXPECT_EQ(qobject_cast<QLabel*>(control("lb_up_caption"))->text(), QStringLiteral("即将上传:没有地图的整合包"));
  // A reply in capitals is no success.
  server.setFault("act=upload", {{"reply", "OK"}});
  prompt.answer(true);  // retry
  click(button(&window(), "KOButton11"));
  ASSERT_TRUE(waitFor([&] { return !window().uploadRunning(); }));
  EXPECT_TRUE(shown("上传失败,重试请按确定"));
  ASSERT_TRUE(control("pl_up_begin")->isVisible());
  server.clearFaults();
  server.setFault("act=upload", {{"delayMs", 800}});
  click(button(&window(), "KOButton11"));
  // The window keeps working while the server takes its time.
  EXPECT_TRUE(window().uploadRunning());
  EXPECT_TRUE(control("pl_up_ing")->isVisible());
  ASSERT_TRUE(waitFor([&] { return control("pl_up_Complete")->isVisible(); }));
  std::string code;
  for (const auto& e : server.log())
    if (e.value("act", "") == "upload" && e.contains("uploadCode")) code = e["uploadCode"].get<std::string>();
  ASSERT_FALSE(code.empty());
  // The cloud page is loaded again, stamped with the time, and lists the new code.
  auto* cloud = window().findChild<bw::gui::TKOBrowser*>("cloudBrowser");
  ASSERT_TRUE(cloud);
  ASSERT_TRUE(waitFor([&] {
    return cloud->url().toString().contains(QStringLiteral("/cloud/u-test?t=")) &&
           runJs(cloud->page(), "document.body ? document.body.innerText : ''")
               .toString()
               .contains(QString::fromStdString(code));
  }));
  const QString stamp = cloud->url().query().mid(2);
  EXPECT_EQ(stamp.size(), 14);
  // The cloud page itself lists the pack with what it holds.
  click(button(&window(), "btn_CloudSave"));
  ASSERT_EQ(window().currentPage(), 3);
  ASSERT_TRUE(waitLoaded(cloud, "/cloud/u-test"));
  const QString listedText = runJs(cloud->page(), "document.getElementById('packs').innerText").toString();
  EXPECT_TRUE(listedText.contains(QString::fromStdString(code)) && listedText.contains("Lantern Lights"))
      << listedText.toStdString();
  screenshot(&window(), "catalog_cloud");
}

TEST_F(DesktopRoad, SecondStartHandsItsShareLinkToTheRunningProgram) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "run").string());
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  setLocation(dir / "disk");
  auto instance = bw::SingleInstance::acquire(dir / "run");
  ASSERT_EQ(instance->role(), bw::SingleInstance::Role::First);
  bw::gui::DesktopOptions options;
  options.prompt = &prompt;
  options.platform = &platform;
  options.web = false;
  app = std::make_unique<bw::gui::DesktopApp>(std::move(instance), options);
  ASSERT_TRUE(app->start({}));

  // A second start with a share link for a code no local pack carries: the running program
  // imports it.
  QProcess second;
  second.start(QString::fromStdString(std::string(BW_BIN_DIR) + "/blockwright"), {"bwpk://share=NOMAP001"});
  ASSERT_TRUE(waitFor([&] { return window().importList() != nullptr; }));
  EXPECT_TRUE(window().activationRequested());
  ASSERT_TRUE(waitFor([&] { return second.state() == QProcess::NotRunning; }));
  EXPECT_EQ(second.exitCode(), 0);
  click(button(window().importList(), "KOButton1"));
  ASSERT_TRUE(waitFor([&] { return configured("没有地图的整合包"); }, 180));
  EXPECT_EQ(row("没有地图的整合包")->invode, "NOMAP001");

  // The same link once more: now a local pack carries the code, so its game starts.
  const auto startsBefore = platform.files().size();
  QProcess third;
  third.start(QString::fromStdString(std::string(BW_BIN_DIR) + "/blockwright"), {"bwpk://share=NOMAP001"});
  ASSERT_TRUE(waitFor([&] { return third.state() == QProcess::NotRunning; }));
  EXPECT_EQ(third.exitCode(), 0);
  ASSERT_TRUE(waitFor([&] { return platform.files().size() > startsBefore; }))
      << (prompt.texts().empty() ? std::string() : prompt.texts().back());
}

}  // namespace
