#pragma once
// Tfrm_Main, the one top-level window: the navigation strip, the title strip, the four pages
// and the user panel, drawn over the core's MainPresenter. Every widget carries its control
// name as objectName; the presenter addresses them by those names through the MainView
// methods below, and a name that finds no widget of a fitting kind is a fault a test catches.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/assembly/share_import.h"
#include "core/common/app_context.h"
#include "core/common/ui_dispatcher.h"
#include "core/common/user_prompt.h"
#include "core/workflow/main_view.h"
#include "core/workflow/platform_port.h"
#include "platform/desktop_notifier.h"
#include "platform/taskbar_progress.h"

class QLabel;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;

namespace bw {
class AppCore;
}

namespace bw::gui {

class TKOButton;
class Tfrm_ImportGame;
class Tfrm_showImportList;

// The pieces of the window that other parts of the program supply: the two web pages and the
// web windows. Left empty, the window does without them (a test of the dialogs needs no
// browser engine).
struct MainWindowParts {
  // Fills `panel` with a browser whose activated bwpk:// links go to `handleLink`, and returns
  // its navigation (an absolute URL).
  std::function<std::function<void(const std::string&)>(QWidget* panel, bool catalog,
                                                        std::function<void(const std::string&)> handleLink)>
      makeBrowser;
  std::function<void(QWidget* parent)> showAddResourceWindow;
  std::function<void(QWidget* parent, const std::string& resID)> showResourceDetail;
  std::function<void(QWidget* parent)> showWishingTree;
  // Opens the login window without waiting; `closed` runs when it has gone.
  std::function<bool(QWidget* parent, std::function<void()> closed)> openLoginWindow;
};

class Tfrm_Main : public QWidget, public MainView, public UploadView {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 900;
  static constexpr int kClientHeight = 650;

  Tfrm_Main(AppContext& ctx, UserPrompt& prompt, PlatformPort& platform, UiDispatcher& ui, MainWindowParts parts = {});
  ~Tfrm_Main() override;

  // The core that serves this window's events; set once, before FormCreate.
  void attach(AppCore* core);
  // The two one-shot timers, started once the window has been created.
  void startTimers();
  // How the program ends when the window closes (the application's exit by default, which
  // also leaves every modal loop at once).
  void setQuit(std::function<void()> quit) { quit_ = std::move(quit); }
  // Centres the window on the screen it opens on.
  void centre();
  // Makes the catalog and cloud browsers (once) and loads the pages asked for so far. The
  // window calls it right after its first paint, so the web engine's start does not hold
  // the window back.
  void makeBrowsers();

  // What the window shows, for tests and screenshots.
  QWidget* control(const QString& name) const;
  int currentPage() const;
  Tfrm_ImportGame* importDialog() const;
  Tfrm_showImportList* importList() const;
  bool activationRequested() const { return activations_ > 0; }
  // Where news of finished packs goes; the desktop's notification service unless set.
  void setNotifier(std::unique_ptr<DesktopNotifier> notifier) { notifier_ = std::move(notifier); }
  bool uploadRunning() const { return upload_ && upload_->running(); }

  // ---- MainView
  void setText(const std::string& control, const std::string& text) override;
  void setVisible(const std::string& control, bool visible) override;
  void setEnabled(const std::string& control, bool enabled) override;
  void setImage(const std::string& control, const std::string& resource) override;
  void setHeadImage(const std::vector<std::uint8_t>& bytes) override;
  void setTaskbarProgress(int percent) override;
  void setTaskbarStateNone() override;
  void showPage(int index) override;
  void setPressedNav(NavButton button) override;
  void setRightLineHeight(int pixels) override;
  void navigateCatalog(const std::string& path) override;
  void navigateCloud(const std::string& path) override;
  void showPackList(const std::vector<TMCCListData>& rows, bool deleteMode, bool renameMode) override;
  void selectPackRow(int index) override;
  void showEditList(const std::vector<TMCEditCollData>& rows) override;
  void packFinished(const std::string& packName, bool ready) override;
  void activate() override;
  void closeWindow() override;
  bool showSettingsDialog() override;
  void showRenameDialog(const std::string& imID, const std::string& imName) override;
  void showAddResourceWindow() override;
  void showResourceDetail(const std::string& resID) override;
  void showImportDialog() override;
  bool importDialogOpen() override;
  void enableImportOk() override;
  void closeImportDialog() override;
  void showImportList(const std::string& packName, const std::string& creatorName,
                      const std::vector<TMCCollShowData>& rows) override;
  void showWishingTree() override;
  void showAbout() override;
  bool openLoginWindow() override;

  // ---- UploadView
  void showUploadPanel(UploadPanel panel) override;
  void clearPackListFocus() override;
  void img_LoginClick() override;
  // (navigateCloud is shared with MainView; the upload passes a whole address)

 signals:
  // The taskbar's progress changed (-1: none), for the launcher entry.
  void taskbarProgressChanged(int percent);

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  void buildLeft();
  void buildTitle();
  void buildPages();
  void buildPackPage(QWidget* page);
  void buildCatalogPage(QWidget* page);
  void buildEditorPage(QWidget* page);
  void buildUserPanel();
  void buildTray();
  void wire();
  QWidget* find(const std::string& name) const;
  TKOButton* navButton(NavButton button) const;
  void KOButton11Click();
  void uploadFinished();
  std::string siteUrl(const std::string& path) const;

  AppContext& ctx_;
  UserPrompt& prompt_;
  PlatformPort& platform_;
  UiDispatcher& ui_;
  MainWindowParts parts_;
  AppCore* core_ = nullptr;
  std::function<void()> quit_;

  QStackedWidget* pages_ = nullptr;
  std::vector<TKOButton*> navButtons_;
  QWidget* right_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* trayMenu_ = nullptr;
  QTimer* timer1_ = nullptr;
  QTimer* updateTimer_ = nullptr;
  std::function<void(const std::string&)> catalogNavigate_, cloudNavigate_;
  std::string catalogUrl_, cloudUrl_;
  QPointer<Tfrm_ImportGame> importDialog_;
  QPointer<Tfrm_showImportList> importList_;
  int activations_ = 0;
  bool painted_ = false;
  bool browsersMade_ = false;
  int taskbarPercent_ = -1;
  std::unique_ptr<TaskbarProgress> taskbar_;
  std::unique_ptr<DesktopNotifier> notifier_;

  // The upload is a core job on its own worker, so the window keeps painting while the
  // server answers; made at the first upload.
  std::unique_ptr<UploadJob> upload_;
};

}  // namespace bw::gui
