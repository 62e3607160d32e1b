// The setup wizard's window over a real installer file: real files installed into a
// temporary home, a stand-in program that records how it was started, real clicks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <memory>

#include "core/common/fs_util.h"
#include "core/common/ini_file.h"
#include "core/common/util.h"
#include "installer/payload.h"
#include "installer/processes.h"
#include "installer/wizard/main_frm.h"
#include "installer_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace bw::installer;
namespace fs = std::filesystem;

constexpr const char* kNewVersion = "1.0.0.5";
constexpr const char* kOldVersion = "1.0.0.2";
constexpr int kFiles = 10;  // the payload's files: progress steps of 10 %

struct Box {
  QString text, caption;
};

struct WizardTest : ::testing::Test {
  bwtest::TempDir tmp;
  fs::path home = tmp / "home";
  SystemPaths paths = bwtest::pathsUnder(home);
  fs::path installer = tmp / "BlockwrightSetup";
  fs::path oldDir = home / "old/Blockwright";
  bwtest::ScopedEnv marker{"BW_FAKE_PROGRAM_MARKER", (tmp / "started").string()};
  std::unique_ptr<InstallerState> state;
  std::unique_ptr<TMain_Frm> frm;
  std::vector<Box> boxes;

  void SetUp() override {
    fs::create_directories(home / "Desktop");
    // The installer is a program of the new version with the payload behind it.
    bwtest::copyWithVersion(FAKE_PROGRAM, tmp / "image", kNewVersion);
    std::string image;
    ASSERT_TRUE(bw::readFile(tmp / "image", image));
    std::vector<bwtest::FileSpec> files = {{"config.ini", "appdata", "[MAIN]\n"}, {"blockwright", "app", image}};
    for (int i = 2; i < kFiles; ++i)
      files.push_back({"data/part" + std::to_string(i) + ".txt", "app", std::string(1000 * i, 'a' + i)});
    bwtest::RawPayload p = bwtest::rawPayload(files);
    p.image = image;
    bwtest::writeText(installer, bwtest::assemble(p));
  }

  void TearDown() override {
    frm.reset();
    killProcesses((oldDir / kProgramFile).string());
  }

  // An older installation, recorded as the installer records it; running when asked.
  void installOld(bool running) {
    bwtest::copyWithVersion(FAKE_PROGRAM, oldDir / kProgramFile, kOldVersion);
    bw::IniFile(paths.installRecord()).writeString("Blockwright", "path", oldDir.string());
    if (!running) return;
    bwtest::ScopedEnv stay("BW_FAKE_PROGRAM_STAY", "1");
    std::string error;
    ASSERT_TRUE(startDetached(oldDir / kProgramFile, {}, {}, error)) << error;
    ASSERT_TRUE(waitForStarts(1));  // its line is written: it is up and waiting
    ASSERT_TRUE(isProcessRunning((oldDir / kProgramFile).string()));
  }

  // The window as `install-wizard` opens it.
  void open() {
    frm.reset();  // a window of an earlier round goes before its state
    state = std::make_unique<InstallerState>();
    initInstallerState(*state, installer, paths);
    checkInstalled(*state);
    state->programRunning = state->upgrading && isProcessRunning((state->oldInstallDir / kProgramFile).string());
    frm = std::make_unique<TMain_Frm>(*state);
    frm->setBoxHandler([this](const QString& text, const QString& caption, bw::PromptKind) {
      boxes.push_back({text, caption});
    });
    frm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
  }

  template <class W = QWidget>
  W* find(const char* name) {
    auto* w = frm->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void click(const char* name) {
    QWidget* w = find(name);
    ASSERT_TRUE(w && w->isVisible()) << name;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  // Clicks a button that starts the installation and waits for its end.
  int clickAndInstall(const char* name) {
    QSignalSpy done(frm.get(), &TMain_Frm::installDone);
    click(name);
    if (done.isEmpty() && !done.wait(60000)) return -1;
    return done.takeFirst().at(0).toInt();
  }
  std::vector<std::string> started() { return bwtest::readLines(tmp / "started"); }
  bool waitForStarts(std::size_t n) {
    return bwtest::waitFor([&] { return started().size() >= n; }) && started().size() == n;
  }
  fs::path autostartEntry() const { return paths.autostartDir / "blockwright.desktop"; }
};

constexpr int kFinished = static_cast<int>(RunResult::Status::Finished);
constexpr int kCancelled = static_cast<int>(RunResult::Status::Cancelled);

TEST_F(WizardTest, FreshInstallThroughOneClick) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(frm->size(), QSize(576, 420));
  EXPECT_TRUE(frm->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(frm->windowTitle(), "Blockwright  安装向导");
  EXPECT_EQ(frm->currentPage(), 0);
  EXPECT_EQ(find<QLineEdit>("SetupPath_edt")->text().toStdString(), paths.defaultInstallDir.string());
  auto* percent = find<QLabel>("lb_precent");
  EXPECT_FALSE(percent->isVisibleTo(frm.get()));

  // The percentage shows with the first file: by the second file's turn it is there.
  std::vector<int> seen;
  bool shownBySecondFile = false;
  frm->setProgressHook([&](int p) {
    seen.push_back(p);
    if (seen.size() == 2)
      QMetaObject::invokeMethod(
          frm.get(), [&] { shownBySecondFile = percent->isVisibleTo(frm.get()) && percent->text() == "0%"; },
          Qt::BlockingQueuedConnection);
  });
  QSignalSpy done(frm.get(), &TMain_Frm::installDone);
  click("KOButton1");
  EXPECT_EQ(frm->currentPage(), 2);
  ASSERT_TRUE(done.wait(60000));
  EXPECT_EQ(done.at(0).at(0).toInt(), kFinished);
  EXPECT_TRUE(shownBySecondFile);
  EXPECT_EQ(seen, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));

  const fs::path dir = paths.defaultInstallDir;
  EXPECT_EQ(frm->currentPage(), 3);
  EXPECT_EQ(find<QProgressBar>("RzProgressBar2")->value(), 100);
  EXPECT_EQ(bw::fileVersionText(dir / kProgramFile, false), kNewVersion);
  EXPECT_TRUE(fs::exists(dir / "Install.log"));
  EXPECT_EQ(bw::IniFile(paths.installRecord()).readString("Blockwright", "path"), dir.string());
  EXPECT_TRUE(started().empty());  // an interactive first install leaves the start to the user
  EXPECT_TRUE(boxes.empty());

  auto* box = find<QCheckBox>("RzCheckBox1");
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(box->text(), "开机启动Blockwright");
  click("KOButton5");  // "启动Blockwright"
  ASSERT_TRUE(waitForStarts(1));
  EXPECT_EQ(started()[0], dir.string());
  EXPECT_NE(bwtest::readText(autostartEntry()).find("Exec=\"" + (dir / kProgramFile).string() + "\""),
            std::string::npos);
  EXPECT_FALSE(frm->isVisible());
}

TEST_F(WizardTest, StartWithAutostartUntickedWritesNoEntry) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_EQ(clickAndInstall("KOButton1"), kFinished);
  QTest::mouseClick(find<QCheckBox>("RzCheckBox1"), Qt::LeftButton, {}, QPoint(8, 12));
  EXPECT_FALSE(find<QCheckBox>("RzCheckBox1")->isChecked());
  click("KOButton5");
  ASSERT_TRUE(waitForStarts(1));
  EXPECT_FALSE(fs::exists(autostartEntry()));
  EXPECT_FALSE(frm->isVisible());
}

// The custom page: the folder rules of this system, and a wrong folder kept on the page.
TEST_F(WizardTest, CustomFolderRules) {
  ASSERT_NO_FATAL_FAILURE(open());
  click("KOButton2");  // "自定义"
  ASSERT_EQ(frm->currentPage(), 1);
  auto* path = find<QLineEdit>("SetupPath_edt");
  for (const std::string& bad : {std::string(), std::string("games/here"), (tmp / "afile/sub").string()}) {
    bwtest::writeText(tmp / "afile", "a file, not a folder");
    boxes.clear();
    path->setText(QString::fromStdString(bad));
    click("KOButton4");  // "立即安装"
    ASSERT_EQ(boxes.size(), 1u) << bad;
    EXPECT_EQ(boxes[0].text, "安装路径错误，请选择！");
    EXPECT_EQ(boxes[0].caption, "提示信息");
    EXPECT_EQ(frm->currentPage(), 1);
  }
  click("KOButton7");  // "返回"
  EXPECT_EQ(frm->currentPage(), 0);
  click("KOButton2");

  // A typed folder keeps its case and gets the program's folder appended once.
  path->setText(QString::fromStdString((tmp / "My Games").string() + "/"));
  ASSERT_EQ(clickAndInstall("KOButton4"), kFinished);
  const fs::path dir = tmp / "My Games/Blockwright";
  EXPECT_EQ(path->text().toStdString(), dir.string());
  EXPECT_TRUE(fs::is_regular_file(dir / kProgramFile));
  EXPECT_EQ(bw::IniFile(paths.installRecord()).readString("Blockwright", "path"), dir.string());
  EXPECT_EQ(frm->currentPage(), 3);
}

// The same rule for a folder that already ends with the program's name, in any case.
TEST_F(WizardTest, TypedProgramFolderStaysAsTyped) {
  ASSERT_NO_FATAL_FAILURE(open());
  click("KOButton2");
  const fs::path dir = tmp / "Games/blockWRIGHT";
  find<QLineEdit>("SetupPath_edt")->setText(QString::fromStdString(dir.string()));
  ASSERT_EQ(clickAndInstall("KOButton4"), kFinished);
  EXPECT_TRUE(fs::is_regular_file(dir / kProgramFile));
  EXPECT_FALSE(fs::exists(dir / "Blockwright"));
}

TEST_F(WizardTest, BrowsePutsTheChosenFolderInTheBox) {
  ASSERT_NO_FATAL_FAILURE(open());
  click("KOButton2");
  fs::create_directories(tmp / "Chosen");
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->windowTitle().isEmpty() || dialog->windowTitle() == "Find Directory");
    dialog->setDirectory(QString::fromStdString((tmp / "Chosen").string()));
    dialog->selectFile(QString::fromStdString((tmp / "Chosen").string()));
    static_cast<QDialog*>(dialog)->accept();
  });
  click("KOButton3");  // "浏览"
  EXPECT_EQ(find<QLineEdit>("SetupPath_edt")->text().toStdString(), (tmp / "Chosen").string());
}

// Closing in the middle: the installation stops before the next file, and nothing of it
// lands, not even Install.log.
TEST_F(WizardTest, CloseDuringInstallStopsAtTheNextFile) {
  ASSERT_NO_FATAL_FAILURE(open());
  constexpr int k = 4;
  std::vector<int> seen;
  frm->setProgressHook([&](int p) {
    seen.push_back(p);
    if (p == k * 100 / kFiles)
      QMetaObject::invokeMethod(
          frm.get(), [&] { click("KOButton10"); }, Qt::BlockingQueuedConnection);
  });
  EXPECT_EQ(clickAndInstall("KOButton1"), kCancelled);
  EXPECT_EQ(seen, (std::vector<int>{0, 10, 20, 30, 40}));
  EXPECT_FALSE(frm->isVisible());
  // The folders made for the installation go with it; nothing half-written stays.
  EXPECT_FALSE(fs::exists(paths.defaultInstallDir));
  EXPECT_FALSE(fs::exists(paths.dataDir / "Install.log"));
  EXPECT_FALSE(fs::exists(paths.installRecord()));
  EXPECT_FALSE(fs::exists(autostartEntry()));
  EXPECT_TRUE(started().empty());
}

// The close buttons before and after the installation.
TEST_F(WizardTest, CloseButtons) {
  struct Case {
    const char* name;
    std::vector<const char*> before;  // buttons clicked first
    bool installs;
    bool starts;
  };
  const Case cases[] = {
      {"KOButton8", {}, false, false},             // start page: nothing chosen, nothing started
      {"KOButton9", {"KOButton2"}, false, false},  // custom page: likewise
      {"KOButton11", {"KOButton1"}, true, true},   // finished page: start it, autostart ticked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::create_directories(home / "Desktop");
    fs::remove(tmp / "started");
    ASSERT_NO_FATAL_FAILURE(open());
    for (const char* b : c.before) {
      if (std::string(b) == "KOButton1")
        ASSERT_EQ(clickAndInstall(b), kFinished);
      else
        click(b);
    }
    click(c.name);
    EXPECT_FALSE(frm->isVisible());
    EXPECT_EQ(fs::exists(paths.defaultInstallDir / kProgramFile), c.installs);
    if (c.starts) {
      ASSERT_TRUE(waitForStarts(1));
      EXPECT_EQ(started()[0], paths.defaultInstallDir.string());
    } else {
      EXPECT_TRUE(started().empty());
    }
    EXPECT_EQ(fs::exists(autostartEntry()), c.starts);
  }
}

// Upgrading while the program runs: the offer page with both versions.
TEST_F(WizardTest, UpgradeNowEndsTheRunningCopyAndInstalls) {
  ASSERT_NO_FATAL_FAILURE(installOld(true));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_EQ(frm->currentPage(), 4);
  EXPECT_EQ(find<QLabel>("Label1")->text(), kNewVersion);
  EXPECT_EQ(find<QLabel>("Label2")->text(), kOldVersion);
  QSignalSpy done(frm.get(), &TMain_Frm::installDone);
  click("KOButton13");               // "立即升级"
  EXPECT_EQ(frm->currentPage(), 4);  // the page stays while it upgrades
  EXPECT_FALSE(find("KOButton13")->isEnabled());
  EXPECT_FALSE(find("Label4")->isVisible());
  ASSERT_TRUE(done.wait(60000));
  EXPECT_EQ(done.at(0).at(0).toInt(), kFinished);
  EXPECT_FALSE(frm->isVisible());
  EXPECT_EQ(bw::fileVersionText(oldDir / kProgramFile, false), kNewVersion);
  // The old copy was ended; the new one was started in its folder.
  ASSERT_TRUE(waitForStarts(2));
  EXPECT_EQ(started()[1], oldDir.string());
  EXPECT_FALSE(fs::exists(autostartEntry()));
}

TEST_F(WizardTest, UpgradeLaterHandsOverToTheRunningCopy) {
  ASSERT_NO_FATAL_FAILURE(installOld(true));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_EQ(frm->currentPage(), 4);
  auto* later = find<QLabel>("Label4");
  QSignalSpy link(later, &QLabel::linkActivated);
  QTest::mouseClick(later, Qt::LeftButton, {}, later->rect().center());
  ASSERT_EQ(link.size(), 1);
  EXPECT_FALSE(frm->isVisible());
  ASSERT_TRUE(waitForStarts(2));  // the running copy, then its second start
  EXPECT_EQ(bw::fileVersionText(oldDir / kProgramFile, false), kOldVersion);
  EXPECT_TRUE(isProcessRunning((oldDir / kProgramFile).string()));
  EXPECT_FALSE(fs::exists(paths.defaultInstallDir));
}

TEST_F(WizardTest, UpgradePageCloseButtonOnlyCloses) {
  ASSERT_NO_FATAL_FAILURE(installOld(true));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_EQ(frm->currentPage(), 4);
  click("KOButton14");
  EXPECT_FALSE(frm->isVisible());
  EXPECT_EQ(started().size(), 1u);  // the running copy only
  EXPECT_EQ(bw::fileVersionText(oldDir / kProgramFile, false), kOldVersion);
}

TEST_F(WizardTest, DraggingTheBackgroundMovesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(open());
  QWidget* background = find("Image1");
  const QPoint start = frm->pos();
  const QPoint at(20, 20);
  QMouseEvent press(QEvent::MouseButtonPress, at, background->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(background, &press);
  const QPoint to = at + QPoint(50, 30);
  QMouseEvent move(QEvent::MouseMove, to, background->mapToGlobal(at) + QPoint(50, 30), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(background, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, to, background->mapToGlobal(at) + QPoint(50, 30), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(background, &release);
  EXPECT_EQ(frm->pos(), start + QPoint(50, 30));
}

// Installed for the whole machine: the finished page says why nothing is started, and
// neither its close button nor a log-on entry starts the program as root.
TEST_F(WizardTest, AsRootTheFinishedPageNeverStartsTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // A folder whose parents are root's alone (nothing under /tmp is: anyone may write /tmp).
  std::string base = (fs::path(BW_BIN_DIR).parent_path() / "root-wizard-XXXXXX").string();
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  ::chmod(base.c_str(), 0755);
  struct RemoveAfter {
    fs::path dir;
    ~RemoveAfter() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } removeAfter{base};
  if (!rootInstallRefusal(base).empty()) GTEST_SKIP() << "the build tree itself is not root's alone";
  paths.asRoot = true;
  paths.defaultInstallDir = fs::path(base) / "Blockwright";
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_EQ(clickAndInstall("KOButton1"), kFinished);
  ASSERT_EQ(frm->currentPage(), 3);
  EXPECT_TRUE(fs::is_regular_file(paths.defaultInstallDir / kProgramFile));
  EXPECT_FALSE(find("KOButton5")->isVisible());
  EXPECT_FALSE(find("RzCheckBox1")->isVisible());
  auto* note = find<QLabel>("lb_rootNote");
  EXPECT_TRUE(note->isVisible());
  EXPECT_NE(note->text().indexOf("root"), -1);
  if (const char* out = std::getenv("BW_WIZARD_SCREENSHOTS")) {
    EXPECT_TRUE(frm->grab().save(QString("%1/wizard-page3-root.png").arg(out)));
  }
  click("KOButton11");
  EXPECT_FALSE(frm->isVisible());
  EXPECT_FALSE(bwtest::waitFor([&] { return !started().empty(); }));
  EXPECT_FALSE(fs::exists(autostartEntry()));
}

// Pictures of the five pages for the documentation, when BW_WIZARD_SCREENSHOTS names a folder.
TEST_F(WizardTest, Screenshots) {
  const char* out = std::getenv("BW_WIZARD_SCREENSHOTS");
  if (!out) GTEST_SKIP() << "BW_WIZARD_SCREENSHOTS not set";
  ASSERT_NO_FATAL_FAILURE(installOld(true));
  ASSERT_NO_FATAL_FAILURE(open());
  auto* pages = find<QStackedWidget>("PageControl1");
  auto* percent = find<QLabel>("lb_precent");
  find<QProgressBar>("RzProgressBar2")->setValue(40);
  percent->setText("40%");
  percent->show();
  find<QLineEdit>("SetupPath_edt")->setText("/home/player/.local/opt/Blockwright");
  for (int i = 0; i < 5; ++i) {
    pages->setCurrentIndex(i);
    ASSERT_TRUE(frm->grab().save(QString("%1/wizard-page%2.png").arg(out).arg(i)));
  }
}

}  // namespace
