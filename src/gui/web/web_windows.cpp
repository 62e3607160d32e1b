/*
 * Builds the program's frameless web dialogs: a shared base with a title bar, a white web area and
 * an optional loading panel, and three windows that differ in layout, start address and what they
 * do with links and closing. Each window's constructor builds its controls and then calls
 * CreateBrowser, which configures a TKOBrowser, applies the web rules for the window's kind, ties
 * load results to the loading panel and navigates. showPanel copies panel_'s state to the panel
 * after each change. Tfrm_AddRes is also the view of an AddResourcePresenter, which reaches its
 * labels by object name.
 */
#include "gui/web/web_windows.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "gui/base/art.h"
#include "gui/controls/fonts.h"
#include "gui/controls/ko_button.h"
#include "gui/web/frame_parts.h"
#include "gui/web/web_rules.h"

namespace bw::gui {

void ClickLabel::mouseReleaseEvent(QMouseEvent* e) {
  QLabel::mouseReleaseEvent(e);
  // The click is emitted only for a left-button release inside the label, so pressing and then
  // dragging off the label cancels it.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

WebWindowBase::WebWindowBase(const Layout& layout, bw::WebWindow kind, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), kind_(kind), draggable_(layout.draggable) {
  setWindowTitle(layout.caption);
  setFixedSize(layout.client);
  setWindowBackground(this, QColor(204, 202, 203));
  pl_title_ = makeTitleBar(this, layout.titleBar, layout.title, &btn_close_);
  connect(btn_close_, &TKOButton::OnClick, this, [this] { btn_closeClick(); });
  // The filter below acts only when installed here, so a window that is not draggable never moves
  // by its title bar.
  if (draggable_) pl_title_->installEventFilter(this);

  pl_web_ = new QWidget(this);
  pl_web_->setObjectName(QStringLiteral("pl_web"));
  pl_web_->setGeometry(layout.web);
  setWindowBackground(pl_web_, Qt::white);

  if (layout.loadingPanel) {
    pl_loading_ = new QWidget(this);
    pl_loading_->setObjectName(QStringLiteral("pl_loading"));
    // The panel is a sibling laid over the same rect as the web area, so it covers the browser
    // while panel_ keeps it visible.
    pl_loading_->setGeometry(layout.web);
    setWindowBackground(pl_loading_, Qt::white);
    loadingCaption_ = new QLabel(QString::fromUtf8(bw::LoadingPanel::kLoading), pl_loading_);
    loadingCaption_->setObjectName(QStringLiteral("pl_loading_caption"));
    loadingCaption_->setAlignment(Qt::AlignCenter);
    loadingCaption_->setGeometry(0, 0, layout.web.width(), layout.web.height());
    Label1_ = new ClickLabel(QStringLiteral("重新加载"), pl_loading_);
    Label1_->setObjectName(QStringLiteral("Label1"));
    Label1_->setAlignment(Qt::AlignCenter);
    Label1_->setCursor(Qt::PointingHandCursor);
    Label1_->setStyleSheet(QStringLiteral("color: blue;"));
    // Centred just below the middle; for an 840 by 556 area this gives x 339 and y 292.
    Label1_->setGeometry((layout.web.width() - 161) / 2, layout.web.height() / 2 + 14, 161, 24);
    connect(Label1_, &ClickLabel::clicked, this, &WebWindowBase::Label1Click);
    // showPanel uses the three panel widgets unchecked, so it may only run on windows that built
    // this panel.
    showPanel();
  }
}

void WebWindowBase::CreateBrowser(const QString& url, bw::PlatformPort* platform,
                                  std::function<void(const std::string&)> handleLink, std::function<void()> close,
                                  const std::string& linkSite) {
  // Kept for the reload label, which loads the start address again, not wherever the page has gone
  // since.
  startUrl_ = url;
  browser_ = new TKOBrowser(pl_web_);
  // Host settings go in before the first Navigate, as the browser requires.
  browser_->setShowScrollBars(true);
  browser_->setHideContextMenu(true);
  browser_->setSilent(true);
  browser_->setGeometry(0, 0, pl_web_->width(), pl_web_->height());
  applyWebRules(browser_, {kind_, platform, std::move(handleLink), std::move(close), linkSite});
  if (pl_loading_) {
    // Connected before the Navigate below, so the first load's result already reaches the panel.
    connect(browser_, &TKOBrowser::OnDocumentComplete, this, [this] {
      panel_.documentComplete();
      showPanel();
    });
    connect(browser_, &TKOBrowser::OnNavigateError, this, [this] {
      panel_.navigateError();
      showPanel();
    });
    // Keeps the panel stacked above the web area that now holds the browser.
    pl_loading_->raise();
  }
  browser_->Navigate(url);
}

void WebWindowBase::showPanel() {
  loadingCaption_->setText(QString::fromStdString(panel_.caption()));
  Label1_->setVisible(panel_.reloadVisible());
  pl_loading_->setVisible(panel_.visible());
}

void WebWindowBase::Label1Click() {
  // Only connected when the panel exists; panel_ is updated and shown before the load starts
  // again.
  panel_.reload();
  showPanel();
  browser_->Navigate(startUrl_);
}

void WebWindowBase::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Centred on the parent at every show, not only the first.
  centreOn(this, parentWidget());
}

void WebWindowBase::keyPressEvent(QKeyEvent* e) {
  // Escape belongs to the page (it stops loading on release); a dialog would close on it.
  if (e->key() == Qt::Key_Escape) {
    // Accepting here keeps QDialog from rejecting, so Escape never closes these windows.
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

bool WebWindowBase::eventFilter(QObject* watched, QEvent* e) {
  // A held button over the title bar moves the window.
  if (watched == pl_title_ && e->type() == QEvent::MouseMove &&
      (static_cast<QMouseEvent*>(e)->buttons() & Qt::LeftButton) && windowHandle())
    windowHandle()->startSystemMove();
  return QDialog::eventFilter(watched, e);
}

// ---- Tfrm_AddRes

Tfrm_AddRes::Tfrm_AddRes(bw::AppContext& ctx, bw::UserPrompt& prompt, bw::PackStore* store, bw::PlatformPort& platform,
                         QWidget* parent)
    : WebWindowBase({QSize(900, 650), QStringLiteral("增加资源"), QStringLiteral("增加资源"), QRect(30, 0, 840, 30),
                     QRect(30, 30, 840, 556), true, false},
                    bw::WebWindow::AddResource, parent) {
  setObjectName(QStringLiteral("Tfrm_AddRes"));
  // Side strips 30 wide at both edges of the 900-wide window, at x 0 and 870.
  for (int x : {0, 870}) {
    auto* strip = new QLabel(this);
    strip->setObjectName(x == 0 ? QStringLiteral("img_left") : QStringLiteral("img_right"));
    strip->setGeometry(x, 0, 30, 650);
    strip->setPixmap(artPixmap(QStringLiteral("bg_side")));
  }
  auto* bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("pl_bottom"));
  // The bar sits right under the web area: y 586 is its top of 30 plus its height of 556.
  bottom->setGeometry(30, 586, 840, 64);
  setWindowBackground(bottom, QColor(38, 35, 42));
  QFont counterFont = yaheiPixelFont(16);
  // Three icon and counter pairs 130 apart: icons at x 24, 154 and 284, each counter 26 to the
  // right of its icon.
  int x = 24;
  for (auto [image, label] : {std::pair{"Image7", "Label4"}, {"Image10", "Label7"}, {"Image8", "Label5"}}) {
    auto* img = new QLabel(bottom);
    img->setObjectName(QString::fromLatin1(image));
    img->setGeometry(x, 22, 20, 20);
    auto* text = new QLabel(QStringLiteral("_"), bottom);
    text->setObjectName(QString::fromLatin1(label));
    text->setFont(counterFont);
    text->setStyleSheet(QStringLiteral("color: rgb(143,141,144);"));
    text->setGeometry(x + 26, 18, 80, 28);
    x += 130;
  }
  auto* confirm = new TKOButton(bottom);
  confirm->setObjectName(QStringLiteral("KOButton4"));
  // Right-aligned in the 840-wide bar: 840 minus 210 gives x 630.
  confirm->setGeometry(840 - 210, 0, 210, 64);
  confirm->SetOneImage(true);
  confirm->SetImage(artPixmap(QStringLiteral("btn_wide")).scaled(4 * 210, 64));
  confirm->SetShowCaption(true);
  confirm->SetCaption(QStringLiteral("确定"));
  confirm->SetAlignment(Qt::AlignHCenter);
  confirm->SetFontColor(QColor(38, 35, 42));
  confirm->setFont(yaheiPixelFont(18, true));
  // The presenter is made once every label it names exists, and FormCreate runs before the browser
  // is created.
  presenter_ = std::make_unique<bw::AddResourcePresenter>(ctx, prompt, static_cast<bw::AddResourceView&>(*this), store);
  connect(confirm, &TKOButton::OnClick, this, [this] { presenter_->KOButton4Click(); });
  presenter_->FormCreate();
  // Only documents of the catalog site reach AddResourceFromLink; with no close callback, a page's
  // close request does nothing.
  CreateBrowser(
      QString::fromStdString(ctx.servers.catalogUrl) + QString::fromLatin1(bw::AddResourcePresenter::kStartPath),
      &platform, [this](const std::string& link) { presenter_->AddResourceFromLink(link); }, {},
      ctx.servers.catalogUrl);
}

Tfrm_AddRes::~Tfrm_AddRes() = default;

void Tfrm_AddRes::setText(const std::string& control, const std::string& text) {
  // A name with no matching label is ignored.
  if (auto* label = findChild<QLabel*>(QString::fromStdString(control))) label->setText(QString::fromStdString(text));
}

void Tfrm_AddRes::setImage(const std::string& control, const std::string& resource) {
  auto* label = findChild<QLabel*>(QString::fromStdString(control));
  if (!label) return;
  // The resource name is kept on the label as a property besides its pixmap.
  label->setProperty("resource", QString::fromStdString(resource));
  label->setPixmap(artPixmap(QString::fromStdString(resource)));
}

// ---- Tfrm_Adv

Tfrm_Adv::Tfrm_Adv(const bw::AppContext& ctx, bw::PlatformPort& platform, const std::string& resID, QWidget* parent)
    : WebWindowBase({QSize(842, 560), QStringLiteral("新闻"), QStringLiteral("资源详情"), QRect(1, 0, 840, 30),
                     QRect(1, 30, 840, 529), true, true},
                    bw::WebWindow::Detail, parent) {
  setObjectName(QStringLiteral("Tfrm_Adv"));
  CreateBrowser(QString::fromStdString(ctx.servers.catalogUrl + "/ziyuan/" + resID), &platform, {}, {});
}

// ---- Tfrm_WishingTree

Tfrm_WishingTree::Tfrm_WishingTree(const bw::AppContext& ctx, QWidget* parent)
    : WebWindowBase({QSize(702, 431), QStringLiteral("许愿树"), QStringLiteral("许愿树"), QRect(1, 0, 700, 30),
                     QRect(1, 30, 700, 400), false, true},
                    bw::WebWindow::WishingTree, parent) {
  setObjectName(QStringLiteral("Tfrm_WishingTree"));
  // The close callback runs later from a timer; the QPointer makes it do nothing if the window is
  // already gone.
  QPointer<Tfrm_WishingTree> self = this;
  // No platform is given, so the page's new windows are never opened.
  CreateBrowser(QString::fromStdString(ctx.servers.catalogUrl + "/wish/" + ctx.userInfo.userID), nullptr, {}, [self] {
    if (self) self->close();
  });
}

}  // namespace bw::gui
