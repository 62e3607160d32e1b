#pragma once
// The application core of one run, put together: the database, the download engine and
// queue, the extraction runs, the reports and the main window's presenter, each wired to the
// others through their small interfaces. The desktop program and the terminal front end
// both build one and only bring their view, their prompt and their UI thread.
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/assembly/java_runtime.h"
#include "core/assembly/share_import.h"
#include "core/assembly/unzip_run.h"
#include "core/common/app_context.h"
#include "core/common/serial_worker.h"
#include "core/common/ui_dispatcher.h"
#include "core/common/user_prompt.h"
#include "core/download/download_ports.h"
#include "core/download/download_queue.h"
#include "core/download/engine_binding.h"
#include "core/store/tdm.h"
#include "core/workflow/background_fetch.h"
#include "core/workflow/main_presenter.h"
#include "core/workflow/pack_deletion.h"
#include "core/workflow/platform_port.h"
#include "core/workflow/tdm_pack_store.h"

namespace bw {

class AppCore : DownloadView,
                DownloadHost,
                ExtractionStarter,
                ExtractProgressView,
                JavaView,
                ImportReceiver,
                ImportView,
                DownloadPort,
                ReportPort,
                JavaPort,
                ImportPort {
 public:
  // `ctx` has its folders and configuration loaded. Opens the database (a failure is shown
  // once through `prompt` and the program goes on, as the store does); `opened`, when given,
  // yields the file opened beforehand (TDM::openFile), perhaps on another thread.
  AppCore(AppContext& ctx, UserPrompt& prompt, MainView& view, UiDispatcher& ui, PlatformPort& platform,
          const std::function<TDM::Opening()>& opened = {});
  ~AppCore() override;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  MainPresenter& main() { return *main_; }
  TDM& db() { return db_; }
  PackStore& store() { return store_; }
  DownloadQueue& queue() { return *queue_; }
  EngineBinding& engine() { return engine_; }
  ExtractRuns& extractRuns() { return *extractRuns_; }
  // The Java runtime: the "优化游戏环境" button and the installer the queue starts.
  JavaProvisioning& java() { return *java_; }
  // Deleted packs' folders being removed.
  PackDeletions& deletions() { return *deletions_; }

  // From now on a new pack's records and its downloads' engine tasks are made on a worker,
  // not on the calling thread: for a front end whose UI thread must never wait for the disk
  // (the window). The terminal front end keeps doing them in line.
  void moveSlowStepsOffUiThread();

  // Loads and starts the download engine from the program folder; false without it.
  bool loadDownloadEngine();

  // Reads the shared pack with extraction code `code` on a worker; the result comes back
  // through the UI dispatcher (a list to confirm, or a message). One import at a time: a
  // second one while a request runs is ignored (traced).
  void startImport(const std::string& code) override;
  // The same for the import dialog ("确定" of Tfrm_ImportGame): the result goes to the dialog,
  // which enables its button again or closes when the list window opens. When the user
  // closed the dialog meanwhile, the result is dropped (a pack read is let go again).
  void startDialogImport(const std::string& code);
  // True while an import's request or its delivery has not finished.
  bool importRunning() const override;
  // The import list window's buttons: make the pack, or drop the import.
  void confirmImport();
  void cancelImport();

 private:
  // DownloadView and ExtractProgressView
  TMCCListData* FindPackRow(const std::string& imID) override { return main_->packs().FindPackRow(imID); }
  std::vector<TMCCListData*> packRows() override;
  void repaintPackList() override { main_->packs().repaintPackList(); }
  void setJavaCaption(const std::string& text) override { main_->editor().setJavaCaption(text); }
  void setLabel2(const std::string& text) override { main_->editor().setConfigLabel(text); }
  void setTaskbarProgress(int percent) override { view_.setTaskbarProgress(percent); }
  void setCreating(bool creating) override { main_->packs().setCreating(creating); }
  // ExtractProgressView
  void setTaskbarStateNone() override { view_.setTaskbarStateNone(); }
  void showConfigComplete() override { main_->editor().showConfigComplete(); }
  void packFinished(const std::string& imID, bool ready) override {
    view_.packFinished(main_->packs().PackNameOf(imID), ready);
  }
  void enableEditor() override { main_->editor().enableEditor(); }
  void setReconfiguring(bool on) override { main_->editor().setReconfiguring(on); }
  void LoadPackList() override { main_->packs().LoadPackList(); }
  void ResetSelection() override { main_->selection().ResetSelection(); }
  void reloadPackRow(const std::string& imID) override { main_->packs().reloadPackRow(imID); }
  void postDownLog(const std::string& shareCode) override;
  // DownloadHost
  void LoadKnownResources() override { main_->selection().LoadKnownResources(); }
  void applyKnownResources(Result<ResInfoList> known) override {
    main_->selection().applyKnownResources(std::move(known));
  }
  void reportDownloadStarted(const std::string& resID) override;
  bool isReconfiguring() const override { return main_->editor().isReconfiguring(); }
  void downloadsStopped(const std::string& imID, const std::string& reason) override {
    main_->editor().downloadsStopped(imID, reason);
  }
  // ExtractionStarter
  void startExtraction(TMCCListData& row) override;
  // JavaView (setJavaCaption is shared with DownloadView)
  void setJavaPanelVisible(bool visible) override { main_->editor().setJavaPanelVisible(visible); }
  void setJavaButtonEnabled(bool enabled) override { main_->editor().setJavaButtonEnabled(enabled); }
  void openWithShell(const std::filesystem::path& path) override { platform_.openUrl(path.string()); }
  // ImportReceiver, ImportView
  void onImportResult(bool ok, const std::string& text) override;
  void enableOk() override {}
  void openImportList(const std::string& packName, const std::string& creatorName) override;
  void closeDialog() override {}
  // JavaPort
  bool javaInstalled() override { return bw::javaInstalled(ctx_); }
  // DownloadPort
  void startDownloads() override;
  void resumeDownloads() override { queue_->ResumeDownloads(); }
  void cancelPackDownloads(const std::string& imID) override;
  void resumePack(const std::string& imID) override { queue_->ResumePack(imID); }
  std::string stoppedReason(const std::string& imID) override { return queue_->stoppedReasonOf(imID); }
  // ReportPort
  void reportStartup(const std::string& appVersion) override;
  void reportPackCreated(const std::string& packId) override;

  AppContext& ctx_;
  UserPrompt& prompt_;
  MainView& view_;
  UiDispatcher& ui_;
  PlatformPort& platform_;
  TDM db_;
  TdmPackStore store_;
  EngineBinding engine_;
  bool engineStarted_ = false;
  std::unique_ptr<PackDeletions> deletions_;
  std::unique_ptr<MainPresenter> main_;
  // The head picture; it delivers to main_, so it ends before main_ goes.
  std::unique_ptr<BackgroundFetcher> fetcher_;
  std::unique_ptr<MainWindowExtractReceiver> extractReceiver_;
  // Runs end before the presenter they report to goes away.
  std::unique_ptr<ExtractRuns> extractRuns_;
  std::unique_ptr<JavaProvisioning> java_;
  class DialogImport;
  std::unique_ptr<DialogImport> dialogImport_;
  std::vector<std::unique_ptr<TImportGameThd>> imports_;
  // The one update check of a run (it hands its answer to the UI thread and waits for it, so
  // the front end keeps its UI loop going until this object is gone).
  std::thread updateCheck_;
  // Its poller thread ends before what it delivers to goes away.
  std::unique_ptr<DownloadQueue> queue_;
  // It finishes what it was handed (records, engine tasks) before the queue, the engine and
  // the database it works on go away (first thing after the dispatcher closes).
  std::unique_ptr<SerialWorker> slowSteps_;
};

}  // namespace bw
