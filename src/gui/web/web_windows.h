#pragma once
// The program's own windows around server pages: the add-resource window (Tfrm_AddRes), the
// resource-detail window (Tfrm_Adv) and the wishing tree (Tfrm_WishingTree). All three are
// borderless, with a purple title bar, a close button and one browser; the first two cover
// their page with a loading panel until it has loaded, and show an error with a reload link
// when the page or one of its frames could not be loaded.
#include <QDialog>
#include <QLabel>
#include <memory>
#include <string>

#include "core/common/app_context.h"
#include "core/common/user_prompt.h"
#include "core/workflow/add_resource_presenter.h"
#include "core/workflow/platform_port.h"
#include "core/workflow/web_links.h"
#include "gui/web/tko_browser.h"

namespace bw::gui {

class TKOButton;

// A label that reports a click (the loading panel's "重新加载").
class ClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};

// What the three windows share: the frame, the browser and the loading panel.
class WebWindowBase : public QDialog {
  Q_OBJECT
 public:
  TKOBrowser* browser() const { return browser_; }
  const QString& startUrl() const { return startUrl_; }
  // Null in the wishing tree, which has no loading panel.
  QWidget* loadingPanel() const { return pl_loading_; }
  QLabel* loadingCaption() const { return loadingCaption_; }
  ClickLabel* reloadLabel() const { return Label1_; }
  bool loadFailed() const { return panel_.loadFailed(); }

 protected:
  struct Layout {
    QSize client;
    QString caption, title;
    QRect titleBar, web;
    bool loadingPanel = false;
    bool draggable = false;
  };
  WebWindowBase(const Layout& layout, bw::WebWindow kind, QWidget* parent);
  // Creates the browser in pl_web with the window's settings and rules, and loads `url`.
  // `linkSite`: the catalog site, whose pages alone may reach `handleLink`.
  void CreateBrowser(const QString& url, bw::PlatformPort* platform, std::function<void(const std::string&)> handleLink,
                     std::function<void()> close, const std::string& linkSite = {});
  virtual void btn_closeClick() { close(); }
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  QWidget* pl_title_ = nullptr;
  QWidget* pl_web_ = nullptr;
  TKOButton* btn_close_ = nullptr;

 private:
  void showPanel();
  void Label1Click();

  bw::WebWindow kind_;
  bool draggable_;
  TKOBrowser* browser_ = nullptr;
  QString startUrl_;
  QWidget* pl_loading_ = nullptr;
  QLabel* loadingCaption_ = nullptr;
  ClickLabel* Label1_ = nullptr;
  bw::LoadingPanel panel_;
};

class Tfrm_AddRes : public WebWindowBase, private bw::AddResourceView {
  Q_OBJECT
 public:
  // Resets the selection's counters and loads the page of mods, maps and shader packs.
  Tfrm_AddRes(bw::AppContext& ctx, bw::UserPrompt& prompt, bw::PackStore* store, bw::PlatformPort& platform,
              QWidget* parent = nullptr);
  ~Tfrm_AddRes() override;
  bw::AddResourcePresenter& presenter() { return *presenter_; }

 protected:
  void btn_closeClick() override { presenter_->btn_closeClick(); }

 private:
  void setText(const std::string& control, const std::string& text) override;
  void setImage(const std::string& control, const std::string& resource) override;
  void closeWindow() override { accept(); }

  std::unique_ptr<bw::AddResourcePresenter> presenter_;
};

class Tfrm_Adv : public WebWindowBase {
  Q_OBJECT
 public:
  Tfrm_Adv(const bw::AppContext& ctx, bw::PlatformPort& platform, const std::string& resID, QWidget* parent = nullptr);
};

class Tfrm_WishingTree : public WebWindowBase {
  Q_OBJECT
 public:
  // The logged-in user's wishing tree.
  Tfrm_WishingTree(const bw::AppContext& ctx, QWidget* parent = nullptr);
};

}  // namespace bw::gui
