/*
 * Turns each browser navigation into the verdict bw::judgeNavigation gives for the window's kind,
 * and each new-window request into at most a hand-off to the platform. applyWebRules installs both
 * handlers, and createMainBrowser builds a configured browser and applies the Main window's rules
 * to it. Links and close requests run later, from zero-delay timers bound to the browser. A set
 * shared by the handler and those timers holds every link text that is queued or still running.
 */
#include "gui/web/web_rules.h"

#include <QPointer>
#include <QTimer>
#include <memory>
#include <set>

#include "core/common/util.h"

namespace bw::gui {

void applyWebRules(TKOBrowser* browser, WebRules rules) {
  // The site is reduced to its origin, so a catalog address with a path still matches the pages'
  // location.origin; when it is empty, the link site stays unset.
  if (!rules.linkSite.empty()) browser->setLinkSite(webOrigin(QString::fromStdString(rules.linkSite)));
  auto waiting = std::make_shared<std::set<std::string>>();
  QObject::connect(browser, &TKOBrowser::OnBeforeNavigate2, browser,
                   [browser, rules, waiting](const QString& url, bool, bool* cancel) {
                     const std::string text = url.toStdString();
                     switch (bw::judgeNavigation(rules.window, text)) {
                       case bw::NavigationVerdict::Proceed: return;
                       case bw::NavigationVerdict::Cancel: *cancel = true; return;
                       case bw::NavigationVerdict::CancelAndHandle:
                         *cancel = true;
                         if (!rules.handleLink) return;
                         // The insert fails while the same text is queued or its handler is still
                         // running, so that repeat is dropped instead of handled twice.
                         if (!waiting->insert(text).second) {
                           bw::trace("link coalesced with the same one still waiting: " + text.substr(0, 200));
                           return;
                         }
                         // The timer is bound to the browser, so a queued link is not handled once
                         // the browser is destroyed.
                         QTimer::singleShot(0, browser, [handle = rules.handleLink, text, waiting] {
                           // Kept while it runs: a box it opens runs the event loop meanwhile.
                           struct Done {
                             std::set<std::string>& set;
                             const std::string& text;
                             // Erasing in a destructor frees the text even if handle throws.
                             ~Done() { set.erase(text); }
                           } done{*waiting, text};
                           handle(text);
                         });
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
                              const std::string& catalogUrl, std::function<void(const std::string& link)> handleLink) {
  auto* browser = new TKOBrowser(parent);
  browser->setObjectName(objectName);
  browser->setShowScrollBars(true);
  browser->setHideContextMenu(false);
  browser->setSilent(true);
  applyWebRules(browser, {bw::WebWindow::Main, &platform, std::move(handleLink), {}, catalogUrl});
  return browser;
}

}  // namespace bw::gui
