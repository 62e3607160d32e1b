// The main window and its dialogs over the real core, the real database and the real
// devserver.
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/workflow/app_core.h"
#include "core/workflow/settings_presenter.h"
#include "desktop_fixture.h"
#include "gui/windows/about_dialog.h"
#include "gui/windows/import_dialog.h"
#include "gui/windows/widgets.h"

namespace {

using namespace bwtest;

// Any only requires the widget to exist; Text requires a QLabel or TKOButton; Image requires a
// QLabel.
enum class Kind { Any, Text, Image };

// Every control name the core addresses, with the kind of widget its calls need. Read from
// the core's own sources, so a name misspelt there (or here) fails instead of doing nothing.
std::map<std::string, Kind> addressedControls() {
  std::map<std::string, Kind> names;
  const std::filesystem::path root = BW_SOURCE_DIR;
  // Group 1 is the setter and group 2 the first argument, which must be a string literal of word
  // characters; a name passed through a variable or containing other characters is not picked up
  // by this pattern.
  const std::regex call(R"((setText|setVisible|setEnabled|setImage|showConfigPanel)\(\s*\"(\w+)\")");
  // Matches a loop over a braced list of literals whose body calls a setter with the loop
  // variable: the back-reference \1 ties the argument to the loop variable. Example: for (const
  // char* n : {"a", "b"}) setText(n gives a and b as Text.
  const std::regex loop(
      R"(for \(const char\* (\w+) : \{([^}]*)\}\)\s*\{?\s*(setText|setVisible|setEnabled|setImage)\(\1)");
  const std::regex literal(R"(\"(\w+)\")");
  auto kindOf = [](const std::string& fn) {
    return fn == "setText" ? Kind::Text : fn == "setImage" ? Kind::Image : Kind::Any;
  };
  // try_emplace keeps an existing entry, and only a specific kind overwrites it, so Any never
  // replaces Text or Image; between two specific kinds the later one seen wins.
  auto note = [&](const std::string& name, Kind k) {
    auto& slot = names.try_emplace(name, k).first->second;
    if (k != Kind::Any) slot = k;
  };
  // directory_iterator does not descend into subfolders, so only files directly in these three
  // folders are read.
  for (const char* folder : {"src/core/workflow", "src/core/assembly", "src/core/download"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
      // The whole file goes into one string, so \s* in the patterns can span line breaks.
      std::ifstream in(entry.path());
      std::stringstream buffer;
      buffer << in.rdbuf();
      const std::string text = buffer.str();
      for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
        note((*it)[2].str(), kindOf((*it)[1].str()));
      for (std::sregex_iterator it(text.begin(), text.end(), loop), end; it != end; ++it) {
        const std::string list = (*it)[2].str();
        // Reuses the outer loop's default-constructed end iterator, which serves as the end for
        // any sregex_iterator.
        for (std::sregex_iterator l(list.begin(), list.end(), literal); l != end; ++l)
          note((*l)[1].str(), kindOf((*it)[3].str()));
      }
    }
  }
  return names;
}

class MainWindowTest : public DesktopFixture {};

TEST_F(MainWindowTest, EveryControlTheCoreAddressesExistsWithAFittingKind) {
  ASSERT_TRUE(open());
  // Collected before the window's own names are added, so the check below tests only what the
  // sources yielded.
  auto names = addressedControls();
  // The list must really come from the sources: a broken pattern would test nothing.
  for (const char* known : {"lb_gameName_select", "Label9", "pl_config_ing", "img_config", "pl_up_begin", "pl_Java"})
    EXPECT_TRUE(names.count(known)) << known;
  // The window's own names: the navigation, the title strip, the pages and their panels.
  for (const char* own :
       {"pl_left",        "KOButton16",  "KOButton14", "btn_Mine",     "btn_zhenhe", "btn_CloudSave",
        "KOButton15",     "KOButton13",  "KOButton2",  "img_Login",    "img_Head",   "img_Border",
        "pl_cen_top",     "Image1",      "KOButton3",  "btn_mini",     "btn_Close",  "PC",
        "TabSheet1",      "TabSheet2",   "TabSheet3",  "TabSheet4",    "Panel5",     "MCCollectionList1",
        "pl_Mine_bottom", "KOButton8",   "KOButton11", "KOButton12",   "KOButton1",  "KOButton5",
        "pl_web",         "Panel7",      "KOButton4",  "Panel8",       "Label3",     "MCEditCollection1",
        "pl_bottom",      "KOButton7",   "KOButton6",  "KOButton9",    "KOButton10", "pl_cloud",
        "pl_right",       "lb_nickName", "lb_imCount", "btn_loginout", "btn_java",   "Label1",
        "Label10"})
    names.try_emplace(own, Kind::Any);
  for (const auto& [name, kind] : names) {
    QWidget* w = control(name.c_str());
    // ASSERT stops the test at the first missing name, so the kind checks never see null.
    ASSERT_TRUE(w) << "no widget named " << name;
    if (kind == Kind::Text) {
      EXPECT_TRUE(qobject_cast<QLabel*>(w) || qobject_cast<bw::gui::TKOButton*>(w)) << name << " cannot show a text";
    }
    if (kind == Kind::Image) {
      EXPECT_TRUE(qobject_cast<QLabel*>(w)) << name << " cannot show a picture";
    }
  }
}

TEST_F(MainWindowTest, MainWindowLooksAsSpecifiedAndOpensOnTheWorksPage) {
  ASSERT_TRUE(open());
  auto& w = window();
  EXPECT_EQ(w.size(), QSize(900, 650));
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w.palette().color(QPalette::Window), QColor("#8133CB"));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("我的世界Blockwright"));
  // Pages are checked by stack index: 3 is the works page, 1 the catalog and 0 the packs page, as
  // the clicks below show.
  EXPECT_EQ(w.currentPage(), 3);  // KOButton14, the works page
  EXPECT_TRUE(button(&w, "KOButton14")->Down());
  EXPECT_EQ(control("pl_right")->height(), 558);
  EXPECT_FALSE(control("pl_createNew")->isHidden());
  // isHidden reads each widget's own flag, so it works even where a parent is not shown.
  for (const char* hidden : {"pl_up_begin", "pl_up_ing", "pl_up_Complete", "pl_UserInfo", "img_Head", "img_Border"})
    EXPECT_TRUE(control(hidden)->isHidden()) << hidden;

  click(button(&w, "btn_zhenhe"));
  EXPECT_EQ(w.currentPage(), 1);
  EXPECT_EQ(qobject_cast<QLabel*>(control("lb_gameName_select"))->text(), QStringLiteral("选择1个游戏              >"));
  click(button(&w, "btn_Mine"));
  EXPECT_EQ(w.currentPage(), 0);
  EXPECT_FALSE(button(&w, "btn_zhenhe")->Down());
}

TEST_F(MainWindowTest, LoggedOutArchiveAndWishingTreeAskToLogIn) {
  ASSERT_TRUE(open());
  // The answer is queued before the click, because the question is asked synchronously inside the
  // click.
  prompt.answer(false);
  click(button(&window(), "btn_CloudSave"));
  ASSERT_TRUE(shown("你还没有登录,是否登录?"));
  // "No" right after start: back to the page used last, the works page stays.
  EXPECT_EQ(window().currentPage(), 3);
  // Clearing first means the second shown() can only match the question raised by KOButton15.
  prompt.clear();
  prompt.answer(false);
  click(button(&window(), "KOButton15"));
  EXPECT_TRUE(shown("你还没有登录,是否登录?"));
}

TEST_F(MainWindowTest, FirstRunWithoutLocationEndsWhenSettingsAreCancelled) {
  // Set before open(false) because on a first run open() shows this dialog modally; cancelling
  // makes open() fail, leave the window unshown and request exactly one quit.
  whenModal([](QWidget* modal) {
    EXPECT_EQ(modal->objectName(), "frm_Setting");
    EXPECT_EQ(modal->size(), QSize(400, 220));
    click(button(modal, "btn_Cancel"));
  });
  EXPECT_FALSE(open(false));
  EXPECT_FALSE(window().isVisible());
  EXPECT_EQ(quits, 1);
}

TEST_F(MainWindowTest, FirstRunChoosingALocationGoesOn) {
  // Offered without the second argument, the location starts unselected, as the handler checks.
  platform.offer(dir / "disk");
  whenModal([](QWidget* modal) {
    auto* combo = modal->findChild<QComboBox*>("cmb_Disk");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->currentIndex(), -1);
    // "确定" with nothing chosen is refused and the dialog stays.
    click(button(modal, "btn_OK"));
    EXPECT_TRUE(modal->isVisible());
    combo->setCurrentIndex(0);
    click(button(modal, "btn_OK"));
  });
  ASSERT_TRUE(open(false));
  // The message comes from the first OK, pressed while nothing was chosen; the second OK then
  // creates the folder tree on the offered disk.
  EXPECT_TRUE(shown("你选择的路径不存在,请重新选择"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "disk" / "Blockwright" / "Resources"));
  EXPECT_TRUE(window().isVisible());
}

TEST_F(MainWindowTest, FirstRunOffersTheOnlyLocationAnyFolderAndNoWipe) {
  // With the second argument true, the single offered location is already chosen when the dialog
  // opens, as checked below.
  platform.offer(dir / "disk", true);
  const std::filesystem::path own = dir / "own folder";
  std::filesystem::create_directories(own);
  whenModal([&](QWidget* modal) {
    auto* combo = modal->findChild<QComboBox*>("cmb_Disk");
    ASSERT_TRUE(combo);
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentIndex(), 0);  // the only choice is made already
    // Nothing exists yet that a wipe could remove.
    EXPECT_TRUE(button(modal, "btn_init")->isHidden());
    EXPECT_TRUE(modal->findChild<QLabel*>("Label1")->isHidden());
    // The file picker opened by btn_browse runs its own modal loop inside the settings dialog's
    // loop, so its handler is registered before the click.
    whenModal([&](QWidget* picker) {
      auto* files = qobject_cast<QFileDialog*>(picker);
      ASSERT_TRUE(files);
      files->setDirectory(QString::fromStdString(dir.path().string()));
      files->selectFile(QString::fromStdString(own.string()));
      static_cast<QDialog*>(files)->accept();
    });
    click(button(modal, "btn_browse"));
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentIndex(), 1);
    // Each entry is the path followed by a free-space suffix.
    EXPECT_TRUE(combo->currentText().startsWith(QString::fromStdString(own.string()) + " 剩余容量: "));
    click(button(modal, "btn_OK"));
  });
  ASSERT_TRUE(open(false));
  EXPECT_TRUE(std::filesystem::is_directory(own / "Blockwright" / "Resources"));
  // Choosing the own folder leaves the offered disk untouched.
  EXPECT_FALSE(std::filesystem::exists(dir / "disk" / "Blockwright"));

  // Once there is something, the wipe is offered.
  whenModal([](QWidget* modal) {
    EXPECT_FALSE(button(modal, "btn_init")->isHidden());
    click(button(modal, "btn_Cancel"));
  });
  window().showSettingsDialog();
}

TEST_F(MainWindowTest, TheWipeKeepsTheDialogOpenAndSayingSoUntilThePacksAreGone) {
  ASSERT_TRUE(open());
  const std::filesystem::path root = dir / "disk" / "Blockwright";
  // 3000 files spread over 10 subfolders, enough that the removal is still running when the
  // handler looks.
  for (int i = 0; i < 3000; ++i) writeText(root / "A" / std::to_string(i % 10) / std::to_string(i), "x");
  bool looked = false;
  whenModal([&](QWidget* modal) {
    click(button(modal, "btn_init"));
    // The removal's end needs this thread, so what follows sees the wipe still running.
    EXPECT_TRUE(modal->isVisible());
    EXPECT_EQ(modal->findChild<QLabel*>("Label1")->text(), QStringLiteral("正在初始化软件..."));
    for (const char* name : {"btn_init", "btn_OK", "btn_Cancel"})
      EXPECT_FALSE(button(modal, name)->isEnabled()) << name;
    // A reject while the wipe runs must be refused; the next line checks that the dialog is still
    // shown.
    static_cast<QDialog*>(modal)->reject();
    EXPECT_TRUE(modal->isVisible()) << "not closed half-way";
    looked = true;
  });
  EXPECT_TRUE(window().showSettingsDialog());
  EXPECT_TRUE(looked);
  EXPECT_TRUE(shown("初始化成功,请重新打开Blockwright!"));
  EXPECT_FALSE(std::filesystem::exists(root / "A"));
}

TEST_F(MainWindowTest, CaptionsFitTheirButtonsAndStayReadableUnderThePointer) {
  ASSERT_TRUE(open());
  // Every captioned picture button of the window holds its caption whole.
  int captioned = 0;
  for (auto* b : window().findChildren<bw::gui::TKOButton*>()) {
    if (!b->ShowCaption() || b->Caption().isEmpty()) continue;
    ++captioned;
    // The caption's pixel advance must be at most the width less 4; for example, an 80 px wide
    // button allows a caption of up to 76 px.
    EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->Caption()), b->width() - 4) << b->objectName().toStdString();
  }
  // A floor on the count, so that a search finding no captioned buttons cannot pass.
  EXPECT_GE(captioned, 8);
  // The outlined buttons fill with purple under the pointer: their purple caption turns white.
  window().showPage(2);
  auto* start = button(&window(), "KOButton7");
  const QColor before = start->FontColor();
  QTest::mouseMove(start, start->rect().center());
  ASSERT_TRUE(waitFor([&] { return start->FontColor() == QColor(Qt::white); }, 5));
  // Moving to the window's corner leaves the button, and the caption must return to its earlier
  // color.
  QTest::mouseMove(&window(), QPoint(5, 5));
  ASSERT_TRUE(waitFor([&] { return start->FontColor() == before; }, 5));
}

TEST_F(MainWindowTest, AboutBoxShowsVersionCreditsTheRealEngineAndClosesOnEscape) {
  ASSERT_TRUE(open());
  // Built directly with a version and a link; the platform records every URL it is asked to open,
  // in order.
  bw::gui::TAboat_Frm about("1.0.0.1", "http://example.invalid/", platform, &window());
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  EXPECT_EQ(about.findChild<QLabel*>("Label1")->text(), QStringLiteral("版本号：1.0.0.1"));
  auto* credit = about.findChild<QLabel*>("Label3");
  EXPECT_EQ(credit->text(), QStringLiteral("下载引擎由 libcurl 提供技术支持"));
  QTest::mouseClick(credit, Qt::LeftButton);
  QTest::mouseClick(about.findChild<QLabel*>("Label2"), Qt::LeftButton);
  // The credit label opens the libcurl site, then Label2 opens the link given to the constructor.
  EXPECT_EQ(platform.urls(), (std::vector<std::string>{"https://curl.se/", "http://example.invalid/"}));
  QTest::keyClick(&about, Qt::Key_Escape);
  EXPECT_FALSE(about.isVisible());
  about.show();
  // Shown again to check that Return closes the box as well as Escape.
  QTest::keyClick(&about, Qt::Key_Return);
  EXPECT_FALSE(about.isVisible());
}

TEST_F(MainWindowTest, RenameCountsCharactersAndTreatsTheOwnNameAsTaken) {
  ASSERT_TRUE(open());
  // The folder is created alongside the database row inserted below, so the pack exists both on
  // disk and in the table.
  std::filesystem::create_directories(dir / "disk" / "Blockwright" / "Old");
  auto& db = app->core().db();
  ASSERT_TRUE(
      db.ExecSQL("insert into tbl_IntegrationList (imID, gameID, imName, creater, imStatus) values "
                 "('AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', 'G', 'Old', '', 1)"));
  whenModal([](QWidget* modal) {
    auto* edit = modal->findChild<QLineEdit*>("edt_gamename");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), "Old");
    // Pressing OK with the unchanged name is refused as taken and keeps the dialog open.
    click(button(modal, "btn_ok"));  // its own name: taken
    EXPECT_TRUE(modal->isVisible());
    // Seventy characters outside the basic plane: 140 UTF-16 units, cut to 64 characters.
    edit->clear();
    typeText(edit, QString::fromUtf8("🙂").repeated(70));
    EXPECT_EQ(edit->text(), QString::fromUtf8("🙂").repeated(64));
    // 64 Chinese characters fit a folder name.
    edit->clear();
    typeText(edit, QString::fromUtf8("名").repeated(70));
    EXPECT_EQ(edit->text(), QString::fromUtf8("名").repeated(64));
    // This second OK succeeds, so after showRenameDialog returns both messages must have been
    // raised, the refusal and then the success.
    click(button(modal, "btn_ok"));
  });
  window().showRenameDialog("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Old");
  EXPECT_TRUE(shown("整合包名字已存在,换一个试试吧"));
  EXPECT_TRUE(shown("整合包名称修改成功"));
  // The pack's folder now carries the new 64-character name.
  EXPECT_TRUE(
      std::filesystem::is_directory(dir / "disk" / "Blockwright" / QString::fromUtf8("名").repeated(64).toStdString()));
}

TEST_F(MainWindowTest, ImportDialogPlaceholderEnterAndFailureKeepTheDialogOpen) {
  ASSERT_TRUE(open());
  bool checked = false;
  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<bw::gui::Tfrm_ImportGame*>(modal);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->size(), QSize(700, 230));
    // The hint is held as the edit's own text: it is cleared when the edit takes focus and put
    // back when focus leaves an empty edit.
    QLineEdit* edit = dialog->codeEdit();
    EXPECT_EQ(edit->text(), QStringLiteral("输入提取码"));
    // Focus follows a click only in the active window; without a window manager the box
    // becomes active when it asks, so ask and wait for it before the click.
    dialog->activateWindow();
    ASSERT_TRUE(waitFor([&] { return dialog->isActiveWindow(); }));
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_TRUE(edit->text().isEmpty());
    dialog->okButton()->setFocus();
    EXPECT_EQ(edit->text(), QStringLiteral("输入提取码"));
    QTest::mouseClick(edit, Qt::LeftButton);
    // The spaces around the code are typed on purpose; the server log below shows that they were
    // cut off before sending.
    QTest::keyClicks(edit, "  NOSUCHCODE  ");
    QTest::keyClick(edit, Qt::Key_Return);  // Enter sends
    // OK is disabled while the request runs and enabled again after the failure, with the dialog
    // still open.
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return dialog->okButton()->isEnabled(); }));
    EXPECT_TRUE(dialog->isVisible());
    checked = true;
    dialog->close();
  });
  click(button(&window(), "KOButton13"));
  EXPECT_TRUE(checked);
  // An unknown code says so, in its own words.
  EXPECT_TRUE(shown("没有找到提取码为 NOSUCHCODE 的整合包"));
  // The code went out trimmed.
  bool sent = false;
  for (const auto& e : server.log())
    if (e.value("act", "") == "downMasterInfo") sent = e["fields"].value("incode", "") == "NOSUCHCODE";
  EXPECT_TRUE(sent);
}

TEST_F(MainWindowTest, ImportDialogClosedWhileTheRequestRunsLeavesNothingBehind) {
  ASSERT_TRUE(open());
  // The 1500 ms delay makes sure the dialog is closed before the answer arrives.
  server.setFault("act=downMasterInfo", {{"delayMs", 1500}});
  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<bw::gui::Tfrm_ImportGame*>(modal);
    dialog->codeEdit()->setText("DEMO2024");
    click(dialog->okButton());
    click(dialog->closeButton());
  });
  click(button(&window(), "KOButton13"));
  // The answer arrives after the dialog has gone: no list window, no message, no selection.
  ASSERT_TRUE(waitFor([&] { return !app->core().importRunning(); }));
  EXPECT_FALSE(window().importList());
  EXPECT_FALSE(shown("获取游戏清单失败"));
  // The lists are shared, so they are read under listsMutex, which stays held until the end of the
  // test.
  bw::MutexLock lock(app->context().listsMutex);
  EXPECT_TRUE(app->context().selectedResources.empty());
}

TEST_F(MainWindowTest, ImportListOpensOnSuccessIsOneOfAKindAndCancelEmptiesTheLists) {
  ASSERT_TRUE(open());
  whenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<bw::gui::Tfrm_ImportGame*>(modal);
    dialog->codeEdit()->setText("DEMO2024");
    click(dialog->okButton());
  });
  click(button(&window(), "KOButton13"));  // returns when the dialog has closed on success
  ASSERT_TRUE(window().importList());
  auto* list = window().importList();
  EXPECT_EQ(list->windowTitle(), QStringLiteral("整合包清单"));
  EXPECT_EQ(list->findChild<QLabel*>("Panel1")->text(), QStringLiteral("   生存冒险整合包"));
  EXPECT_EQ(list->findChild<QLabel*>("Label2")->text(), QStringLiteral("方块史蒂夫"));
  EXPECT_FALSE(list->parentWidget());  // a taskbar entry of its own
  // QPointer turns null if the first list window is deleted, so the wait below accepts either a
  // deleted or a hidden window.
  QPointer<QWidget> first = list;
  // A second import while a list is shown must replace it with a new window, leaving only one.
  app->core().startImport("SRVLIST1");
  ASSERT_TRUE(waitFor([&] { return window().importList() && window().importList() != first; }));
  ASSERT_TRUE(waitFor([&] { return first.isNull() || !first->isVisible(); }));
  // Cancel on the new list must leave all three context lists empty.
  click(button(window().importList(), "btn_Cancel"));
  bw::MutexLock lock(app->context().listsMutex);
  EXPECT_TRUE(app->context().selectedResources.empty());
  EXPECT_TRUE(app->context().downloadList.empty());
  EXPECT_TRUE(app->context().importedItems.empty());
}

}  // namespace
