#include "gui/windows/web_parts.h"

#include <QPointer>

#include "core/workflow/web_links.h"
#include "gui/web/frame_parts.h"
#include "gui/web/login_window.h"
#include "gui/web/web_rules.h"
#include "gui/web/web_windows.h"
#include "gui/windows/widgets.h"

namespace bw::gui {

namespace {

// Covers a main-window page that could not be loaded (no network, the server down) with the
// program's own words and a link to try again, as the web windows do, in place of the web
// engine's English error page. Hidden while pages load and show normally; the pack list and
// everything on disk stay usable whatever the pages do.
class PageErrorCover : public QWidget {
 public:
  PageErrorCover(TKOBrowser* browser, QWidget* panel) : QWidget(panel), browser_(browser) {
    setObjectName(QStringLiteral("pl_loading"));
    // Laid out from the panel it covers, not from a table: one cover serves the catalog page
    // and the cloud page, whose panels differ in height.
    setGeometry(panel->rect());
    setWindowBackground(this, Qt::white);
    caption_ = new QLabel(this);
    caption_->setObjectName(QStringLiteral("pl_loading_caption"));
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setFont(programFont(16));
    caption_->setGeometry(rect());
    reload_ = new ClickLabel(QStringLiteral("重新加载"), this);
    reload_->setObjectName(QStringLiteral("Label1"));
    reload_->setAlignment(Qt::AlignCenter);
    reload_->setCursor(Qt::PointingHandCursor);
    reload_->setFont(programFont(14));
    reload_->setStyleSheet(QStringLiteral("color: blue;"));
    reload_->setGeometry((width() - 161) / 2, height() / 2 + 20, 161, 28);
    // Nothing covers the page until a load fails.
    state_.documentComplete();
    connect(reload_, &ClickLabel::clicked, this, [this] { navigate(url_); });
    connect(browser, &TKOBrowser::OnDocumentComplete, this, [this] {
      state_.documentComplete();
      refresh();
    });
    connect(browser, &TKOBrowser::OnNavigateError, this, [this] {
      state_.navigateError();
      refresh();
    });
    refresh();
  }

  // The page the window asks for; a failed page is loaded again from here.
  void navigate(const QString& url) {
    url_ = url;
    state_.reload();
    refresh();
    if (browser_) browser_->Navigate(url);
  }

 private:
  void refresh() {
    caption_->setText(QString::fromUtf8(state_.caption()));
    reload_->setVisible(state_.reloadVisible());
    setVisible(state_.visible());
    if (state_.visible()) raise();
  }

  QPointer<TKOBrowser> browser_;
  QLabel* caption_ = nullptr;
  ClickLabel* reload_ = nullptr;
  QString url_;
  LoadingPanel state_;
};

}  // namespace

MainWindowParts webParts(AppContext& ctx, UserPrompt& prompt, PlatformPort& platform, std::function<PackStore*()> store,
                         std::function<void(const std::string&)> applyLogin) {
  MainWindowParts parts;
  parts.makeBrowser = [&ctx, &platform](QWidget* panel, bool catalog,
                                        std::function<void(const std::string&)> handleLink) {
    TKOBrowser* browser = createMainBrowser(catalog ? "catalogBrowser" : "cloudBrowser", panel, platform,
                                            ctx.servers.catalogUrl, handleLink);
    browser->setGeometry(panel->rect());
    // Made once the window is up: a child added to a shown widget stays hidden until told.
    browser->show();
    auto* cover = new PageErrorCover(browser, panel);
    return std::function<void(const std::string&)>(
        [cover](const std::string& url) { cover->navigate(QString::fromStdString(url)); });
  };
  parts.showAddResourceWindow = [&ctx, &prompt, &platform, store](QWidget* parent) {
    Tfrm_AddRes window(ctx, prompt, store(), platform, parent);
    window.exec();
  };
  parts.showResourceDetail = [&ctx, &platform](QWidget* parent, const std::string& resID) {
    Tfrm_Adv window(ctx, platform, resID, parent);
    window.exec();
  };
  parts.showWishingTree = [&ctx](QWidget* parent) {
    Tfrm_WishingTree window(ctx, parent);
    window.exec();
  };
  parts.openLoginWindow = [&ctx, &platform, applyLogin](QWidget* parent, std::function<void()> closed) {
    // The window frees itself when it closes.
    auto* login = new Tfrm_Login(ctx, platform, applyLogin, std::move(closed), parent);
    login->show();
    return true;
  };
  return parts;
}

}  // namespace bw::gui
