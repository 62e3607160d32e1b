/*
 * The main window is frameless and of fixed size. All of its widgets are built up front with
 * object names, and it is driven by those names: the presenter calls setText, setVisible,
 * setEnabled and setImage, and lookups go through find. The constructor builds the layout and the
 * timers; attach() hands over the core and only then connects the clicks, and every handler checks
 * core_ before forwarding to a presenter. The first painted update schedules the web browsers and
 * the window icon, and page requests made before then are kept as URLs and loaded once the
 * browsers exist. Settings, rename, about and import-code dialogs are made on the stack and run
 * modally for each call, while the import list is a single window that a new import replaces.
 */
#include "gui/windows/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "core/common/util.h"
#include "core/workflow/app_core.h"
#include "gui/base/art.h"
#include "gui/controls/ko_button.h"
#include "gui/windows/about_dialog.h"
#include "gui/windows/import_dialog.h"
#include "gui/windows/rename_dialog.h"
#include "gui/windows/setting_dialog.h"
#include "gui/windows/widgets.h"
#include "platform/dbus/freedesktop_notifier.h"
#include "platform/dbus/launcher_entry_progress.h"

namespace bw::gui {

namespace {

// Short helper for the many std::string to QString conversions; the std::string is read as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// Page index of each tab sheet.
constexpr int kPackPage = 0, kCatalogPage = 1, kEditorPage = 2, kCloudPage = 3;

// The pages' area, right of the navigation strip and under the title bar.
constexpr int kPageW = Tfrm_Main::kClientWidth - 59, kPageH = Tfrm_Main::kClientHeight - 30;
// The three 30-pixel title buttons take the last 90 pixels of the page width, and the drag area
// Image1 fills everything to their left.
constexpr int kTitleButtonsX = kPageW - 90;

// Where every piece of the window sits, relative to its parent.
constexpr Place kMainPlaces[] = {
    // navigation strip
    {"pl_left", 0, 0, 59, Tfrm_Main::kClientHeight},
    {"img_Login", 7, 12, 44, 44},
    {"img_Head", 7, 12, 44, 44},
    {"img_Border", 7, 12, 44, 44},
    {"KOButton16", 0, 80, 59, 50},
    {"KOButton14", 0, 136, 59, 50},
    {"btn_Mine", 0, 192, 59, 50},
    {"btn_zhenhe", 0, 248, 59, 50},
    {"btn_CloudSave", 0, 304, 59, 50},
    {"KOButton15", 0, 480, 59, 50},
    {"KOButton13", 0, 536, 59, 50},
    {"KOButton2", 0, 600, 59, 30},
    // title bar
    {"pl_cen_top", 59, 0, kPageW, 30},
    {"Image1", 0, 0, kTitleButtonsX, 30},
    {"KOButton3", kTitleButtonsX, 0, 30, 30},
    {"btn_mini", kTitleButtonsX + 30, 0, 30, 30},
    {"btn_Close", kTitleButtonsX + 60, 0, 30, 30},
    {"PC", 59, 30, kPageW, kPageH},
    // my packs
    {"Panel5", 0, 0, kPageW, 50},
    {"btn_Delete", kPageW - 80, 10, 30, 30},
    {"btn_edit", kPageW - 44, 10, 30, 30},
    {"lb_delete_state", 200, 10, kPageW - 300, 30},
    {"pl_Java", 0, 50, kPageW, 40},
    {"Label1", kPageW - 230, 10, 100, 20},
    {"btn_java", kPageW - 110, 5, 80, 30},
    {"MCCollectionList1", 0, 90, kPageW, 470},
    {"pl_Mine_bottom", 0, 560, kPageW, 60},
    {"pl_createNew", 0, 0, kPageW, 60},
    {"KOButton8", (kPageW - 200) / 2, 10, 200, 40},
    {"pl_up_begin", 0, 0, kPageW, 60},
    {"lb_up_caption", 20, 0, kPageW - 300, 60},
    {"KOButton11", kPageW - 170, 16, 65, 27},
    {"KOButton12", kPageW - 90, 16, 65, 27},
    {"pl_up_ing", 0, 0, kPageW, 60},
    {"pl_up_Complete", 0, 0, kPageW, 60},
    {"KOButton1", kPageW - 170, 16, 65, 27},
    {"KOButton5", kPageW - 90, 16, 65, 27},
    // catalog
    {"pl_web", 0, 0, kPageW, 560},
    {"Panel7", 0, 560, kPageW, 60},
    {"Image6", 20, 20, 20, 20},
    {"lb_gameName_select", 46, 0, 220, 60},
    {"Image7", 280, 20, 20, 20},
    {"Label4", 304, 0, 30, 60},
    {"Image8", 340, 20, 20, 20},
    {"Label5", 364, 0, 30, 60},
    {"Image10", 400, 20, 20, 20},
    {"Label7", 424, 0, 30, 60},
    {"Label8", 460, 0, 80, 60},
    {"Label9", 545, 0, 90, 60},
    {"KOButton4", kPageW - 180, 8, 160, 44},
    // pack editor
    {"Panel8", 0, 0, kPageW, 50},
    {"lb_GameName", 20, 0, 260, 50},
    {"Label3", 290, 0, 300, 50},
    {"btn_AddRes", kPageW - 50, 10, 30, 30},
    {"MCEditCollection1", 0, 50, kPageW, 510},
    {"pl_bottom", 0, 560, kPageW, 60},
    {"pl_config_start", 0, 0, kPageW, 60},
    {"lb_config_state", 20, 0, kPageW - 200, 60},
    {"KOButton7", kPageW - 170, 16, 65, 27},
    {"KOButton6", kPageW - 90, 16, 65, 27},
    {"pl_config_ing", 0, 0, kPageW, 60},
    {"img_config", 20, 14, 32, 32},
    {"Label2", 60, 0, kPageW - 80, 60},
    {"pl_config_complete", 0, 0, kPageW, 60},
    {"Label10", 20, 0, 300, 60},
    {"KOButton9", kPageW - 190, 15, 80, 30},
    {"KOButton10", kPageW - 100, 15, 80, 30},
    // cloud saves
    {"pl_cloud", 0, 0, kPageW, kPageH},
    // the user's panel over the pages
    {"pl_UserInfo", 59, 12, 230, 130},
    {"lb_nickName", 20, 15, 190, 30},
    {"lb_imCount", 20, 50, 190, 25},
    {"btn_loginout", 145, 90, 65, 27},
};

}  // namespace

// Nothing is connected to the presenter here; that waits for attach(). The default quit ends the
// event loop with code 0, and setQuit can replace it before the window is used.
Tfrm_Main::Tfrm_Main(AppContext& ctx, UserPrompt& prompt, PlatformPort& platform, UiDispatcher& ui,
                     MainWindowParts parts)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      ctx_(ctx),
      prompt_(prompt),
      platform_(platform),
      ui_(ui),
      parts_(std::move(parts)) {
  setObjectName("Tfrm_Main");
  setWindowTitle(QStringLiteral("我的世界Blockwright"));
  setFixedSize(kClientWidth, kClientHeight);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0x81, 0x33, 0xCB));
  setPalette(pal);
  setFont(programFont(12));
  quit_ = [] { QCoreApplication::exit(0); };
  build();
}

// An upload still waiting for the server is cancelled by its job (the dispatcher is closed
// before this point, so nothing it still delivers waits for this thread).
Tfrm_Main::~Tfrm_Main() = default;

// wire() is called here and not in the constructor because its handlers reach into core_. Each
// call connects every handler again, so attach is meant to run once.
void Tfrm_Main::attach(AppCore* core) {
  core_ = core;
  wire();
}

// Centres on the primary screen's usable area; with no screen the window stays where it is.
void Tfrm_Main::centre() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  move(area.center() - QPoint(width() / 2, height() / 2));
}

// ---- layout -------------------------------------------------------------------------------

void Tfrm_Main::build() {
  // The builders only create named widgets; geometry comes afterwards, in one pass over
  // kMainPlaces.
  buildLeft();
  buildTitle();
  buildPages();
  buildUserPanel();
  buildTray();
  // Must follow all five builders, because the table places each piece by its object name.
  placeAll(this, kMainPlaces);

  // Both timers are single-shot and are not started here: startTimers runs them after start-up so
  // that neither fires during the first-run settings dialog.
  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  timer1_->setSingleShot(true);
  timer1_->setInterval(MainPresenter::kTimer1IntervalMs);
  updateTimer_ = new QTimer(this);
  updateTimer_->setObjectName("tm_Update");
  updateTimer_->setSingleShot(true);
  updateTimer_->setInterval(MainPresenter::kUpdateTimerIntervalMs);
}

// Builds the left strip. Only the five page buttons go into navButtons_; each carries its
// NavButton value as its Tag, which wire() and navButton() read back. The wishing tree, import and
// feedback buttons are plain buttons found by name in wire().
void Tfrm_Main::buildLeft() {
  auto* left = new QWidget(this);
  left->setObjectName("pl_left");

  left->setAutoFillBackground(true);
  QPalette pal = left->palette();
  pal.setColor(QPalette::Window, QColor(0x6A, 0x22, 0xAE));
  left->setPalette(pal);
  auto* login = makeImage(left, "img_Login", {}, "img_login");
  login->setCursor(Qt::PointingHandCursor);
  login->setToolTip(QStringLiteral("登录"));
  makeImage(left, "img_Head", {}, {});
  auto* border = makeImage(left, "img_Border", {}, "img_border");
  border->setCursor(Qt::PointingHandCursor);

  // One row per page button: the object name, the hover hint, the art name and the tag it reports
  // when clicked.
  struct Nav {
    const char* name;
    const char* hint;
    const char* art;
    NavButton tag;
  };
  const Nav navs[] = {{"KOButton16", "Blockwright服务器", "nav_servers", NavButton::KOButton16},
                      {"KOButton14", "Blockwright作品", "nav_works", NavButton::KOButton14},
                      {"btn_Mine", "我的整合", "nav_mine", NavButton::btn_Mine},
                      {"btn_zhenhe", "整合", "nav_assemble", NavButton::btn_zhenhe},
                      {"btn_CloudSave", "存档", "nav_saves", NavButton::btn_CloudSave}};
  for (const Nav& n : navs)
    navButtons_.push_back(makeNavButton(left, n.name, QString::fromUtf8(n.hint), n.art, static_cast<int>(n.tag), {}));
  makeButton(left, "KOButton15", QStringLiteral("许愿树"), "nav_wish", {});
  makeButton(left, "KOButton13", QStringLiteral("提取游戏"), "nav_import", {});
  TKOButton* feedback = makeButton(left, "KOButton2", QStringLiteral("反馈信息"), nullptr, {}, QStringLiteral("反馈"));
  feedback->setFont(programFont(12));
}

// Image1 is an empty label that serves as the drag area; eventFilter turns a left press on it into
// a move by the window manager.
void Tfrm_Main::buildTitle() {
  auto* top = new QWidget(this);
  top->setObjectName("pl_cen_top");
  auto* drag = new QLabel(top);
  drag->setObjectName("Image1");
  drag->installEventFilter(this);
  top->setAutoFillBackground(true);
  QPalette pal = top->palette();
  pal.setColor(QPalette::Window, QColor(0x81, 0x33, 0xCB));
  top->setPalette(pal);
  makeButton(top, "KOButton3", QStringLiteral("软件设置"), "btn_setting", {});
  makeButton(top, "btn_mini", QStringLiteral("最小化"), "btn_mini", {});
  makeButton(top, "btn_Close", QStringLiteral("关闭"), "btn_close", {});
}

// Four plain pages, added in the order that matches kPackPage to kCloudPage; showPage and
// currentPage use those indices. The cloud page only gets an empty pl_cloud holder, which a
// browser fills later.
void Tfrm_Main::buildPages() {
  pages_ = new QStackedWidget(this);
  pages_->setObjectName("PC");
  const char* names[] = {"TabSheet1", "TabSheet2", "TabSheet3", "TabSheet4"};
  const char* captions[] = {"我的整合包", "整合(WEB)", "修改资源", "云存档"};
  for (int i = 0; i < 4; ++i) {
    auto* page = new QWidget(pages_);
    page->setObjectName(names[i]);
    page->setWindowTitle(QString::fromUtf8(captions[i]));  // the tab caption; tabs are never shown
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    page->setPalette(pal);
    pages_->addWidget(page);
  }
  buildPackPage(pages_->widget(kPackPage));
  buildCatalogPage(pages_->widget(kCatalogPage));
  buildEditorPage(pages_->widget(kEditorPage));
  auto* cloud = new QWidget(pages_->widget(kCloudPage));
  cloud->setObjectName("pl_cloud");
  // The two browsers come after the window's first paint (makeBrowsers).

  right_ = new QWidget(this);
  right_->setObjectName("pl_right");
  right_->setAutoFillBackground(true);
  QPalette pal = right_->palette();
  pal.setColor(QPalette::Window, QColor(0xD9, 0xD9, 0xD9));
  right_->setPalette(pal);
  // A 558-pixel line at start; the presenter can change it through setRightLineHeight.
  setRightLineHeight(558);
  pages_->setCurrentIndex(kPackPage);
}

// The pack page's bottom panel holds four panels in the same place: pl_createNew and the three
// upload stages. showUploadPanel keeps exactly one of them visible.
void Tfrm_Main::buildPackPage(QWidget* page) {
  QLabel* header = makePanel(page, "Panel5", {}, QStringLiteral("我的整合包"), Qt::AlignVCenter);
  header->setIndent(20);
  QFont headerFont = programFont(16);
  headerFont.setBold(true);
  header->setFont(headerFont);
  makeButton(header, "btn_Delete", QStringLiteral("整合包删除开关"), "btn_delete_mode", {});
  makeButton(header, "btn_edit", QStringLiteral("整合包改名"), "btn_rename_mode", {});
  // How far the removal of a deleted pack's folder has got; hidden when none runs.
  auto* deleting = new QLabel(header);
  deleting->setObjectName("lb_delete_state");
  deleting->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  deleting->setFont(programFont(9));
  deleting->hide();

  QLabel* java = makePanel(page, "pl_Java", {}, QStringLiteral("游戏环境未安装"), Qt::AlignCenter);
  java->setStyleSheet("QLabel#pl_Java { background: #FFF4D6; color: #8A5A00; }");
  auto* javaNote = new QLabel(QStringLiteral("优化游戏环境"), java);
  javaNote->setObjectName("Label1");
  makeButton(java, "btn_java", QStringLiteral("优化游戏环境"), "btn_sub", {}, QStringLiteral("安装"));

  auto* list = makePackList(page, "MCCollectionList1", {});
  // A click on a row button reaches the presenter only once a core is attached; earlier clicks are
  // dropped.
  connectPackList(list, [this](int row, int button) {
    if (core_) core_->main().packs().MCCollectionList1ButtonClick(row, button);
  });

  auto* bottom = makePanel(page, "pl_Mine_bottom", {}, {}, Qt::AlignCenter);
  auto* createNew = makePanel(bottom, "pl_createNew", {}, {}, Qt::AlignCenter);
  makeButton(createNew, "KOButton8", QStringLiteral("创建新的整合包"), "btn_wide", {},
             QStringLiteral("+ 创建新的整合包"));

  auto* upBegin = makePanel(bottom, "pl_up_begin", {}, {}, Qt::AlignCenter);
  auto* caption = new QLabel(upBegin);
  caption->setObjectName("lb_up_caption");
  makeButton(upBegin, "KOButton11", QStringLiteral("确定上传"), "new_btn_sub", {}, QStringLiteral("确定上传"));
  makeButton(upBegin, "KOButton12", QStringLiteral("取消上传"), "new_btn_sub", {}, QStringLiteral("取消上传"));

  makePanel(bottom, "pl_up_ing", {}, QStringLiteral("配置上传中..."), Qt::AlignCenter);

  auto* upDone = makePanel(bottom, "pl_up_Complete", {}, QStringLiteral("整合包配置上传成功!"), Qt::AlignVCenter);
  upDone->setIndent(20);
  makeButton(upDone, "KOButton1", QStringLiteral("直接保存"), "new_btn_sub", {}, QStringLiteral("直接保存"));
  makeButton(upDone, "KOButton5", QStringLiteral("分享给朋友"), "new_btn_sub", {}, QStringLiteral("分享给朋友"));
  // Only pl_createNew stays visible, so the page opens on the create button.
  for (const char* p : {"pl_up_begin", "pl_up_ing", "pl_up_Complete"}) find(p)->hide();
}

// The selection bar under the catalog browser shows counters and sizes as "-" until the presenter
// writes real values into them by name.
void Tfrm_Main::buildCatalogPage(QWidget* page) {
  auto* web = new QWidget(page);
  web->setObjectName("pl_web");

  auto* bar = makePanel(page, "Panel7", {}, {}, Qt::AlignCenter);
  makeImage(bar, "Image6", {}, "img_two");
  auto* game = new QLabel(QStringLiteral("选择1个游戏              >"), bar);
  game->setObjectName("lb_gameName_select");
  struct Counter {
    const char* image;
    const char* art;
    const char* label;
  };
  // Each counter is an icon followed by its value label, named as in kMainPlaces.
  const Counter counters[] = {
      {"Image7", "img_mod", "Label4"}, {"Image8", "img_gy", "Label5"}, {"Image10", "img_map", "Label7"}};
  for (const Counter& c : counters) {
    makeImage(bar, c.image, {}, c.art);
    auto* l = new QLabel(QStringLiteral("-"), bar);
    l->setObjectName(c.label);
  }
  auto* local = new QLabel(QStringLiteral("- MB"), bar);
  local->setObjectName("Label8");
  local->setToolTip(QStringLiteral("已下载"));
  auto* down = new QLabel(QStringLiteral("- MB"), bar);
  down->setObjectName("Label9");
  down->setToolTip(QStringLiteral("需下载"));
  makeButton(bar, "KOButton4", QStringLiteral("创建整合包"), "btn_big", {}, QStringLiteral("创建整合包"));
}

// The editor's bottom panel holds the configure controls, the in-progress line and the finished
// line in the same place; only pl_config_start is visible at first.
void Tfrm_Main::buildEditorPage(QWidget* page) {
  auto* header = makePanel(page, "Panel8", {}, {}, Qt::AlignCenter);
  auto* name = new QLabel(header);
  name->setObjectName("lb_GameName");
  QFont bold = programFont(11);
  bold.setBold(true);
  name->setFont(bold);
  auto* hintLine = new QLabel(QStringLiteral("开启你想的资源>保存配置>进入游戏!"), header);
  hintLine->setObjectName("Label3");
  makeButton(header, "btn_AddRes", QStringLiteral("新增资源"), "btn_add_res", {});

  auto* list = makeEditList(page, "MCEditCollection1", {});
  connectEditList(list, [this](int item, int button) {
    if (core_) core_->main().editor().MCEditCollection1ButtonClick(item, button);
  });

  auto* bottom = makePanel(page, "pl_bottom", {}, {}, Qt::AlignCenter);
  auto* start = makePanel(bottom, "pl_config_start", {}, {}, Qt::AlignCenter);
  // Why the last configuration did not complete, when it did not.
  auto* startState = new QLabel(start);
  startState->setObjectName("lb_config_state");
  startState->setWordWrap(true);
  makeButton(start, "KOButton7", QStringLiteral("开始配置"), "new_btn_sub", {}, QStringLiteral("开始配置"));
  makeButton(start, "KOButton6", QStringLiteral("放弃修改"), "new_btn_sub", {}, QStringLiteral("放弃修改"));
  auto* running = makePanel(bottom, "pl_config_ing", {}, {}, Qt::AlignCenter);
  makeImage(running, "img_config", {}, {});
  auto* progress = new QLabel(QStringLiteral("整合包配置中..."), running);
  progress->setObjectName("Label2");
  auto* done = makePanel(bottom, "pl_config_complete", {}, {}, Qt::AlignCenter);
  auto* doneText = new QLabel(QStringLiteral("整合包配置完成!"), done);
  doneText->setObjectName("Label10");
  // Six characters do not fit the small button: the pair takes the larger one.
  makeButton(done, "KOButton9", QStringLiteral("直接保存"), "btn_sub", {}, QStringLiteral("直接保存"));
  makeButton(done, "KOButton10", QStringLiteral("进入游戏测试"), "btn_sub", {}, QStringLiteral("进入游戏测试"));
  running->hide();
  done->hide();
}

// The user panel is hidden and raised above the pages it overlaps, starting at x 59 just right of
// the strip; the presenter shows it by name.
void Tfrm_Main::buildUserPanel() {
  auto* panel = makePanel(this, "pl_UserInfo", {}, {}, Qt::AlignCenter);
  panel->setStyleSheet("QLabel#pl_UserInfo { background: white; border: 1px solid #D9D9D9; }");
  auto* nick = new QLabel(panel);
  nick->setObjectName("lb_nickName");
  auto* count = new QLabel(panel);
  count->setObjectName("lb_imCount");
  makeButton(panel, "btn_loginout", QStringLiteral("注销"), "new_btn_sub", {}, QStringLiteral("注销"));
  panel->hide();
  panel->raise();
}

// The tray menu's two actions get the names N1 and N2 so that wire() can find them in the menu.
void Tfrm_Main::buildTray() {
  trayMenu_ = new QMenu(this);
  trayMenu_->setObjectName("PopupMenu1");
  QAction* about = trayMenu_->addAction(QStringLiteral("关于我们"));
  about->setObjectName("N1");
  QAction* quit = trayMenu_->addAction(QStringLiteral("退出"));
  quit->setObjectName("N2");
  tray_ = new QSystemTrayIcon(this);
  tray_->setObjectName("RzTrayIcon1");
  tray_->setToolTip(QStringLiteral("我的世界Blockwright"));
  tray_->setIcon(QIcon(artPixmap("tray")));
  tray_->setContextMenu(trayMenu_);
  // A click on the icon is the way back to a window hidden behind others or minimised.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // A single click and a double click both bring the window back.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) activate();
  });
  // Minimising does not hide the window into the tray; the icon is only a way back in.
  if (QSystemTrayIcon::isSystemTrayAvailable()) tray_->show();
}

// ---- events to the presenter --------------------------------------------------------------

void Tfrm_Main::wire() {
  // Connects a named button to a presenter call. A missing name, or a widget that is not a
  // TKOButton, is skipped without notice; the call runs only while a core is attached.
  auto onClick = [this](const char* name, std::function<void(MainPresenter&)> fn) {
    auto* b = qobject_cast<TKOButton*>(find(name));
    if (!b) return;
    connect(b, &TKOButton::OnClick, this, [this, fn] {
      if (core_) fn(core_->main());
    });
  };
  // All five page buttons go to the same presenter call, told apart by the tag they were made
  // with.
  for (TKOButton* b : navButtons_) {
    NavButton tag = static_cast<NavButton>(b->Tag());
    connect(b, &TKOButton::OnClick, this, [this, tag] {
      if (core_) core_->main().navigation().btn_MineClick(tag);
    });
  }
  onClick("btn_Close", [](MainPresenter& m) { m.navigation().btn_CloseClick(); });
  // Minimising needs no presenter, but it still passes through the core_ check in onClick.
  onClick("btn_mini", [this](MainPresenter&) { showMinimized(); });
  onClick("KOButton3", [](MainPresenter& m) { m.navigation().KOButton3Click(); });
  onClick("KOButton2", [](MainPresenter& m) { m.navigation().KOButton2Click(); });
  onClick("KOButton8", [](MainPresenter& m) { m.navigation().KOButton8Click(); });
  onClick("KOButton13", [](MainPresenter& m) { m.navigation().KOButton13Click(); });
  onClick("KOButton15", [](MainPresenter& m) { m.navigation().KOButton15Click(); });
  onClick("KOButton4", [](MainPresenter& m) { m.selection().KOButton4Click(false); });
  onClick("btn_Delete", [](MainPresenter& m) { m.packs().btn_DeleteClick(); });
  onClick("btn_edit", [](MainPresenter& m) { m.packs().btn_editClick(); });
  onClick("btn_AddRes", [](MainPresenter& m) { m.editor().btn_AddResClick(); });
  onClick("KOButton7", [](MainPresenter& m) { m.editor().KOButton7Click(); });
  onClick("KOButton6", [](MainPresenter& m) { m.editor().KOButton6Click(); });
  onClick("KOButton9", [](MainPresenter& m) { m.navigation().KOButton9Click(); });
  onClick("KOButton10", [](MainPresenter& m) { m.editor().KOButton10Click(); });
  onClick("btn_loginout", [](MainPresenter& m) { m.navigation().btn_loginoutClick(); });
  onClick("btn_java", [this](MainPresenter&) { core_->java().btn_javaClick(); });
  // The upload panels.
  onClick("KOButton11", [this](MainPresenter&) { KOButton11Click(); });
  // Cancelling the upload and saving it directly both go back to the create button; sharing
  // (KOButton5) does the same and also opens the cloud page.
  onClick("KOButton12", [this](MainPresenter&) { showUploadPanel(UploadPanel::pl_createNew); });
  onClick("KOButton1", [this](MainPresenter&) { showUploadPanel(UploadPanel::pl_createNew); });
  onClick("KOButton5", [this](MainPresenter& m) {
    showUploadPanel(UploadPanel::pl_createNew);
    m.navigation().btn_MineClick(NavButton::btn_CloudSave);
  });
  // The login image and the head's frame are pictures, not buttons.
  find("img_Login")->installEventFilter(this);
  find("img_Border")->installEventFilter(this);

  // Looked up by the object names given in buildTray.
  connect(trayMenu_->findChild<QAction*>("N1"), &QAction::triggered, this, [this] {
    if (core_) core_->main().navigation().N1Click();
  });
  connect(trayMenu_->findChild<QAction*>("N2"), &QAction::triggered, this, [this] {
    if (core_) core_->main().navigation().N2Click();
  });
  // Each timeout goes to the navigation presenter; with a single-shot timer, a tick happens only
  // when something starts the timer again.
  connect(timer1_, &QTimer::timeout, this, [this] {
    if (core_) core_->main().navigation().Timer1Timer();
  });
  connect(updateTimer_, &QTimer::timeout, this, [this] {
    if (core_) core_->main().navigation().tm_UpdateTimer();
  });
}

// Called from DesktopApp::start after the first-run steps, as the last step of start-up.
void Tfrm_Main::startTimers() {
  timer1_->start();
  updateTimer_->start();
}

// Acts on mouse presses, not releases, and only with the left button, for three named pictures.
// Each of them is consumed; everything else goes on to QWidget.
bool Tfrm_Main::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(event);
    const QString name = watched->objectName();
    if (name == "Image1" && me->button() == Qt::LeftButton) {
      // The title strip drags the window; the window manager does the moving.
      if (QWindow* w = windowHandle()) w->startSystemMove();
      return true;
    }
    if (name == "img_Login" && me->button() == Qt::LeftButton) {
      if (core_) core_->main().navigation().img_LoginClick();
      return true;
    }
    if (name == "img_Border" && me->button() == Qt::LeftButton) {
      if (core_) core_->main().navigation().img_BorderClick();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The base handles the event first, so the paint has already happened when the first UpdateRequest
// is seen. painted_ makes this happen only once, and isVisible ignores updates made before show().
bool Tfrm_Main::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The window's first update has been painted and flushed: the moment a start-up is
  // measured by (bench/startup).
  if (event->type() == QEvent::UpdateRequest && !painted_ && isVisible()) {
    painted_ = true;
    trace("main window painted");
    // Starting the web engine takes longer than everything else before the first paint, and
    // its pages arrive later anyway: the window shows first, then the browsers are made and
    // load what was asked for meanwhile. The window icon, decoded from three sizes, can wait
    // as well.
    QTimer::singleShot(0, this, [this] {
      // The zero-delay timer runs after the current event has returned, so the icon and the
      // browsers do not hold up the paint being measured.
      setWindowIcon(appIcon());
      makeBrowsers();
    });
  }
  return handled;
}

// The event is accepted and quit_ runs directly, even while dialogs or jobs are still open.
void Tfrm_Main::closeEvent(QCloseEvent* event) {
  // Closing the window ends the program, whatever else is open or running.
  event->accept();
  quit_();
}

// ---- MainView: controls by name -----------------------------------------------------------

QWidget* Tfrm_Main::find(const std::string& name) const {
  // findChild searches only descendants, so the window's own name is checked first:
  // find("Tfrm_Main") returns the window itself.
  const QString n = q(name);
  if (objectName() == n) return const_cast<Tfrm_Main*>(this);
  return findChild<QWidget*>(n);
}

QWidget* Tfrm_Main::control(const QString& name) const { return find(name.toStdString()); }

Tfrm_ImportGame* Tfrm_Main::importDialog() const { return importDialog_.data(); }

Tfrm_showImportList* Tfrm_Main::importList() const { return importList_.data(); }

int Tfrm_Main::currentPage() const { return pages_->currentIndex(); }

// A missing control, or one whose text setWidgetText cannot set, is written to the trace and
// otherwise ignored.
void Tfrm_Main::setText(const std::string& control, const std::string& text) {
  QWidget* w = find(control);
  if (!setWidgetText(w, q(text))) trace("no text control named " + control);
}

void Tfrm_Main::setVisible(const std::string& control, bool visible) {
  if (QWidget* w = find(control))
    w->setVisible(visible);
  else
    trace("no control named " + control);
}

void Tfrm_Main::setEnabled(const std::string& control, bool enabled) {
  if (QWidget* w = find(control))
    w->setEnabled(enabled);
  else
    trace("no control named " + control);
}

void Tfrm_Main::setImage(const std::string& control, const std::string& resource) {
  // Only labels can show art, so any other widget with this name counts as missing.
  auto* label = qobject_cast<QLabel*>(find(control));
  if (!label) {
    trace("no image control named " + control);
    return;
  }
  showArt(label, q(resource));
}

void Tfrm_Main::setHeadImage(const std::vector<std::uint8_t>& bytes) {
  auto* label = qobject_cast<QLabel*>(find("img_Head"));
  if (label) showHeadPicture(label, bytes);
}

// A repeat of the current percent is skipped. The launcher entry is created on first use, and
// listeners are told each change.
void Tfrm_Main::setTaskbarProgress(int percent) {
  if (percent == taskbarPercent_) return;
  taskbarPercent_ = percent;
  if (!taskbar_) taskbar_ = std::make_unique<LauncherEntryProgress>();
  taskbar_->setPosition(percent);
  emit taskbarProgressChanged(percent);
}

// taskbarPercent_ of -1 means no progress is shown; a second call does nothing, and setNone runs
// only if an entry was ever created.
void Tfrm_Main::setTaskbarStateNone() {
  if (taskbarPercent_ < 0) return;
  taskbarPercent_ = -1;
  if (taskbar_) taskbar_->setNone();
  emit taskbarProgressChanged(-1);
}

void Tfrm_Main::showPage(int index) { pages_->setCurrentIndex(index); }

// Finds a page button by its tag; returns null for a value that has no button.
TKOButton* Tfrm_Main::navButton(NavButton button) const {
  for (TKOButton* b : navButtons_)
    if (b->Tag() == static_cast<int>(button)) return b;
  return nullptr;
}

// A value without a button releases all five buttons, so none of them looks pressed.
void Tfrm_Main::setPressedNav(NavButton button) {
  if (TKOButton* b = navButton(button)) {
    b->SetDown(true);  // lets the others of group 99 up
  } else {
    for (TKOButton* other : navButtons_) other->SetDown(false);
  }
}

// The line's x is kClientWidth - 1 and its y is 30 + 62 = 92, so it starts 62 pixels below the
// title strip.
void Tfrm_Main::setRightLineHeight(int pixels) {
  // One pixel at the right edge of the pages, below the title strip.
  right_->setGeometry(kClientWidth - 1, 30 + 62, 1, pixels);
}

// Absolute http or https paths pass through unchanged. For anything else, trailing slashes are
// stripped from the catalog address before the path is added, so an address ending in "//" and the
// path "/p" join with a single slash.
std::string Tfrm_Main::siteUrl(const std::string& path) const {
  if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return path;
  std::string site = ctx_.servers.catalogUrl;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site + path;
}

// Runs once. Without a makeBrowser part, no browser is made and the navigate calls only remember
// their URLs.
void Tfrm_Main::makeBrowsers() {
  if (browsersMade_ || !parts_.makeBrowser) return;
  browsersMade_ = true;
  auto handleLink = [this](const std::string& link) {
    if (core_) core_->main().selection().HandleLink(link);
  };
  // Pages asked for before the browsers stood are loaded now; the cloud browser's first, as
  // it holds the works page the program opens on.
  cloudNavigate_ = parts_.makeBrowser(find("pl_cloud"), false, handleLink);
  if (!cloudUrl_.empty()) cloudNavigate_(cloudUrl_);
  catalogNavigate_ = parts_.makeBrowser(find("pl_web"), true, handleLink);
  if (!catalogUrl_.empty()) catalogNavigate_(catalogUrl_);
}

// The URL is always stored, so a request made before the browser exists is loaded when
// makeBrowsers runs.
void Tfrm_Main::navigateCatalog(const std::string& path) {
  catalogUrl_ = siteUrl(path);
  if (catalogNavigate_) catalogNavigate_(catalogUrl_);
}

void Tfrm_Main::navigateCloud(const std::string& path) {
  cloudUrl_ = siteUrl(path);
  if (cloudNavigate_) cloudNavigate_(cloudUrl_);
}

void Tfrm_Main::showPackList(const std::vector<TMCCListData>& rows, bool deleteMode, bool renameMode) {
  setPackListRows(find("MCCollectionList1"), rows, deleteMode, renameMode);
}

void Tfrm_Main::selectPackRow(int index) { selectPackListRow(find("MCCollectionList1"), index); }

void Tfrm_Main::clearPackListFocus() { selectPackListRow(find("MCCollectionList1"), -1); }

void Tfrm_Main::showEditList(const std::vector<TMCEditCollData>& rows) {
  setEditListRows(find("MCEditCollection1"), rows);
}

// activations_ counts every call. A minimised window is restored before it is shown, raised and
// focused.
void Tfrm_Main::activate() {
  ++activations_;
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

// activeWindow is null when none of the application's windows has focus; only then is a desktop
// notification sent. The notifier is created on first use.
void Tfrm_Main::packFinished(const std::string& packName, bool ready) {
  // A player working in one of the program's windows sees the list change; one who has
  // gone elsewhere while a pack downloads is told by the desktop.
  if (QApplication::activeWindow()) return;
  if (!notifier_) notifier_ = std::make_unique<FreedesktopNotifier>();
  if (ready)
    notifier_->notify("整合包已就绪", "「" + packName + "」已经配置完成,可以进入游戏了。");
  else
    notifier_->notify("整合包配置失败", "「" + packName + "」没有配置完成,请回到Blockwright查看原因。");
}

// Hides the window first, then ends the program through quit_.
void Tfrm_Main::closeWindow() {
  hide();
  quit_();
}

// ---- dialogs -------------------------------------------------------------------------------

bool Tfrm_Main::showSettingsDialog() {
  // The main window becomes the owner only when it is visible; before the first show the dialog
  // centres on the screen instead. Store and deletions are null when no core is attached. The
  // result tells the caller whether all data was wiped.
  Tfrm_Setting dialog(ctx_, prompt_, platform_, core_ ? &core_->store() : nullptr,
                      core_ ? &core_->deletions() : nullptr, isVisible() ? this : nullptr);
  dialog.exec();
  return dialog.wiped();
}

// Needs the core's store, so it does nothing before attach.
void Tfrm_Main::showRenameDialog(const std::string& imID, const std::string& imName) {
  if (!core_) return;
  Tfrm_rename dialog(ctx_, prompt_, &platform_, core_->store(), imID, imName, this);
  dialog.exec();
}

void Tfrm_Main::showAddResourceWindow() {
  if (parts_.showAddResourceWindow) parts_.showAddResourceWindow(this);
}

void Tfrm_Main::showResourceDetail(const std::string& resID) {
  if (parts_.showResourceDetail) parts_.showResourceDetail(this, resID);
}

// importDialog_ points to the dialog on the stack only while exec runs, and is cleared when it
// returns, so enableImportOk and closeImportDialog do nothing when no dialog is open.
void Tfrm_Main::showImportDialog() {
  if (!core_) return;
  Tfrm_ImportGame dialog([this](const std::string& code) { core_->startDialogImport(code); }, prompt_, this);
  importDialog_ = &dialog;
  dialog.exec();
  importDialog_ = nullptr;
}

bool Tfrm_Main::importDialogOpen() { return importDialog_ != nullptr; }

void Tfrm_Main::enableImportOk() {
  if (importDialog_) importDialog_->setOkEnabled(true);
}

void Tfrm_Main::closeImportDialog() {
  if (importDialog_) importDialog_->close();
}

// The old window is disconnected from this window before it closes, so nothing it still emits
// reaches the core; then it is closed and scheduled for deletion.
void Tfrm_Main::showImportList(const std::string& packName, const std::string& creatorName,
                               const std::vector<TMCCollShowData>& rows) {
  // At most one list window: a new import replaces the one still open.
  if (importList_) {
    importList_->disconnect(this);
    importList_->close();
    importList_->deleteLater();
  }
  auto* window = new Tfrm_showImportList(packName, creatorName, rows);
  importList_ = window;
  connect(window, &Tfrm_showImportList::confirmed, this, [this] {
    if (core_) core_->confirmImport();
  });
  connect(window, &Tfrm_showImportList::cancelled, this, [this] {
    if (core_) core_->cancelImport();
  });
  // The window has no parent, so it is centred over the main window here.
  window->centreOn(this);
  window->show();
}

void Tfrm_Main::showWishingTree() {
  if (parts_.showWishingTree) parts_.showWishingTree(this);
}

void Tfrm_Main::showAbout() {
  TAboat_Frm about(ctx_.appVersion, ctx_.servers.catalogUrl, platform_, this);
  about.exec();
}

// Returns false when no login window part is given; the callback reports to navigation when the
// login window closes.
bool Tfrm_Main::openLoginWindow() {
  if (!parts_.openLoginWindow) return false;
  return parts_.openLoginWindow(this, [this] {
    if (core_) core_->main().navigation().loginWindowClosed();
  });
}

void Tfrm_Main::img_LoginClick() {
  if (core_) core_->main().navigation().img_LoginClick();
}

// ---- upload --------------------------------------------------------------------------------

void Tfrm_Main::showUploadPanel(UploadPanel panel) {
  // Each of the four panels is made visible only if it is the one asked for, so exactly one shows.
  const std::pair<UploadPanel, const char*> panels[] = {{UploadPanel::pl_createNew, "pl_createNew"},
                                                        {UploadPanel::pl_up_begin, "pl_up_begin"},
                                                        {UploadPanel::pl_up_ing, "pl_up_ing"},
                                                        {UploadPanel::pl_up_Complete, "pl_up_Complete"}};
  for (const auto& [which, name] : panels) find(name)->setVisible(which == panel);
}

// Nothing happens while an upload runs or before a core is attached. The selected row, or none
// when the selection is -1, is copied into a local that stays alive for the start() call. The job
// is created once and reused. OK is disabled only when start succeeds, and uploadFinished enables
// it again.
void Tfrm_Main::KOButton11Click() {
  if (!core_ || uploadRunning()) return;
  showUploadPanel(UploadPanel::pl_up_ing);
  int selected = core_->main().packs().selectedPackRow();
  std::optional<TMCCListData> row;
  if (selected >= 0) row = core_->main().packs().packRows()[static_cast<std::size_t>(selected)];
  if (!upload_) upload_ = std::make_unique<UploadJob>(ctx_, ui_, *this, prompt_);
  if (!upload_->start(row ? &*row : nullptr, [this] { uploadFinished(); })) return;
  find("KOButton11")->setEnabled(false);
}

// Called back by the job when it finishes.
void Tfrm_Main::uploadFinished() { find("KOButton11")->setEnabled(true); }

}  // namespace bw::gui
