#include "gui/web/web_rules.h"

#include <QPointer>
#include <QTimer>

#include "core/common/util.h"

namespace bw::gui {

void applyWebRules(TKOBrowser* browser, WebRules rules) {
  QObject::connect(browser, &TKOBrowser::OnBeforeNavigate2, browser,
                   [browser, rules](const QString& url, bool, bool* cancel) {
                     const std::string text = url.toStdString();
                     switch (bw::judgeNavigation(rules.window, text)) {
                       case bw::NavigationVerdict::Proceed: return;
                       case bw::NavigationVerdict::Cancel: *cancel = true; return;
                       case bw::NavigationVerdict::CancelAndHandle:
                         *cancel = true;
                         if (rules.handleLink)
                           QTimer::singleShot(0, browser, [handle = rules.handleLink, text] { handle(text); });
                         return;
                       case bw::NavigationVerdict::Close:
                         *cancel = true;
                         if (rules.close) QTimer::singleShot(0, browser, rules.close);
                         return;
                     }
                   });
  QObject::connect(browser, &TKOBrowser::OnNewWindow3, browser, [rules](const QString& url, bool* cancel) {
    *cancel = true;
    if (!rules.platform || !bw::opensNewWindowsInBrowser(rules.window)) return;
    const std::string target = bw::trimBlanks(url.toStdString());
    if (!bw::isWebAddress(target)) {
      bw::trace("new window not opened: " + target);
      return;
    }
    rules.platform->openUrl(target);
  });
}

TKOBrowser* createMainBrowser(const QString& objectName, QWidget* parent, bw::PlatformPort& platform,
                              std::function<void(const std::string& link)> handleLink) {
  auto* browser = new TKOBrowser(parent);
  browser->setObjectName(objectName);
  browser->setShowScrollBars(true);
  browser->setHideContextMenu(false);
  browser->setSilent(true);
  applyWebRules(browser, {bw::WebWindow::Main, &platform, std::move(handleLink), {}});
  return browser;
}

}  // namespace bw::gui
