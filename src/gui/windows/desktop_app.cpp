#include "gui/windows/desktop_app.h"

#include <QCoreApplication>
#include <future>

#include "core/common/util.h"
#include "core/workflow/app_core.h"
#include "gui/base/qt_ui_dispatcher.h"
#include "gui/controls/message_box.h"
#include "gui/windows/web_parts.h"
#include "platform/linux_platform.h"
#include "platform/single_instance.h"

namespace bw::gui {

DesktopApp::DesktopApp(std::unique_ptr<SingleInstance> instance, DesktopOptions options)
    : instance_(std::move(instance)), prompt_(options.prompt), platform_(options.platform) {
  if (!prompt_) {
    ownPrompt_ = std::make_unique<MessageBoxPrompt>();
    prompt_ = ownPrompt_.get();
  }
  loadStartupConfig(ctx_);
  // The desktop program works in its location from its first moment: a location that is set
  // and exists gets its packs and resources folders now, so a player whose Blockwright folder
  // was removed is not asked for a location again. (The terminal's read-only commands make
  // nothing; a location that is missing or cannot be made still asks, in FormCreate.)
  if (!ctx_.packsRoot.empty()) applyDownloadLocation(ctx_, ctx_.packsRoot.parent_path(), true);
  if (!platform_) {
    ownPlatform_ = std::make_unique<LinuxPlatform>(ctx_.exeDir / "blockwright");
    platform_ = ownPlatform_.get();
  }
  // Opening the database (its password's key derivation above all) needs nothing of the
  // window, so it runs while the window is built; the core takes the connection over.
  std::future<TDM::Opening> opening =
      std::async(std::launch::async, [file = ctx_.databasePath()] { return TDM::openFile(file); });
  ui_ = std::make_unique<QtUiDispatcher>();
  MainWindowParts parts = options.parts;
  if (options.web && !parts.makeBrowser)
    parts = webParts(
        ctx_, *prompt_, *platform_, [this]() -> PackStore* { return core_ ? &core_->store() : nullptr; },
        [this](const std::string& login) {
          if (core_) core_->main().navigation().ApplyLogin(login);
        });
  window_ = std::make_unique<Tfrm_Main>(ctx_, *prompt_, *platform_, *ui_, parts);
  core_ = std::make_unique<AppCore>(ctx_, *prompt_, *window_, *ui_, *platform_, [&opening] { return opening.get(); });
  // The window answers while a new pack is written and its downloads handed to the engine.
  core_->moveSlowStepsOffUiThread();
  if (options.quit) window_->setQuit(options.quit);
  window_->attach(core_.get());
}

DesktopApp::~DesktopApp() {
  // The listener goes first: a hand-off must not reach a core that is winding down.
  if (instance_) instance_->stop();
  ui_->close();
  core_.reset();
  window_.reset();
  releaseShared(ctx_);
}

bool DesktopApp::start(const std::string& firstArgument) {
  if (!core_->main().navigation().FormCreate(firstArgument)) return false;
  window_->centre();
  window_->show();
  if (instance_ && instance_->role() == SingleInstance::Role::First) {
    listening_ = instance_->listen(
        *ui_, [this](const THandoffRecord& record) { core_->main().selection().onHandoff(handoffText(record)); });
    if (!listening_) trace("no hand-off listener: a second start cannot reach this one");
  }
  // Started only now, so that neither fires inside the first-run settings dialog.
  window_->startTimers();
  return true;
}

}  // namespace bw::gui
