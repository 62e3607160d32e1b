// Start-up, navigation and login state of the main window.
#include "core/workflow/main_presenter.h"

#include <algorithm>
#include <cctype>

#include "core/common/util.h"

namespace bw {

namespace {
const char* const kCatalogGameList = "/list/game?ver=v2";
// Asked by the cloud-save and wishing-tree buttons when no user is logged in. A yes opens the
// login window.
const char* const kLoginQuestion = "你还没有登录,是否登录?";
}  // namespace

// state_ is declared before the four pages in MainPresenter, so it already exists when each page
// binds its references into it.
MainPresenter::MainPresenter(AppContext& ctx, UserPrompt& prompt, MainView& view, WorkflowServices services)
    : state_(ctx, prompt, view, std::move(services)),
      navigation_(*this, state_),
      selection_(*this, state_),
      packs_(*this, state_),
      editor_(*this, state_) {}

// Each reference aliases a MainState field, so every page reads and writes the one shared state.
// The references stay valid as long as the MainPresenter that owns both.
PresenterPage::PresenterPage(MainPresenter& main, MainState& s)
    : main_(main),
      state_(s),
      ctx_(s.ctx_),
      prompt_(s.prompt_),
      view_(s.view_),
      svc_(s.svc_),
      isCreating_(s.isCreating_),
      isReconfiguring_(s.isReconfiguring_),
      gameChosen_(s.gameChosen_),
      lastPageButton_(s.lastPageButton_),
      pressedNav_(s.pressedNav_),
      removedResIds_(s.removedResIds_),
      page_(s.page_),
      rightHeight_(s.rightHeight_),
      loginWindowOpen_(s.loginWindowOpen_),
      firstArgument_(s.firstArgument_),
      timer1Fired_(s.timer1Fired_),
      updateTimerFired_(s.updateTimerFired_),
      packRows_(s.packRows_),
      deleteMode_(s.deleteMode_),
      renameMode_(s.renameMode_),
      selectedPackId_(s.selectedPackId_),
      editRows_(s.editRows_),
      pendingConfig_(s.pendingConfig_),
      catalogPath_(s.catalogPath_),
      cloudPath_(s.cloudPath_) {}

// ---- steps of the other pages

void PresenterPage::btn_MineClick(NavButton sender) { main_.navigation().btn_MineClick(sender); }
// Each step forwards through main_ to the page that owns it, so all four pages must be built
// before any of these steps runs.
bool PresenterPage::ShowSettings() { return main_.navigation().ShowSettings(); }
void PresenterPage::LoadPackList() { main_.packs().LoadPackList(); }
void PresenterPage::reloadPackRow(const std::string& imID) { main_.packs().reloadPackRow(imID); }
void PresenterPage::LoadKnownResources() { main_.selection().LoadKnownResources(); }
void PresenterPage::HandleLink(std::string text) { main_.selection().HandleLink(std::move(text)); }
void PresenterPage::openInEditor(int rowIndex) { main_.editor().openInEditor(rowIndex); }
std::optional<std::filesystem::path> PresenterPage::gameExecutableOf(const TMCCListData& row) const {
  return main_.packs().gameExecutableOf(row);
}
std::filesystem::path PresenterPage::packFolderOf(const std::string& imName) const {
  return main_.packs().packFolderOf(imName);
}
TMCCListData* PresenterPage::FindPackRow(const std::string& imID) { return main_.packs().FindPackRow(imID); }
void PresenterPage::repaintPackList() { main_.packs().repaintPackList(); }
void PresenterPage::ResetSelection() { main_.selection().ResetSelection(); }
void PresenterPage::enableEditor() { main_.editor().enableEditor(); }
std::string PresenterPage::PackNameOf(const std::string& packId) { return main_.packs().PackNameOf(packId); }

// ---- controls: the presenter keeps what it told the view, so logic and tests can read it.

void PresenterPage::setText(const std::string& control, const std::string& text) {
  // The value is recorded before the view is told, so MainState::text and the others return what
  // was last shown.
  state_.texts_[control] = text;
  view_.setText(control, text);
}
void PresenterPage::setVisible(const std::string& control, bool on) {
  state_.visible_[control] = on;
  view_.setVisible(control, on);
}
void PresenterPage::setEnabled(const std::string& control, bool on) {
  state_.enabled_[control] = on;
  view_.setEnabled(control, on);
}
void PresenterPage::setImage(const std::string& control, const std::string& resource) {
  state_.images_[control] = resource;
  view_.setImage(control, resource);
}
void PresenterPage::showPage(int index) {
  page_ = index;
  view_.showPage(index);
}
void PresenterPage::pressNav(NavButton button) {
  pressedNav_ = button;
  view_.setPressedNav(button);
}
void PresenterPage::navigateCatalog(const std::string& path) {
  catalogPath_ = path;
  view_.navigateCatalog(path);
}
void PresenterPage::navigateCloud(const std::string& path) {
  cloudPath_ = path;
  view_.navigateCloud(path);
}
std::string MainState::text(const std::string& control) const {
  auto it = texts_.find(control);
  // A control that was never set reads as an empty text.
  return it == texts_.end() ? std::string() : it->second;
}
bool MainState::visible(const std::string& control) const {
  auto it = visible_.find(control);
  // A control that was never set counts as hidden.
  return it != visible_.end() && it->second;
}
bool MainState::enabled(const std::string& control) const {
  auto it = enabled_.find(control);
  // A control that was never set counts as enabled.
  return it == enabled_.end() || it->second;
}
std::string MainState::image(const std::string& control) const {
  auto it = images_.find(control);
  return it == images_.end() ? std::string() : it->second;
}

void PresenterPage::warnCreating() {
  prompt_.show("正在创建整合包,请稍后再试", PromptKind::Warning);
  // Puts the btn_Mine button back as the one shown pressed.
  pressNav(NavButton::btn_Mine);
}

// ---- creation

bool NavigationPresenter::FormCreate(const std::string& firstArgument) {
  // Kept for Timer1Timer, which handles the link about a second after creation.
  firstArgument_ = firstArgument;
  setVisible("pl_createNew", true);
  for (const char* p : {"pl_up_begin", "pl_up_ing", "pl_up_Complete", "pl_UserInfo", "img_Border", "img_Head"})
    setVisible(p, false);
  setVisible("img_Login", true);
  isCreating_ = false;
  setVisible("btn_Delete", false);
  setVisible("btn_edit", false);
  removedResIds_.clear();
  showPage(0);

  if (svc_.loadServiceLibraries) {
    std::string error = svc_.loadServiceLibraries();
    // A library error is shown, but creation goes on.
    if (!error.empty()) prompt_.show(error, PromptKind::Error);
  }
  {
    // The counters are reset under listsMutex, so any code that reads them under that lock never
    // sees a half-done reset.
    MutexLock lock(ctx_.listsMutex);
    ctx_.allPresent = false;
    ctx_.doneCount = ctx_.startedCount = 0;
    ctx_.downloadBytes = ctx_.localMB = 0;
  }
  if (svc_.loadDownloadEngine && !svc_.loadDownloadEngine()) trace("download engine not available: no downloads");

  LoadKnownResources();
  LoadPackList();

  std::error_code ec;
  // An error from exists() is caught by ec and counts as a missing folder. The settings dialog is
  // then required, and its false ends creation.
  if (ctx_.packsRoot.empty() || !std::filesystem::exists(ctx_.packsRoot, ec)) {
    if (!ShowSettings()) return false;
  }
  // The Java panel shows only when a Java port exists and reports no Java.
  setVisible("pl_Java", svc_.java && !svc_.java->javaInstalled());
  if (svc_.reports) svc_.reports->reportStartup(ctx_.appVersion);
  if (svc_.platform) svc_.platform->registerLinkScheme();

  navigateCatalog(kCatalogGameList);
  if (ctx_.userInfo.logged) navigateCloud("/cloud/" + ctx_.userInfo.userID);
  // Logs in with the stored string. An empty string leaves the user logged out.
  ApplyLogin(ctx_.loginStr);
  // Pinning a shortcut to the taskbar has no counterpart on the Linux desktop.
  btn_MineClick(NavButton::KOButton14);
  return true;
}

void NavigationPresenter::Timer1Timer() {
  // One-shot: a second firing does nothing. A command-line link takes the place of resuming
  // downloads.
  if (timer1Fired_) return;
  timer1Fired_ = true;
  if (!firstArgument_.empty())
    HandleLink(firstArgument_);
  else if (svc_.downloads)
    svc_.downloads->resumeDownloads();
}

void NavigationPresenter::tm_UpdateTimer() {
  // One-shot, like Timer1Timer.
  if (updateTimerFired_) return;
  updateTimerFired_ = true;
  if (svc_.startUpdateCheck) svc_.startUpdateCheck();
}

// ---- navigation

void NavigationPresenter::btn_MineClick(NavButton sender) {
  // Kept so that a declined cloud-save click with no page to return to can restore the pressed
  // button.
  NavButton before = pressedNav_;
  pressNav(sender);
  // Every button starts from 558. Only the logged-in cloud-save page raises it, to 558 + 64 = 622.
  rightHeight_ = 558;
  view_.setRightLineHeight(rightHeight_);
  switch (sender) {
    case NavButton::btn_Mine:
      showPage(0);
      lastPageButton_ = NavButton::btn_Mine;
      break;
    case NavButton::btn_zhenhe:
      setText("lb_gameName_select", "选择1个游戏              >");
      setImage("Image6", "img_two");
      for (const char* l : {"Label4", "Label5", "Label7"}) setText(l, "-");
      setText("Label8", "- MB");
      setText("Label9", "- MB");
      lastPageButton_ = NavButton::btn_zhenhe;
      // A pack in progress keeps its id: its records are still being written under it.
      if (!isCreating_) ctx_.currentPackId = newPackId();
      navigateCatalog(kCatalogGameList);
      showPage(1);
      // A fresh pack page starts with no game chosen.
      gameChosen_ = false;
      break;
    case NavButton::btn_CloudSave:
      if (ctx_.userInfo.logged) {
        rightHeight_ = 558 + 64;
        view_.setRightLineHeight(rightHeight_);
        navigateCloud("/cloud/" + ctx_.userInfo.userID);
        showPage(3);
      } else if (prompt_.show(kLoginQuestion, PromptKind::Question)) {
        img_LoginClick();
      } else if (lastPageButton_ != NavButton::None) {
        // With no log-in the click falls back to the last page button, and that call presses it
        // again.
        btn_MineClick(lastPageButton_);
      } else {
        // Nothing to go back to: the page stays, and so does the button shown pressed.
        pressNav(before);
      }
      break;
    case NavButton::KOButton14:
      navigateCloud("/work");
      showPage(3);
      break;
    case NavButton::KOButton16:
      navigateCloud("/homepage/server.html");
      showPage(3);
      break;
    // Nothing is shown, but None is still recorded as the pressed button.
    case NavButton::None: break;
  }
}

bool NavigationPresenter::ShowSettings() {
  bool wiped = view_.showSettingsDialog();
  // The location is read after the dialog, so a choice just made there counts.
  std::string drive = ctx_.configIni ? ctx_.configIni->readString("MAIN", "DOWNDRIVE") : std::string();
  // No location: the window closes and FormCreate returns false.
  if (drive.empty()) {
    view_.closeWindow();
    return false;
  }
  // A folder that cannot be made is only traced, and the settings still count as applied.
  if (!applyDownloadLocation(ctx_, drive)) trace("the resources folder cannot be made under " + drive);
  if (wiped) {
    // The database is closed and gone: nothing may run on past this point, not even the
    // rest of the window's creation.
    view_.closeWindow();
    return false;
  }
  return true;
}

// Toggles from the recorded visibility. The panel has never been set at first, so the first click
// shows it.
void NavigationPresenter::img_BorderClick() { setVisible("pl_UserInfo", !state_.visible("pl_UserInfo")); }

void NavigationPresenter::KOButton2Click() {
  // With no platform port the feedback page is not opened.
  if (svc_.platform) svc_.platform->openUrl(ctx_.servers.catalogUrl + "/feedback/" + ctx_.appVersion);
}

void NavigationPresenter::KOButton13Click() {
  // Importing is refused while a pack is being created.
  if (isCreating_) {
    warnCreating();
    return;
  }
  view_.showImportDialog();
}

void NavigationPresenter::KOButton15Click() {
  if (ctx_.userInfo.logged) {
    view_.showWishingTree();
  } else if (prompt_.show(kLoginQuestion, PromptKind::Question)) {
    img_LoginClick();
  }
}

// ---- login

void NavigationPresenter::img_LoginClick() {
  // Allows at most one login window. loginWindowClosed clears the flag, and a false from
  // openLoginWindow leaves it clear.
  if (loginWindowOpen_ || ctx_.userInfo.logged) return;
  loginWindowOpen_ = view_.openLoginWindow();
}

bool NavigationPresenter::parseLoginString(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty fields are dropped: "1|n|p|7" gives four parts, while "1|n||7" gives three and is
  // refused. Running to text.size() takes in the last field.
  while (start <= text.size()) {
    std::size_t bar = text.find('|', start);
    if (bar == std::string::npos) bar = text.size();
    if (bar > start) parts.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  if (parts.size() != 4) return false;
  ctx_.userInfo.userID = parts[0];
  ctx_.userInfo.nickName = parts[1];
  ctx_.userInfo.headUrl = parts[2];
  // The picture is fetched as soon as its URL is known, before the count is parsed.
  fetchHeadImage(parts[2]);
  std::int32_t count = 0;
  try {
    std::size_t used = 0;
    // The count must use the whole field and fit in int32: "12x" or "99999999999" both give 0.
    long long v = std::stoll(parts[3], &used);
    if (used == parts[3].size() && v >= INT32_MIN && v <= INT32_MAX) count = static_cast<std::int32_t>(v);
  } catch (const std::exception&) {
  }
  ctx_.userInfo.imCount = count;
  return true;
}

void NavigationPresenter::fetchHeadImage(const std::string& url) {
  if (svc_.fetchInBackground) {
    // The callback captures this and url. A changed headUrl by the time it runs means the body is
    // thrown away.
    svc_.fetchInBackground(url, [this, url](const std::string& body) {
      // A later log-in or a log-out since: the picture is no longer this user's.
      if (ctx_.userInfo.headUrl != url) return;
      ctx_.userInfo.headImage.assign(body.begin(), body.end());
      if (ctx_.userInfo.logged) view_.setHeadImage(ctx_.userInfo.headImage);
    });
    return;
  }
  std::string body;
  // The window waits for this while it is being created: a small picture gets a short time,
  // and without it the previous one stays.
  bool ok = svc_.http ? svc_.http->get(url, body) : httpGet(url, body, 5, 15);
  if (ok) ctx_.userInfo.headImage.assign(body.begin(), body.end());
}

void NavigationPresenter::ApplyLogin(const std::string& loginString) {
  // A string with four parts has already written userID, nickName and headUrl when the placeholder
  // check below returns. Only the logged flag stays unset.
  if (loginString.empty() || !parseLoginString(loginString)) return;
  std::string nick = ctx_.userInfo.nickName;
  std::transform(nick.begin(), nick.end(), nick.begin(), [](unsigned char c) { return std::tolower(c); });
  // The placeholder account the login page hands out before a real sign-in.
  if (nick == "qzuser") return;
  // With a background fetch this can still be the previous picture, and the callback sets the new
  // one once it arrives.
  view_.setHeadImage(ctx_.userInfo.headImage);
  ctx_.userInfo.logged = true;
  setText("lb_nickName", ctx_.userInfo.nickName);
  setText("lb_imCount", std::to_string(ctx_.userInfo.imCount));
  setVisible("img_Login", false);
  setVisible("img_Border", true);
  setVisible("img_Head", true);
  // When the cloud-save button is pressed, the click is run again so the logged-in cloud page
  // (page 3, height 622) replaces the question.
  if (pressedNav_ == NavButton::btn_CloudSave) btn_MineClick(NavButton::btn_CloudSave);
  navigateCloud("/cloud/" + ctx_.userInfo.userID);
}

void NavigationPresenter::btn_loginoutClick() {
  // Removes the AutoLogin section OnQQLogined writes, so the next start does not log in. The
  // user's other fields stay until the next log-in.
  if (ctx_.configIni) ctx_.configIni->eraseSection("AutoLogin");
  setVisible("pl_UserInfo", false);
  ctx_.userInfo.logged = false;
  setVisible("img_Login", true);
  setVisible("img_Border", false);
  setVisible("img_Head", false);
}

}  // namespace bw
