#include "gui/windows/web_parts.h"

#include "gui/web/login_window.h"
#include "gui/web/web_rules.h"
#include "gui/web/web_windows.h"

namespace bw::gui {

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
    return std::function<void(const std::string&)>(
        [browser](const std::string& url) { browser->Navigate(QString::fromStdString(url)); });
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
