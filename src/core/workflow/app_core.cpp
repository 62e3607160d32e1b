/*
 * Builds and tears down the core of one run. The constructor opens the database, fills a
 * WorkflowServices bundle whose download, extraction, report, Java and import ports are this
 * object itself, and then creates the presenter, the extraction runs, the Java provisioning and
 * the download queue, each wired back to it. Imports run as worker objects kept in imports_, and
 * finished ones are pruned before each new start. The destructor closes the UI dispatcher first
 * and then joins or releases the workers in a fixed order.
 */
#include "core/workflow/app_core.h"

#include <algorithm>

#include "core/common/util.h"
#include "core/server/interface_client.h"
#include "core/server/reports.h"
#include "core/server/update_check.h"
#include "core/store/download_records.h"

namespace bw {

// The import dialog's side of an import: it outlives the dialog, so a dialog closed while
// its request runs leaves nothing behind that the result could reach.
class AppCore::DialogImport : public ImportReceiver, public ImportView {
 public:
  explicit DialogImport(AppCore& core) : core_(core) {}
  void onImportResult(bool ok, const std::string& text) override {
    // The dialog is gone: a successful read is cancelled so its list is not left waiting, and a
    // failure is simply dropped.
    if (!core_.view_.importDialogOpen()) {
      if (ok) cancelImportList(core_.ctx_);
      return;
    }
    ImportResultMsg(core_.ctx_, *this, core_.prompt_, ok, text, true);
  }
  void enableOk() override { core_.view_.enableImportOk(); }
  void openImportList(const std::string& packName, const std::string& creatorName) override {
    core_.openImportList(packName, creatorName);
  }
  void closeDialog() override { core_.view_.closeImportDialog(); }

 private:
  AppCore& core_;
};

AppCore::AppCore(AppContext& ctx, UserPrompt& prompt, MainView& view, UiDispatcher& ui, PlatformPort& platform,
                 const std::function<TDM::Opening()>& opened)
    : ctx_(ctx),
      prompt_(prompt),
      view_(view),
      ui_(ui),
      platform_(platform),
      db_(ctx.databasePath(), prompt),
      store_(ctx, db_) {
  // With `opened` the database takes the file opened beforehand; otherwise it opens its own.
  if (opened)
    db_.ConnectDatabase(opened());
  else
    db_.ConnectDatabase();
  WorkflowServices svc;
  svc.store = &store_;
  svc.downloads = this;
  svc.extraction = this;
  svc.reports = this;
  svc.java = this;
  svc.imports = this;
  svc.platform = &platform;
  // The deletions worker exists before svc takes its pointer and before leftovers are resumed.
  deletions_ = std::make_unique<PackDeletions>(ui);
  svc.deletions = deletions_.get();
  // A run that ended while removing a deleted pack left its folder aside; finish it now.
  if (!ctx.packsRoot.empty()) deletions_->resumeLeftovers(ctx.packsRoot);
  // A null HTTP port makes the fetcher use the program's own client.
  fetcher_ = std::make_unique<BackgroundFetcher>(ui, nullptr);
  svc.fetchInBackground = [this](const std::string& url, std::function<void(const std::string&)> done) {
    fetcher_->fetch(url, std::move(done));
  };
  svc.loadServiceLibraries = [this] {
    std::string message;
    // Empty string on success, the loader's message on failure.
    return loadServiceLibraries(ctx_, message) ? std::string() : message;
  };
  svc.loadDownloadEngine = [this] { return loadDownloadEngine(); };
  svc.startUpdateCheck = [this] {
    // One check per run: the thread stays joinable until the destructor joins it, so later calls
    // return here.
    if (updateCheck_.joinable()) return;
    UpdateCheckSettings settings = updateCheckSettings(ctx_);
    updateCheck_ = std::thread([this, settings] {
      checkForUpdate(settings, ui_, [this, settings](const std::string& reply) {
        handleUpdateInfo(
            reply, settings,
            [this](const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir) { return platform_.startProgram(program, args, workDir); });
      });
    });
  };
  // The lambdas in svc capture `this`, so they reach this object's members for as long as it
  // lives.
  main_ = std::make_unique<MainPresenter>(ctx, prompt, view, svc);
  dialogImport_ = std::make_unique<DialogImport>(*this);
  extractReceiver_ = std::make_unique<MainWindowExtractReceiver>(ctx, static_cast<ExtractProgressView&>(*this), prompt);
  // The first callback marks the pack configured in the database and reports success; the second
  // fetches a resource again into the resources folder.
  extractRuns_ = std::make_unique<ExtractRuns>(
      ctx, ui, *extractReceiver_, [this](const std::string& imID) { return markPackConfigured(db_, imID).ok(); },
      [this](const std::string& resID) {
        std::filesystem::path dir;
        {
          // The folder is copied under the lists lock, so the lock is not held while fetchAgainIn
          // runs.
          MutexLock lock(ctx_.listsMutex);
          dir = ctx_.resourcesDir;
        }
        return fetchAgainIn(db_, dir)(resID);
      });
  // The lambda reads queue_ only when it runs; queue_ is made next and needs *java_ as its
  // installer starter, so java_ comes first.
  java_ = std::make_unique<JavaProvisioning>(ctx, db_, ui, static_cast<JavaView&>(*this),
                                             [this] { queue_->StartDownloads(); });
  queue_ = std::make_unique<DownloadQueue>(
      ctx, db_, engine_, ui,
      DownloadQueue::Ports{static_cast<DownloadView&>(*this), static_cast<DownloadHost&>(*this),
                           static_cast<ExtractionStarter&>(*this), static_cast<JavaInstallerStarter&>(*java_)});
}

AppCore::~AppCore() {
  // Workers may be waiting for this (the UI) thread to run a delivery while it waits for
  // them below; dropping the deliveries lets each of them end.
  deletions_->cancelAll();
  // Closing the dispatcher first drops pending deliveries, so the joins below cannot wait on this
  // thread.
  ui_.close();
  slowSteps_.reset();
  if (updateCheck_.joinable()) updateCheck_.join();
  fetcher_.reset();
  imports_.clear();
  queue_.reset();
  java_.reset();
  extractRuns_.reset();
  // A removal still running stops here; its folder stays aside for the next run.
  deletions_.reset();
  // Uninit runs only if init succeeded and the engine exports it.
  if (engineStarted_ && engine_.api().XL_UnInit) engine_.api().XL_UnInit();
}

bool AppCore::loadDownloadEngine() {
  // Idempotent once started; a failed init leaves engineStarted_ false, so the next call tries
  // again.
  if (engineStarted_) return true;
  if (!engine_.LoadEngine((ctx_.exeDir / "xldl.so").string(), false) || !engine_.api().XL_Init) return false;
  engineStarted_ = engine_.api().XL_Init();
  return engineStarted_;
}

std::vector<TMCCListData*> AppCore::packRows() {
  // Pointers into the presenter's own rows, valid only until those rows change.
  std::vector<TMCCListData*> rows;
  for (auto& r : main_->packs().packRows()) rows.push_back(&r);
  return rows;
}

void AppCore::reportDownloadStarted(const std::string& resID) { bw::reportDownloadStarted(ctx_, resID); }

void AppCore::startExtraction(TMCCListData& row) {
  main_->editor().extractionStarting(row);
  extractRuns_->start(row);
}

void AppCore::postDownLog(const std::string& shareCode) { sendDownLog(ctx_, shareCode); }

void AppCore::startImport(const std::string& code) {
  // A link repeated by a page or by many starts must not become a thread and a request each.
  if (importRunning()) {
    trace("import not started, another one runs: " + code.substr(0, 64));
    return;
  }
  // Finished workers are let go; one still running is not waited for here, as it may be
  // waiting for this very thread to take its result.
  std::erase_if(imports_, [](const auto& t) { return t->done(); });
  imports_.push_back(std::make_unique<TImportGameThd>(ctx_, ui_, static_cast<ImportReceiver&>(*this), code));
}

void AppCore::startDialogImport(const std::string& code) {
  // Unlike startImport, this does not check for a running import; the result goes to the dialog
  // object.
  std::erase_if(imports_, [](const auto& t) { return t->done(); });
  imports_.push_back(std::make_unique<TImportGameThd>(ctx_, ui_, static_cast<ImportReceiver&>(*dialogImport_), code));
}

bool AppCore::importRunning() const {
  // A worker counts until done() reports true, including its delivery.
  return std::any_of(imports_.begin(), imports_.end(), [](const auto& t) { return !t->done(); });
}

void AppCore::onImportResult(bool ok, const std::string& text) {
  ImportResultMsg(ctx_, static_cast<ImportView&>(*this), prompt_, ok, text, false);
}

void AppCore::openImportList(const std::string& packName, const std::string& creatorName) {
  view_.showImportList(packName, creatorName, importListRows(ctx_));
}

void AppCore::moveSlowStepsOffUiThread() {
  // The worker is made once; later calls reuse it and only point the store at it again.
  if (!slowSteps_) slowSteps_ = std::make_unique<SerialWorker>(ui_);
  store_.setWriter(slowSteps_.get());
}

void AppCore::startDownloads() {
  // Once slow steps are moved, the queue starts its downloads on that worker.
  if (slowSteps_)
    queue_->StartDownloadsOn(*slowSteps_);
  else
    queue_->StartDownloads();
}

void AppCore::confirmImport() {
  // confirmImportList runs the callback, which confirms the selection with KOButton4Click(true).
  confirmImportList(ctx_, [this] { main_->selection().KOButton4Click(true); });
}

void AppCore::cancelImport() { cancelImportList(ctx_); }

void AppCore::cancelPackDownloads(const std::string& imID) {
  // The status thread is suspended before the pack's downloads are cancelled.
  queue_->statusThread().Suspend();
  queue_->CancelPackDownloads(imID);
}

void AppCore::reportStartup(const std::string& appVersion) {
  // The report library is initialised before the startup report is sent.
  initReportLibrary(ctx_);
  bw::reportStartup(ctx_, appVersion);
}

void AppCore::reportPackCreated(const std::string& packId) { bw::reportPackCreated(ctx_, packId); }

}  // namespace bw
