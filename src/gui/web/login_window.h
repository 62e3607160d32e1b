#pragma once
// The login window (Tfrm_Login): the login server's page in a browser, always on top. The
// page reports a successful QQ log-in by calling window.external.OnQQLogined(openID,
// nickName, pic, imCount); the program then stores the login string, hides the window, lets
// the main window take the log-in over and closes the window.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "core/common/app_context.h"
#include "core/workflow/login_flow.h"
#include "core/workflow/platform_port.h"
#include "gui/web/tko_browser.h"

namespace bw::gui {

class TKOButton;

class Tfrm_Login;

// What the login page reaches as window.external.
class LoginExternal : public QObject {
  Q_OBJECT
 public:
  explicit LoginExternal(Tfrm_Login* window);
 public slots:
  void OnQQLogined(const QString& openID, const QString& nickName, const QString& pic, const QString& imCount);

 private:
  QPointer<Tfrm_Login> window_;
};

class Tfrm_Login : public QWidget, private bw::LoginWindowPort {
  Q_OBJECT
 public:
  // `applyLogin` is the main window's ApplyLogin; `closed` runs when the window closes, by
  // either way (the main window's loginWindowOpen goes false).
  Tfrm_Login(bw::AppContext& ctx, bw::PlatformPort& platform, std::function<void(const std::string&)> applyLogin,
             std::function<void()> closed, QWidget* centreOver = nullptr);
  ~Tfrm_Login() override;

  TKOBrowser* browser() const { return browser_; }
  TKOButton* closeButton() const { return btn_close_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class LoginExternal;
  void logined(const std::string& openID, const std::string& nickName, const std::string& pic,
               const std::string& imCount);
  void hideWindow() override { hide(); }
  void closeWindow() override { close(); }

  bw::AppContext& ctx_;
  std::function<void(const std::string&)> applyLogin_;
  std::function<void()> closed_;
  QPointer<QWidget> centreOver_;
  QWidget* pl_top_ = nullptr;
  TKOButton* btn_close_ = nullptr;
  TKOBrowser* browser_ = nullptr;
  bool closedReported_ = false;
};

}  // namespace bw::gui
