/*
 * Runs the login window: a frameless, always-on-top widget whose browser loads the login page and
 * offers a LoginExternal object as window.external. A call to OnQQLogined is accepted only while
 * the shown page has the login server's origin; it is deferred to the event loop and then handed
 * to bw::OnQQLogined, with this window as its LoginWindowPort. The closed callback runs once, from
 * closeEvent, or from the destructor when no close happened. Pressing on the title bar starts a
 * system move.
 */
#include "gui/web/login_window.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "core/common/util.h"
#include "gui/controls/ko_button.h"
#include "gui/web/frame_parts.h"
#include "gui/web/web_rules.h"

namespace bw::gui {

// The window is the parent, so this object is deleted with it; window_ is a QPointer, so a call
// arriving after the window is gone returns at once.
LoginExternal::LoginExternal(Tfrm_Login* window) : QObject(window), window_(window) {}

void LoginExternal::OnQQLogined(const QString& openID, const QString& nickName, const QString& pic,
                                const QString& imCount) {
  if (!window_) return;
  // The script offers the function only on the login server's pages; the page that calls
  // is checked here again.
  const std::string page = window_->browser()->url().toString().toStdString();
  if (!bw::sameOrigin(page, window_->ctx_.servers.loginUrl)) {
    bw::trace("OnQQLogined refused from " + page);
    return;
  }
  // Handled after the page's call has returned: the window goes away on the way.
  QPointer<Tfrm_Login> w = window_;
  // The timer uses w as its context, so it is dropped if the window is destroyed first; the
  // strings are copied into the lambda because the QString arguments do not outlive this call.
  QTimer::singleShot(
      0, w,
      [w, a = openID.toStdString(), b = nickName.toStdString(), c = pic.toStdString(), d = imCount.toStdString()] {
        if (w) w->logined(a, b, c, d);
      });
}

Tfrm_Login::Tfrm_Login(bw::AppContext& ctx, bw::PlatformPort& platform,
                       std::function<void(const std::string&)> applyLogin, std::function<void()> closed,
                       QWidget* centreOver)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      ctx_(ctx),
      applyLogin_(std::move(applyLogin)),
      closed_(std::move(closed)),
      centreOver_(centreOver) {
  setObjectName(QStringLiteral("Tfrm_Login"));
  // Closing deletes the window, so the destructor always follows closeEvent; closedReported_ keeps
  // closed_ from running twice.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("登录"));
  setFixedSize(599, 444);
  setWindowBackground(this, QColor(204, 202, 203));
  pl_top_ = makeTitleBar(this, QRect(0, 0, 599, 30), QStringLiteral("登录"), &btn_close_);
  pl_top_->setObjectName(QStringLiteral("pl_top"));
  // Renames the title label that makeTitleBar created; when no such label is found, nothing is
  // renamed.
  if (auto* title = pl_top_->findChild<QWidget*>(QStringLiteral("lb_title")))
    title->setObjectName(QStringLiteral("KOLable1"));
  // Filtered by eventFilter below, which turns a left press on the bar into a window drag.
  pl_top_->installEventFilter(this);
  connect(btn_close_, &TKOButton::OnClick, this, &QWidget::close);
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setGeometry(1, 30, 597, 413);
  setWindowBackground(panel, Qt::white);

  // CreateLoginBrowser: no scroll bars, no context menu, not silent, no link interception.
  browser_ = new TKOBrowser(panel);
  browser_->setGeometry(0, 0, 597, 413);
  browser_->setHideContextMenu(true);
  browser_->setExternalOrigin(webOrigin(QString::fromStdString(ctx.servers.loginUrl)));
  // Called by the browser on the first Navigate, so this callback and the external origin must be
  // set before the Navigate below; the page's script then defines window.external only for that
  // origin.
  browser_->OnGetExternal = [this](TKOBrowser*) -> QObject* { return new LoginExternal(this); };
  applyWebRules(browser_, {bw::WebWindow::Login, &platform, {}, {}, {}});
  browser_->Navigate(QString::fromStdString(ctx.servers.loginUrl) + QString::fromLatin1(bw::kLoginPagePath));
}

Tfrm_Login::~Tfrm_Login() {
  // Covers a window deleted without being closed.
  if (!closedReported_ && closed_) closed_();
}

void Tfrm_Login::logined(const std::string& openID, const std::string& nickName, const std::string& pic,
                         const std::string& imCount) {
  bw::OnQQLogined(ctx_, *this, applyLogin_, openID, nickName, pic, imCount);
}

void Tfrm_Login::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Centred on every show; when centreOver_ has been destroyed, the QPointer is null and the
  // screen is used instead.
  centreOn(this, centreOver_);
}

void Tfrm_Login::closeEvent(QCloseEvent* e) {
  QWidget::closeEvent(e);
  if (!closedReported_) {
    closedReported_ = true;
    if (closed_) closed_();
  }
}

bool Tfrm_Login::eventFilter(QObject* watched, QEvent* e) {
  if (watched == pl_top_ && e->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && windowHandle())
    windowHandle()->startSystemMove();
  return QWidget::eventFilter(watched, e);
}

}  // namespace bw::gui
