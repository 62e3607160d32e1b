#include "gui/windows/desktop_app.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <mutex>

#include "core/common/util.h"
#include "core/workflow/app_core.h"
#include "gui/windows/qt_prompt.h"
#include "platform/linux_platform.h"
#include "platform/single_instance.h"

namespace bw::gui {

namespace {

class QtDispatcher : public UiDispatcher {
 public:
  void deliver(std::function<void()> fn) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
      fn();
      return;
    }
    auto item = std::make_shared<Item>();
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) return;
    }
    item->fn = std::move(fn);
    std::shared_ptr<State> state = state_;
    QMetaObject::invokeMethod(
        app,
        [state, item] {
          {
            std::lock_guard lock(state->mutex);
            if (state->closed) return;
          }
          struct Release {
            State& s;
            Item& i;
            ~Release() {
              std::lock_guard lock(s.mutex);
              i.done = true;
              s.cv.notify_all();
            }
          } release{*state, *item};
          item->fn();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, [&] { return item->done || state->closed; });
  }

  void close() override {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->cv.notify_all();
  }

 private:
  struct Item {
    std::function<void()> fn;
    bool done = false;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<UiDispatcher> makeQtDispatcher() { return std::make_unique<QtDispatcher>(); }

DesktopApp::DesktopApp(std::unique_ptr<SingleInstance> instance, DesktopOptions options)
    : instance_(std::move(instance)), prompt_(options.prompt), platform_(options.platform) {
  if (!prompt_) {
    ownPrompt_ = std::make_unique<QtPrompt>();
    prompt_ = ownPrompt_.get();
  }
  loadStartupConfig(ctx_);
  if (!platform_) {
    ownPlatform_ = std::make_unique<LinuxPlatform>(ctx_.exeDir / "blockwright");
    platform_ = ownPlatform_.get();
  }
  ui_ = makeQtDispatcher();
  window_ = std::make_unique<Tfrm_Main>(ctx_, *prompt_, *platform_, *ui_, options.parts);
  if (auto* qp = dynamic_cast<QtPrompt*>(prompt_)) qp->setOwner(window_.get());
  core_ = std::make_unique<AppCore>(ctx_, *prompt_, *window_, *ui_, *platform_);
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
  if (!core_->main().FormCreate(firstArgument)) return false;
  window_->centre();
  window_->show();
  if (instance_ && instance_->role() == SingleInstance::Role::First) {
    listening_ =
        instance_->listen(*ui_, [this](const THandoffRecord& record) { core_->main().onHandoff(handoffText(record)); });
    if (!listening_) trace("no hand-off listener: a second start cannot reach this one");
  }
  // Started only now, so that neither fires inside the first-run settings dialog.
  window_->startTimers();
  return true;
}

}  // namespace bw::gui
