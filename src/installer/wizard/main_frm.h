#pragma once
// The setup wizard's window: five pages (start, custom folder, progress, finished, upgrade
// offer) over the installation sequence of installer/setup. The installation runs on a
// worker thread so the window keeps painting; everything it reports comes back to the
// window's thread.
#include <QWidget>
#include <functional>
#include <memory>
#include <thread>

#include "core/common/user_prompt.h"
#include "installer/setup.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;

namespace bw::gui {
class QtUiDispatcher;
}

namespace bw::installer {

inline constexpr const char* kWizardTitle = "Blockwright  安装向导";
inline constexpr const char* kWizardAppTitle = "我的世界Blockwright  安装向导";
inline constexpr const char* kPathCaption = "提示信息";
inline constexpr const char* kRootNoteText =
    "已为本机所有用户安装。为安全起见，安装程序不会以 root 身份启动 Blockwright，"
    "请以普通用户身份从应用菜单启动。";

class TMain_Frm : public QWidget {
  Q_OBJECT

 public:
  // How the window shows a message: a captioned box. Tests record them instead.
  using BoxHandler = std::function<void(const QString& text, const QString& caption, PromptKind kind)>;

  // `state` is read at start (upgrading, programRunning, versions) and filled by the
  // installation; it outlives the window.
  explicit TMain_Frm(InstallerState& state, QWidget* parent = nullptr);
  // Never destroyed while an installation runs: close requests wait for it to stop.
  ~TMain_Frm() override;

  void setBoxHandler(BoxHandler handler) { box_ = std::move(handler); }
  // Called on the installing thread before each file, with its percentage: lets a test act
  // at an exact file (for example press a close button) instead of at a moment in time.
  void setProgressHook(std::function<void(int)> hook) { progressHook_ = std::move(hook); }

  bool installing() const { return worker_.joinable(); }
  int currentPage() const;

 signals:
  // The installation ended (RunResult::Status as int), after the window has acted on it.
  void installDone(int status);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Prompt;

  void FormCreate();
  QWidget* addPage(const char* name, const char* background);
  void showPage(int index);

  void KOButton1Click();     // "一键安装"
  void KOButton2Click();     // "自定义"
  void KOButton3Click();     // "浏览"
  void KOButton4Click();     // "立即安装"
  void KOButton7Click();     // "返回"
  void KOButton5Click();     // "启动Blockwright"
  void Q5WinButton1Click();  // close buttons of pages 0-3
  void KOButton14Click();    // close button of the upgrade page
  void Q5Button5Click();     // "立即升级"
  void Q5Button7Click();     // "下次再说"

  void startInstall(const std::filesystem::path& dir);
  void onProgress(int percent);
  void onInstallDone(const RunResult& result);
  // The close buttons' ending: start the installed program when it is there, then close.
  void closeStartingProgram();
  void openProgram();
  void writeRunKeyIfTicked();
  void showBox(const QString& text, const QString& caption, PromptKind kind);

  InstallerState& state_;
  BoxHandler box_;
  std::function<void(int)> progressHook_;
  // What the installing thread reports reaches the window through it: a hand-over under a
  // lock of our own, which the sanitizer builds' thread checker can follow.
  std::unique_ptr<gui::QtUiDispatcher> ui_;
  std::thread worker_;
  enum class PendingClose { None, StartProgram, Plain };
  PendingClose pendingClose_ = PendingClose::None;
  int installPage_ = 0;  // the page the installation was started from
  QPoint dragOffset_;
  bool dragging_ = false;

  QStackedWidget* pages_ = nullptr;
  QLineEdit* path_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* percent_ = nullptr;
  QCheckBox* autostart_ = nullptr;
  QLabel* rootNote_ = nullptr;
  QWidget* upgradeButton_ = nullptr;
  QLabel* later_ = nullptr;
};

}  // namespace bw::installer
