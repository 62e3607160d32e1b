#pragma once
// The main window's logic without pixels, one presenter per page of the window:
// - NavigationPresenter: start-up, the navigation buttons, login and the header's buttons;
// - SelectionPresenter: the catalog's selection being assembled, links, pack creation;
// - PackListPresenter: the list of packs and what its rows' buttons do;
// - EditorPresenter: the resource editor of one pack and its configuration.
// MainPresenter owns the window's one non-visual state (MainState) and the four pages; every
// page works on that state and drives the MainView; every message goes through the
// UserPrompt seam. Runs on the UI thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/app_context.h"
#include "core/common/user_prompt.h"
#include "core/workflow/main_view.h"
#include "core/workflow/platform_port.h"
#include "core/workflow/ports.h"

namespace bw {

class PackDeletions;

// The subsystems the window works with. Any of them may be missing; the window then does
// without (no downloads without an engine, no reports without the report library, ...).
struct WorkflowServices {
  PackStore* store = nullptr;
  DownloadPort* downloads = nullptr;
  ExtractionStarter* extraction = nullptr;  // the extraction run of one pack
  ImportPort* imports = nullptr;
  ReportPort* reports = nullptr;
  JavaPort* java = nullptr;
  HttpPort* http = nullptr;
  // Fetches a small file off the UI thread and hands its body to `done` on the UI thread
  // (nothing when it fails). Empty: the fetch waits on the caller's thread.
  std::function<void(const std::string& url, std::function<void(const std::string& body)> done)> fetchInBackground;
  PlatformPort* platform = nullptr;
  // Removes deleted packs' folders off the UI thread. Missing: removed on the calling thread.
  PackDeletions* deletions = nullptr;
  // Steps of the creation sequence owned by other subsystems; each returns an error text to
  // show, or an empty text.
  std::function<std::string()> loadServiceLibraries;
  std::function<bool()> loadDownloadEngine;
  std::function<void()> startUpdateCheck;
};

// What a button row of the pack list offers (the list reports the index).
enum PackRowButton : int { kRowDelete = 0, kRowEdit = 1, kRowRun = 2, kRowUpload = 3, kRowRename = 4, kRowRetry = 5 };
// What a click in the edit list hit.
enum EditListHit : int { kEditRow = -1, kEditDelete = 0, kEditCheck = 1 };

class MainPresenter;
class NavigationPresenter;
class SelectionPresenter;
class PackListPresenter;
class EditorPresenter;

// What the window shows and the flags of the work in progress, shared by its pages. The
// presenter keeps what it told the view, so logic and tests can read it back.
struct MainState {
  MainState(AppContext& ctx, UserPrompt& prompt, MainView& view, WorkflowServices services)
      : ctx_(ctx), prompt_(prompt), view_(view), svc_(std::move(services)) {}

  std::string text(const std::string& control) const;
  bool visible(const std::string& control) const;
  bool enabled(const std::string& control) const;
  std::string image(const std::string& control) const;

  AppContext& ctx_;
  UserPrompt& prompt_;
  MainView& view_;
  WorkflowServices svc_;

  bool isCreating_ = false;
  bool isReconfiguring_ = false;
  bool gameChosen_ = false;
  NavButton lastPageButton_ = NavButton::None;
  NavButton pressedNav_ = NavButton::None;
  std::vector<std::string> removedResIds_;
  int page_ = 0;
  int rightHeight_ = 558;
  bool loginWindowOpen_ = false;
  std::string firstArgument_;
  bool timer1Fired_ = false;
  bool updateTimerFired_ = false;

  std::vector<TMCCListData> packRows_;
  // Pack folders still being removed, and whether one of them failed since the first began.
  int folderRemovals_ = 0;
  bool folderRemovalFailed_ = false;
  bool deleteMode_ = false;
  bool renameMode_ = false;
  std::string selectedPackId_;
  std::vector<TMCEditCollData> editRows_;
  // A configuration applied in the editor and waiting for its downloads: until they are all
  // here the pack keeps its files and stays playable.
  struct PendingConfig {
    std::string imID;
    std::string packName;
    std::vector<std::pair<std::string, bool>> members;  // resID, enabled (archive present)
    std::vector<std::string> removed;
  };
  std::optional<PendingConfig> pendingConfig_;

  std::map<std::string, std::string> texts_;
  std::map<std::string, bool> visible_;
  std::map<std::string, bool> enabled_;
  std::map<std::string, std::string> images_;
  std::string catalogPath_;
  std::string cloudPath_;
};

// What every page shares: the window's state under its familiar names, the control helpers,
// and the few steps of other pages a page's work takes (a new pack reloads the list, a link
// switches the page, ...), each forwarded to the page that owns it.
class PresenterPage {
 public:
  PresenterPage(MainPresenter& main, MainState& state);
  PresenterPage(const PresenterPage&) = delete;
  PresenterPage& operator=(const PresenterPage&) = delete;

 protected:
  using PendingConfig = MainState::PendingConfig;
  ~PresenterPage() = default;

  void setText(const std::string& control, const std::string& text);
  void setVisible(const std::string& control, bool visible);
  void setEnabled(const std::string& control, bool enabled);
  void setImage(const std::string& control, const std::string& resource);
  void showPage(int index);
  void pressNav(NavButton button);
  void navigateCatalog(const std::string& path);
  void navigateCloud(const std::string& path);
  void showConfigPanel(const char* panel);
  void warnCreating();
  ResInfoPtr findKnown(const std::string& resID, bool checkFile) const;
  int findPackRow(const std::string& imID) const;
  // Empties the selection and the bottom bar's figures (the catalog page stays where it is).
  void clearSelection();
  // Every entry of the selection belongs to the pack about to be recorded.
  void claimSelection();

  // Steps of the other pages.
  void btn_MineClick(NavButton sender);
  void LoadPackList();
  void reloadPackRow(const std::string& imID);
  void LoadKnownResources();
  void HandleLink(std::string text);
  void openInEditor(int rowIndex);
  bool ShowSettings();
  std::optional<std::filesystem::path> gameExecutableOf(const TMCCListData& row) const;
  std::filesystem::path packFolderOf(const std::string& imName) const;
  TMCCListData* FindPackRow(const std::string& imID);
  void repaintPackList();
  void ResetSelection();
  void enableEditor();
  std::string PackNameOf(const std::string& packId);

  MainPresenter& main_;
  MainState& state_;
  AppContext& ctx_;
  UserPrompt& prompt_;
  MainView& view_;
  WorkflowServices& svc_;
  bool& isCreating_;
  bool& isReconfiguring_;
  bool& gameChosen_;
  NavButton& lastPageButton_;
  NavButton& pressedNav_;
  std::vector<std::string>& removedResIds_;
  int& page_;
  int& rightHeight_;
  bool& loginWindowOpen_;
  std::string& firstArgument_;
  bool& timer1Fired_;
  bool& updateTimerFired_;
  std::vector<TMCCListData>& packRows_;
  bool& deleteMode_;
  bool& renameMode_;
  std::string& selectedPackId_;
  std::vector<TMCEditCollData>& editRows_;
  std::optional<MainState::PendingConfig>& pendingConfig_;
  std::string& catalogPath_;
  std::string& cloudPath_;
};

// Start-up, the navigation buttons, login and the header's buttons.
class NavigationPresenter : public PresenterPage {
 public:
  using PresenterPage::PresenterPage;

  // The creation sequence. `firstArgument` is the command line's link (may be empty).
  // False when the program must end (no download location chosen).
  bool FormCreate(const std::string& firstArgument = {});
  // The one-shot timer a second after creation: the command-line link, or resuming the
  // downloads left from earlier runs.
  void Timer1Timer();
  void tm_UpdateTimer();

  void btn_MineClick(NavButton sender);
  // The settings dialog, then the download location read again. False: the program ends (no
  // location chosen, or all data wiped in the dialog).
  bool ShowSettings();
  bool parseLoginString(const std::string& text);
  void fetchHeadImage(const std::string& url);
  void ApplyLogin(const std::string& loginString);
  void btn_loginoutClick();
  void img_LoginClick();
  void loginWindowClosed() { loginWindowOpen_ = false; }
  void img_BorderClick();
  void KOButton2Click();  // feedback page
  void KOButton8Click() { btn_MineClick(NavButton::btn_zhenhe); }
  void KOButton9Click() { btn_MineClick(NavButton::btn_Mine); }
  void KOButton13Click();  // import by code
  void KOButton15Click();  // wishing tree
  void btn_CloseClick() { view_.closeWindow(); }
  void N2Click() { view_.closeWindow(); }  // tray menu "退出": no question, also while downloading
  void N1Click() { view_.showAbout(); }    // tray menu "关于我们"
  void KOButton3Click() { ShowSettings(); }
};

// The selection being assembled from the catalog, the links that add to it, and the creation
// of a pack from it.
class SelectionPresenter : public PresenterPage {
 public:
  using PresenterPage::PresenterPage;

  void LoadKnownResources();
  // The same from a table read elsewhere (an unreadable or empty one leaves the last one).
  void applyKnownResources(Result<ResInfoList> known);
  // Adds a catalog resource to the selection; false when it was refused.
  bool AddToSelection(const CatalogResource& resource);
  void ResetSelection();
  // Pack creation; `fromImport` when the import list window asks (creator = the sharer).
  void KOButton4Click(bool fromImport = false);
  // A second start handed over `text` (empty: activation only).
  void onHandoff(const std::string& text);
  void HandleLink(std::string text);
  bool LaunchByShareCode(const std::string& code);
  bool gameChosen() const { return gameChosen_; }

 private:
  bool checkLinkRecord(const CatalogResource& r, std::string& why) const;
  // The rest of a create once the store has written the pack: its row, the pack list page,
  // the downloads (or the unpacking when every file is here) and the report.
  void packRecorded(const std::string& packId);
  // A create's records are being written.
  bool recording_ = false;
};

// The list of packs and what its rows' buttons do.
class PackListPresenter : public PresenterPage {
 public:
  using PresenterPage::PresenterPage;

  void LoadPackList();
  // Reads one pack's row again (added, changed, or gone from the database) and leaves the
  // other rows as they are: a change to one pack costs the same whatever the library's size.
  void reloadPackRow(const std::string& imID);
  void MCCollectionList1ButtonClick(int rowIndex, int buttonIndex);
  void btn_DeleteClick();
  void btn_editClick();
  std::string PackNameOf(const std::string& packId);
  void OpenRename(int rowIndex);
  // The game executable of a pack; nullopt when the pack has none or its recorded name
  // would lead outside the pack folder.
  std::optional<std::filesystem::path> gameExecutableOf(const TMCCListData& row) const;
  std::filesystem::path packFolderOf(const std::string& imName) const;
  // The row of a pack in the list, or null; valid until the list is loaded again.
  TMCCListData* FindPackRow(const std::string& imID);
  void repaintPackList();
  // Progress text of a pack row (download or extraction); `label2` for the editor's bar.
  void setPackRowProgress(const std::string& imID, const std::string& stateText, const std::string& progressText,
                          std::int32_t percent);
  void setCreating(bool on) { isCreating_ = on; }
  bool isCreating() const { return isCreating_; }
  const std::vector<TMCCListData>& packRows() const { return packRows_; }
  std::vector<TMCCListData>& packRows() { return packRows_; }
  bool deleteMode() const { return deleteMode_; }
  bool renameMode() const { return renameMode_; }
  // The row the upload panel was opened for, or -1; it follows its pack when the list changes.
  int selectedPackRow() const { return findPackRow(selectedPackId_); }

 private:
  void showHeaderButtons();
  // A row as read from the database shows no progress yet; a pack given up on says why.
  void resetRowState(TMCCListData& row);
  // The header buttons, the rows and the selection after the rows were read.
  void showPackRows();
  void deletePack(int rowIndex);
  // Removes a deleted pack's folder on the deletions' worker, saying how far it got on the
  // pack page's header while it runs.
  void removePackFolder(const std::string& imName);
  void runPack(int rowIndex);
  void uploadPanel(int rowIndex);
  void retryPack(int rowIndex);

  // Pack folders still being removed, and whether one of them failed since the first began.
  int folderRemovals_ = 0;
  bool folderRemovalFailed_ = false;
};

// The resource editor of one pack (page 2) and the configuration it applies.
class EditorPresenter : public PresenterPage {
 public:
  using PresenterPage::PresenterPage;

  void openInEditor(int rowIndex);
  void MCEditCollection1ButtonClick(int itemIndex, int buttonIndex);
  void btn_AddResClick();
  void KOButton7Click();   // apply the configuration
  void KOButton6Click();   // discard
  void KOButton10Click();  // test run

  // ---- what the download queue, the extraction and the Java install report back
  void setConfigLabel(const std::string& text) { setText("Label2", text); }
  void setJavaCaption(const std::string& text) { setText("pl_Java", text); }
  void setJavaPanelVisible(bool visible) { setVisible("pl_Java", visible); }
  void setJavaButtonEnabled(bool enabled) { setEnabled("btn_java", enabled); }
  void setReconfiguring(bool on) {
    // A configuration that ends without completing gives the editor its buttons back.
    if (!on && isReconfiguring_) showConfigPanel("pl_config_start");
    isReconfiguring_ = on;
  }
  void showConfigComplete() { showConfigPanel("pl_config_complete"); }
  void enableEditor() {
    setEnabled("MCEditCollection1", true);
    setEnabled("btn_AddRes", true);
  }
  // The downloads of a pack were given up on: the program is free for other packs, and an
  // editor waiting for them is usable again.
  void downloadsStopped(const std::string& imID, const std::string& reason);
  // An extraction run is about to start for `row`: a configuration waiting for its downloads
  // is applied now, and the row says that it unpacks.
  void extractionStarting(TMCCListData& row);
  // A configuration finished: the editor's panels, flags and lists as part of the extraction's
  // finish (the extraction run calls this on the UI thread).
  void configurationFinished();

  bool isReconfiguring() const { return isReconfiguring_; }
  const std::vector<TMCEditCollData>& editRows() const { return editRows_; }
  const std::vector<std::string>& removedResIds() const { return removedResIds_; }

 private:
  void insertEditRow(const TMCEditCollData& row);
  // Removes the placed copy of a pack member (a map's world folder, any other resource's
  // file); refuses anything that would lie outside the pack folder.
  void removePlacedCopy(const std::string& packName, const TResInfo& res);
  // Applies the edit list's choices kept by KOButton7Click to the database and the pack
  // folder, and to `row` when given.
  void applyPendingConfig(TMCCListData* row);
};

// The window's state and its four pages.
class MainPresenter {
 public:
  // The window's two one-shot timers, both started at creation: the command-line link (or
  // resuming earlier downloads), and the update check.
  static constexpr int kTimer1IntervalMs = 1000;
  static constexpr int kUpdateTimerIntervalMs = 8000;

  MainPresenter(AppContext& ctx, UserPrompt& prompt, MainView& view, WorkflowServices services);
  MainPresenter(const MainPresenter&) = delete;
  MainPresenter& operator=(const MainPresenter&) = delete;

  NavigationPresenter& navigation() { return navigation_; }
  SelectionPresenter& selection() { return selection_; }
  PackListPresenter& packs() { return packs_; }
  const PackListPresenter& packs() const { return packs_; }
  EditorPresenter& editor() { return editor_; }

  // ---- the window's state, for the front ends and tests
  NavButton lastPageButton() const { return state_.lastPageButton_; }
  NavButton pressedNav() const { return state_.pressedNav_; }
  int page() const { return state_.page_; }
  int rightLineHeight() const { return state_.rightHeight_; }
  std::string text(const std::string& control) const { return state_.text(control); }
  bool visible(const std::string& control) const { return state_.visible(control); }
  bool enabled(const std::string& control) const { return state_.enabled(control); }
  std::string image(const std::string& control) const { return state_.image(control); }
  const std::string& catalogPath() const { return state_.catalogPath_; }
  const std::string& cloudPath() const { return state_.cloudPath_; }

 private:
  MainState state_;
  NavigationPresenter navigation_;
  SelectionPresenter selection_;
  PackListPresenter packs_;
  EditorPresenter editor_;
};

}  // namespace bw
