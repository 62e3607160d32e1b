#pragma once
// Connects a browser's navigation and new-window events to the rules of the window it sits
// in (core/workflow/web_links.h). Links and closing are handed on by a queued call, never
// from inside the browser's event: handling a link may open a modal box. A link identical to
// one still waiting or being handled is dropped: repeats coalesce.
#include <functional>
#include <string>

#include "core/workflow/platform_port.h"
#include "core/workflow/web_links.h"
#include "gui/web/tko_browser.h"

namespace bw::gui {

struct WebRules {
  bw::WebWindow window = bw::WebWindow::Main;
  // Where a page's new windows go (http and https only); null: nowhere.
  bw::PlatformPort* platform = nullptr;
  // Links the window acts on, with their text unchanged.
  std::function<void(const std::string& link)> handleLink;
  // The page's own request to close the window (the wishing tree's link).
  std::function<void()> close;
  // The catalog site, whose pages alone may reach `handleLink` (see TKOBrowser::setLinkSite).
  std::string linkSite;
};

void applyWebRules(TKOBrowser* browser, WebRules rules);

// The main window's two browsers, ready to be placed: "catalogBrowser" (the catalog tab) and
// "cloudBrowser" (the web tab) as object names. Scroll bars on, the page's own context menu,
// silent; bwpk:// links that the player activates on pages of `catalogUrl`'s site reach
// `handleLink` (the main window's HandleLink) after the browser's event has returned; new
// windows open in the default browser through `platform`. The caller navigates with
// Navigate(server + path).
TKOBrowser* createMainBrowser(const QString& objectName, QWidget* parent, bw::PlatformPort& platform,
                              const std::string& catalogUrl, std::function<void(const std::string& link)> handleLink);

}  // namespace bw::gui
