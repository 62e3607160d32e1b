#pragma once
// Sharing a pack (its configuration goes to the interface server) and importing one by its
// extraction code. The import's request and the reading of the reply run on a worker
// (`TImportGameThd`); the shared lists change only on the UI thread, when the result is
// delivered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/common/app_context.h"
#include "core/common/job_state.h"
#include "core/common/records.h"
#include "core/common/ui_dispatcher.h"
#include "core/common/user_prompt.h"
#include "core/server/interface_client.h"

namespace bw {

// ---- sharing ------------------------------------------------------------------------------

struct ResourceIds {
  std::string modIds, mapIds, gyIds;  // "|id|id..." of the enabled resources, by type
};
ResourceIds CollectResourceIds(const TResArray& resources);

// The sum of resSize (MB) of the first knownResources entry of every resource, enabled or not.
std::int64_t PackSizeMB(const AppContext& ctx, const TResArray& resources) EXCLUDES(ctx.listsMutex);

enum class UploadPanel { pl_createNew, pl_up_begin, pl_up_ing, pl_up_Complete };

// The pack list page as the upload sees it; UI thread only.
class UploadView {
 public:
  virtual ~UploadView() = default;
  // Shows exactly this one of the four upload panels.
  virtual void showUploadPanel(UploadPanel panel) = 0;
  // The selected item of the pack list loses its focused state.
  virtual void clearPackListFocus() = 0;
  virtual void navigateCloud(const std::string& url) = 0;  // cloudBrowser
  virtual void img_LoginClick() = 0;                       // the login window
};

// What an upload needs, read from the shared values on the UI thread before it starts, so
// that its worker reads nothing that the UI thread may change meanwhile (the login, the
// known resources).
struct UploadRequest {
  bool loggedIn = false;
  bool hasRow = false;
  UploadFields fields;
  std::string cloudPage;  // the cloud page of the user, without the time stamp
};
UploadRequest prepareUpload(const AppContext& ctx, const TMCCListData* row);

// The upload flow for a prepared request: questions and panels go to `prompt` and `view`,
// the request to the interface server. `cancel` (may be null) ends the request early.
void runUpload(const AppContext& ctx, const UploadRequest& request, UploadView& view, UserPrompt& prompt,
               const std::atomic<bool>* cancel = nullptr);

// Both at once on the calling thread, for the pack list's selected row (null when none).
void UploadPack(AppContext& ctx, UploadView& view, UserPrompt& prompt, const TMCCListData* row);

// The upload as a job of its own: prepared on the UI thread, the request on a worker, every
// panel, question and the end reaching the UI thread through the dispatcher. It moves
// Idle -> Running -> Finished or Cancelled, each move through one function that traces it,
// and reports its end exactly once. Destroying it (the program closing) cancels the request
// at once instead of waiting out the server's time-out.
class UploadJob {
 public:
  enum class State { Idle, Running, Finished, Cancelled };

  UploadJob(AppContext& ctx, UiDispatcher& ui, UploadView& view, UserPrompt& prompt);
  ~UploadJob();
  UploadJob(const UploadJob&) = delete;
  UploadJob& operator=(const UploadJob&) = delete;

  // UI thread. Starts an upload of `row` (null: none selected); `finished` runs once on the
  // UI thread when it ends (not when it was cancelled). False while one is running.
  bool start(const TMCCListData* row, std::function<void()> finished);
  bool running() const { return state_.is(State::Running); }
  State state() const { return state_.state(); }

 private:
  AppContext& ctx_;
  UiDispatcher& ui_;
  UploadView& view_;
  UserPrompt& prompt_;
  JobState<State> state_;
  std::atomic<bool> cancel_{false};
  std::thread worker_;
};

// ---- importing ----------------------------------------------------------------------------

// What a downMasterInfo reply holds, read on the worker without touching shared values.
struct ImportReply {
  bool accepted = false;  // code 0 and status 200, or a reply that could not be read at all
  std::string message;
  std::string creatorId, creatorName, packName, fileUrl;
  std::vector<nlohmann::json> records;  // game, then data.mod, data.gy, data.map, in order
};
ImportReply readImportReply(const std::string& reply);

// The result text of an accepted reply: creator name + "|" + pack name.
std::string importResultText(const ImportReply& reply);

// The UI-thread half: empties the selection lists and the import rows, makes a new
// currentPackId and adds every record to the selection; sets importCreatorId and
// serverFileUrl. Returns the result text (creator name + "|" + pack name).
std::string applyImportReply(AppContext& ctx, const ImportReply& reply) EXCLUDES(ctx.listsMutex);

// Both halves at once, for callers already on the UI thread: false when the server
// reported an error.
bool ParseImportReply(AppContext& ctx, const std::string& reply) EXCLUDES(ctx.listsMutex);

// Where an import's result goes (the import dialog or the main window); UI thread.
class ImportReceiver {
 public:
  virtual ~ImportReceiver() = default;
  // `ok`: the selection lists hold the shared pack and `text` is creator + "|" + pack name;
  // otherwise `text` is the message to show.
  virtual void onImportResult(bool ok, const std::string& text) = 0;
};

// Fetches the pack behind an extraction code ("" when there is no answer). Empty: the
// server client's act=downMasterInfo.
using SharedPackRequest = std::function<std::string(const std::string& code)>;

// The import worker: started by the constructor; destruction waits for it. It moves
// Requesting -> Reported (its result was handed to the receiver, once) or Dropped (the
// program closed before the result could be handed over).
class TImportGameThd {
 public:
  enum class State { Requesting, Reported, Dropped };

  TImportGameThd(AppContext& ctx, UiDispatcher& ui, ImportReceiver& receiver, std::string code,
                 SharedPackRequest request = {});
  ~TImportGameThd();
  TImportGameThd(const TImportGameThd&) = delete;
  TImportGameThd& operator=(const TImportGameThd&) = delete;
  // The worker has returned: destroying the object no longer waits. Not the same as the
  // result being reported, whose delivery may still hold the worker (a message box).
  bool done() const { return done_; }
  State state() const { return state_.state(); }
  void wait();

 private:
  // Hands the result to the receiver on the UI thread, unless one was handed over already;
  // `apply` runs first, in the same delivery.
  void report(bool ok, const std::string& text, const std::function<void()>& apply = {});

  AppContext& ctx_;
  UiDispatcher& ui_;
  ImportReceiver& receiver_;
  std::string code_;
  SharedPackRequest request_;
  JobState<State> state_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The import list window and the dialog as the import result sees them; UI thread.
class ImportView {
 public:
  virtual ~ImportView() = default;
  virtual void enableOk() = 0;  // btn_ok of the dialog
  // Frees the open import list window, if any, and opens a new one for this pack.
  virtual void openImportList(const std::string& packName, const std::string& creatorName) = 0;
  virtual void closeDialog() = 0;
};

// ImportResultMsg: `onDialog` for Tfrm_ImportGame (re-enables btn_ok and closes the dialog
// when the list opens), false for the main window.
void ImportResultMsg(AppContext& ctx, ImportView& view, UserPrompt& prompt, bool ok, const std::string& text,
                     bool onDialog) EXCLUDES(ctx.listsMutex);

// btn_okClick of the import dialog: the code without surrounding blanks, or "" after the
// warning "提取码不能为空".
std::string importCodeOf(const std::string& fieldText, UserPrompt& prompt);

// The rows of the import list window: the group rows "游戏", "MOD", "光影", "地图", then every
// import row, in order, under its group.
std::vector<TMCCollShowData> importListRows(const AppContext& ctx) EXCLUDES(ctx.listsMutex);

// The list window's cancel (btn_close, btn_Cancel): the import is dropped.
void cancelImportList(AppContext& ctx) EXCLUDES(ctx.listsMutex);
// The list window's confirm (KOButton1): `createPack` is the main window's KOButton4Click.
void confirmImportList(AppContext& ctx, const std::function<void()>& createPack) EXCLUDES(ctx.listsMutex);

}  // namespace bw
