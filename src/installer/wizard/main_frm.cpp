#include "installer/wizard/main_frm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>

#include "core/common/util.h"
#include "gui/base/qt_ui_dispatcher.h"
#include "installer/manifest.h"
#include "installer/processes.h"
#include "installer/registration.h"
#include "installer/wizard/wizard_controls.h"

namespace bw::installer {
namespace {

constexpr int kWidth = 576;
constexpr int kHeight = 420;
constexpr int kBigButtonTop = 300;
const QRect kCloseButton(kWidth - 36, 6, 30, 30);

QString qs(const std::string& s) { return QString::fromStdString(s); }
std::string ss(const QString& s) { return s.toStdString(); }

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry, const QFont& font,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  label->setFont(font);
  label->setAlignment(alignment);
  label->setStyleSheet("color: white; background: transparent;");
  return label;
}

// A big button centred across the window; its size comes from the picture.
QRect bigButtonAt(int top) {
  QPixmap strip = wizardPicture("btn_big");
  int w = strip.isNull() ? 180 : strip.width() / 4;
  return {(kWidth - w) / 2, top, w, strip.isNull() ? 46 : strip.height()};
}

}  // namespace

// Messages of the installation, shown by the window's thread whichever thread asks; the
// installing thread waits until the box is closed, as it would on the window's thread.
class TMain_Frm::Prompt : public UserPrompt {
 public:
  Prompt(TMain_Frm& frm, QString caption) : frm_(frm), caption_(std::move(caption)) {}
  bool show(const std::string& text, PromptKind kind) override {
    QString t = qs(text);
    frm_.ui_->deliver([&] { frm_.showBox(t, caption_, kind); });
    return true;
  }

 private:
  TMain_Frm& frm_;
  QString caption_;
};

TMain_Frm::TMain_Frm(InstallerState& state, QWidget* parent)
    : QWidget(parent), state_(state), ui_(std::make_unique<gui::QtUiDispatcher>()) {
  setObjectName("Main_Frm");
  setWindowTitle(kWizardTitle);
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setFixedSize(kWidth, kHeight);
  setFont(wizardFont(12));
  box_ = [this](const QString& text, const QString& caption, PromptKind kind) {
    showMessageBox(this, text, caption, kind);
  };
  FormCreate();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

TMain_Frm::~TMain_Frm() {
  // Only reached once no installation runs (close requests wait for it); should the window
  // go away regardless, the installation is stopped before its state disappears.
  state_.cancelled = true;
  // A message the installation is waiting on is let go, or the join below would wait for it.
  ui_->close();
  if (worker_.joinable()) worker_.join();
}

QWidget* TMain_Frm::addPage(const char* name, const char* background) {
  auto* page = new QWidget(pages_);
  page->setObjectName(name);
  auto* image = new QLabel(page);
  image->setObjectName(background);
  image->setGeometry(0, 0, kWidth, kHeight);
  image->setPixmap(wizardPicture("bg_main"));
  image->installEventFilter(this);
  pages_->addWidget(page);
  return page;
}

void TMain_Frm::FormCreate() {
  // The page control has no tabs to hide: a stack shows one page and nothing around it.
  pages_ = new QStackedWidget(this);
  pages_->setObjectName("PageControl1");
  pages_->setGeometry(0, 0, kWidth, kHeight);

  const QFont buttonFont = wizardFont(16, true);
  const QFont linkFont = wizardFont(13);
  auto closeButton = [&](QWidget* page, const char* name) {
    return makeImageButton(page, name, {}, "btn_close", kCloseButton, buttonFont);
  };

  // Page 0: start.
  QWidget* p0 = addPage("TabSheet1", "Image1");
  onClicked(makeImageButton(p0, "KOButton1", "一键安装", "btn_big", bigButtonAt(kBigButtonTop), buttonFont), this,
            [this] { KOButton1Click(); });
  onClicked(makeImageButton(p0, "KOButton2", "自定义", {}, QRect(466, 380, 90, 26), linkFont), this,
            [this] { KOButton2Click(); });
  onClicked(closeButton(p0, "KOButton8"), this, [this] { Q5WinButton1Click(); });

  // Page 1: custom folder.
  QWidget* p1 = addPage("TabSheet2", "Image2");
  makeLabel(p1, "Label3", "安装路径", QRect(60, 226, 200, 26), wizardFont(14));
  path_ = new QLineEdit(p1);
  path_->setObjectName("SetupPath_edt");
  path_->setGeometry(60, 256, 360, 32);
  path_->setFont(wizardFont(13));
  onClicked(makeImageButton(p1, "KOButton3", "浏览", {}, QRect(430, 256, 86, 32), linkFont), this,
            [this] { KOButton3Click(); });
  onClicked(makeImageButton(p1, "KOButton4", "立即安装", "btn_big", bigButtonAt(kBigButtonTop + 10), buttonFont), this,
            [this] { KOButton4Click(); });
  onClicked(makeImageButton(p1, "KOButton7", "返回", {}, QRect(466, 380, 90, 26), linkFont), this,
            [this] { KOButton7Click(); });
  onClicked(closeButton(p1, "KOButton9"), this, [this] { Q5WinButton1Click(); });

  // Page 2: progress.
  QWidget* p2 = addPage("TabSheet3", "Image3");
  makeLabel(p2, "Label6", "DIY 整合包", QRect(0, 150, kWidth, 44), wizardFont(30, true), Qt::AlignCenter);
  makeLabel(p2, "Label7", "MOD, 地图, 光影, 一键整合", QRect(0, 198, kWidth, 26), wizardFont(15), Qt::AlignCenter);
  progress_ = new QProgressBar(p2);
  progress_->setObjectName("RzProgressBar2");
  progress_->setGeometry(60, 300, kWidth - 120, 14);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  progress_->setStyleSheet(
      "QProgressBar { background: rgba(255, 255, 255, 70); border: none; border-radius: 7px; }"
      "QProgressBar::chunk { background: #ffc928; border-radius: 7px; }");
  makeLabel(p2, "Label5", "正在安装...", QRect(60, 322, 200, 24), wizardFont(13));
  percent_ = makeLabel(p2, "lb_precent", "0%", QRect(kWidth - 160, 322, 100, 24), wizardFont(13),
                       Qt::AlignRight | Qt::AlignVCenter);
  onClicked(closeButton(p2, "KOButton10"), this, [this] { Q5WinButton1Click(); });

  // Page 3: finished.
  QWidget* p3 = addPage("TabSheet4", "Image4");
  makeLabel(p3, "Label8", "安装完成 !", QRect(0, 170, kWidth, 48), wizardFont(30, true), Qt::AlignCenter);
  onClicked(makeImageButton(p3, "KOButton5", "启动Blockwright", "btn_big", bigButtonAt(kBigButtonTop), buttonFont),
            this, [this] { KOButton5Click(); });
  autostart_ = new QCheckBox("开机启动Blockwright", p3);
  autostart_->setObjectName("RzCheckBox1");
  autostart_->setGeometry(60, 380, 240, 24);
  autostart_->setFont(wizardFont(13));
  autostart_->setStyleSheet(
      "QCheckBox { color: white; background: transparent; }"
      "QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid white; border-radius: 2px; }"
      "QCheckBox::indicator:checked { background: #ffc928; }");
  autostart_->setChecked(true);
  // Installed for the whole machine: the program is the users' to start, never root's (it
  // would keep root's rights, and write root-owned files into the users' folders). The page
  // says so where the start button would be.
  rootNote_ = makeLabel(p3, "lb_rootNote", kRootNoteText, QRect(40, kBigButtonTop - 24, kWidth - 80, 96),
                        wizardFont(13), Qt::AlignCenter);
  rootNote_->setWordWrap(true);
  if (state_.paths.asRoot) {
    findChild<QWidget*>("KOButton5")->hide();
    autostart_->setChecked(false);
    autostart_->hide();
  } else {
    rootNote_->hide();
  }
  onClicked(closeButton(p3, "KOButton11"), this, [this] { Q5WinButton1Click(); });

  // Page 4: upgrade offer.
  QWidget* p4 = addPage("TabSheet5", "Image5");
  const QFont versionFont = wizardFont(15);
  makeLabel(p4, "Label9", "新版本", QRect(150, 150, 100, 28), versionFont);
  makeLabel(p4, "Label1", qs(state_.newVersion), QRect(260, 150, 200, 28), versionFont);
  makeLabel(p4, "Label10", "本地版本", QRect(150, 184, 100, 28), versionFont);
  makeLabel(p4, "Label2", qs(state_.oldVersion), QRect(260, 184, 200, 28), versionFont);
  makeLabel(p4, "Label11", "及时更新版本,享受更多畅快体验!", QRect(0, 232, kWidth, 28), wizardFont(14),
            Qt::AlignCenter);
  upgradeButton_ =
      makeImageButton(p4, "KOButton13", "立即升级", "btn_big", bigButtonAt(kBigButtonTop - 10), buttonFont);
  onClicked(upgradeButton_, this, [this] { Q5Button5Click(); });
  later_ = makeLabel(p4, "Label4", "<a href=\"#\" style=\"color: white;\">下次再说</a>", QRect(238, 372, 100, 24),
                     linkFont, Qt::AlignCenter);
  later_->setTextFormat(Qt::RichText);
  later_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(later_, &QLabel::linkActivated, this, [this] { Q5Button7Click(); });
  onClicked(makeImageButton(p4, "KOButton14", {}, "btn_close", kCloseButton, buttonFont), this,
            [this] { KOButton14Click(); });

  percent_->hide();
  showPage(state_.upgrading && state_.programRunning ? 4 : 0);
  path_->setText(qs(state_.paths.defaultInstallDir.string()));
}

int TMain_Frm::currentPage() const { return pages_->currentIndex(); }

void TMain_Frm::showPage(int index) { pages_->setCurrentIndex(index); }

void TMain_Frm::showBox(const QString& text, const QString& caption, PromptKind kind) { box_(text, caption, kind); }

void TMain_Frm::KOButton1Click() {
  // The folder in the box as it stands; a text that names no absolute folder (typed on the
  // custom page, then "返回") would install relative to wherever the installer was started.
  std::filesystem::path dir = ss(path_->text());
  if (!dir.is_absolute()) {
    showBox(kBadPathText, kPathCaption, PromptKind::Warning);
    return;
  }
  startInstall(dir.lexically_normal());
}

void TMain_Frm::KOButton2Click() { showPage(1); }

void TMain_Frm::KOButton7Click() { showPage(0); }

void TMain_Frm::KOButton3Click() {
  QFileDialog dialog(this);
  dialog.setObjectName("SelectFolder");
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setDirectory(path_->text());
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  path_->setText(dialog.selectedFiles().first());
}

void TMain_Frm::KOButton4Click() {
  Prompt prompt(*this, kPathCaption);
  auto dir = customInstallDir(ss(path_->text()), prompt, &state_.createdFolders);
  if (!dir) return;
  path_->setText(qs(dir->string()));
  startInstall(*dir);
}

void TMain_Frm::KOButton5Click() {
  openProgram();
  writeRunKeyIfTicked();
  close();
}

void TMain_Frm::Q5WinButton1Click() {
  state_.cancelled = true;
  if (installing()) {
    pendingClose_ = PendingClose::StartProgram;
    return;
  }
  closeStartingProgram();
}

void TMain_Frm::KOButton14Click() {
  if (installing()) {
    state_.cancelled = true;
    pendingClose_ = PendingClose::Plain;
    return;
  }
  close();
}

void TMain_Frm::Q5Button5Click() {
  upgradeButton_->setEnabled(false);
  later_->hide();
  path_->setText(qs(state_.oldInstallDir.string()));
  startInstall(state_.oldInstallDir);
}

void TMain_Frm::Q5Button7Click() {
  // The running copy stays in charge; it is started again so that it comes to the front.
  std::string error;
  if (state_.paths.asRoot)
    trace("installed for the machine: the program is not started as root");
  else if (!startDetached(state_.oldInstallDir / kProgramFile, {}, {}, error))
    trace("cannot start the program: " + error);
  close();
}

void TMain_Frm::startInstall(const std::filesystem::path& dir) {
  if (installing()) return;
  installPage_ = currentPage();
  // The upgrade page stays in view while it upgrades; every other start shows the progress.
  if (installPage_ != 4) showPage(2);
  state_.installDir = dir;
  worker_ = std::thread([this] {
    Prompt prompt(*this, kPromptCaption);
    RunResult r = runInstall(state_, prompt, [this](int percent) {
      if (progressHook_) progressHook_(percent);
      // The next file waits until this percentage is on the window: a few files, each far
      // slower than the hand-over, and the bar never lags behind what has been written.
      ui_->deliver([this, percent] { onProgress(percent); });
    });
    ui_->post([this, r] { onInstallDone(r); });
  });
}

void TMain_Frm::onProgress(int percent) {
  progress_->setValue(percent);
  percent_->setText(QString::number(percent) + "%");
  percent_->show();
}

void TMain_Frm::onInstallDone(const RunResult& r) {
  worker_.join();
  switch (pendingClose_) {
    case PendingClose::StartProgram: closeStartingProgram(); break;
    case PendingClose::Plain: close(); break;
    case PendingClose::None:
      if (r.status == RunResult::Status::Finished) {
        // An upgrade has started the new program already and ends here.
        if (state_.silentMode() || state_.upgrading)
          close();
        else
          showPage(3);
      } else if (r.status == RunResult::Status::Refused) {
        // Nothing was installed: the user may try again from where they started.
        if (!r.error.empty()) showBox(qs(r.error), kPromptCaption, PromptKind::Error);
        state_.cancelled = false;
        upgradeButton_->setEnabled(true);
        later_->setVisible(installPage_ == 4);
        showPage(installPage_);
      }
      break;
  }
  emit installDone(static_cast<int>(r.status));
}

void TMain_Frm::closeStartingProgram() {
  // Before a folder is chosen (pages 0 and 1) there is nothing to start.
  std::error_code ec;
  if (!state_.installDir.empty() && std::filesystem::is_regular_file(state_.installDir / kProgramFile, ec)) {
    openProgram();
    writeRunKeyIfTicked();
  }
  close();
}

void TMain_Frm::openProgram() {
  if (state_.paths.asRoot) {
    trace("installed for the machine: the program is not started as root");
    return;
  }
  std::string error;
  if (!startDetached(state_.installDir / kProgramFile, {}, state_.installDir, error))
    trace("cannot start the program: " + error);
}

void TMain_Frm::writeRunKeyIfTicked() {
  // Root's log-on would start the program as root.
  if (!autostart_->isChecked() || state_.paths.asRoot) return;
  InstallManifest manifest(state_.paths.manifestFile());
  manifest.load();
  writeRunKey(state_.paths, state_.installDir, manifest);
  manifest.save();
}

void TMain_Frm::closeEvent(QCloseEvent* event) {
  // The window stays while files are being written; the close is carried out once the
  // installation has stopped.
  if (installing()) {
    state_.cancelled = true;
    if (pendingClose_ == PendingClose::None) pendingClose_ = PendingClose::Plain;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

bool TMain_Frm::eventFilter(QObject* watched, QEvent* event) {
  // Dragging on any page's background moves the window (a borderless window has no title
  // bar to hold).
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton) {
        dragging_ = true;
        dragOffset_ = e->globalPosition().toPoint() - pos();
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (dragging_ && (e->buttons() & Qt::LeftButton) && !isMaximized())
        move(e->globalPosition().toPoint() - dragOffset_);
      break;
    }
    case QEvent::MouseButtonRelease: dragging_ = false; break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace bw::installer
