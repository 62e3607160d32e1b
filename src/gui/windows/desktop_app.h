#pragma once
// One run of the desktop program put together: configuration, the main window, the core it
// drives, and the hand-off listener of the single instance. The program entry and the
// end-to-end tests build the same thing.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/common/app_context.h"
#include "core/common/ui_dispatcher.h"
#include "core/common/user_prompt.h"
#include "core/workflow/platform_port.h"
#include "gui/windows/main_window.h"

namespace bw {
class AppCore;
class SingleInstance;
}  // namespace bw

namespace bw::gui {

struct DesktopOptions {
  // Message boxes and questions; the program's own message box when null.
  UserPrompt* prompt = nullptr;
  // The operating system; the Linux desktop when null.
  PlatformPort* platform = nullptr;
  // The web pages and web windows: the program's own unless `parts` brings others; without
  // `web` the pages stay empty (tests of the other windows need no browser engine).
  MainWindowParts parts;
  bool web = true;
  // How the program ends; the application's exit when empty.
  std::function<void()> quit;
};

class DesktopApp {
 public:
  // `instance`: the single-instance claim the entry made before anything else (may be null in
  // tests that do not hand off).
  DesktopApp(std::unique_ptr<SingleInstance> instance, DesktopOptions options = {});
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // The creation sequence. False when the program must end at once (no download location
  // chosen, or all data wiped): no window was shown and no event loop must run.
  bool start(const std::string& firstArgument);

  AppContext& context() { return ctx_; }
  Tfrm_Main& window() { return *window_; }
  AppCore& core() { return *core_; }
  UiDispatcher& dispatcher() { return *ui_; }
  UserPrompt& prompt() { return *prompt_; }

 private:
  AppContext ctx_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<UserPrompt> ownPrompt_;
  std::unique_ptr<PlatformPort> ownPlatform_;
  UserPrompt* prompt_;
  PlatformPort* platform_;
  std::unique_ptr<UiDispatcher> ui_;
  std::unique_ptr<Tfrm_Main> window_;
  std::unique_ptr<AppCore> core_;
  bool listening_ = false;
};

}  // namespace bw::gui
