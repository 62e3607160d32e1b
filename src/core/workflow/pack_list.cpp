// Page 0 (the pack list and its row buttons) and the selection assembled on page 1.
#include <filesystem>

#include "core/common/fs_util.h"
#include "core/common/tree_removal.h"
#include "core/common/util.h"
#include "core/store/catalog.h"
#include "core/workflow/main_presenter.h"
#include "core/workflow/pack_deletion.h"

namespace bw {

ResInfoPtr PresenterPage::findKnown(const std::string& resID, bool checkFile) const {
  auto found = findLocalResource(ctx_, resID, checkFile);
  // An archive name that is not one plain file name never counts as present.
  if (found && checkFile && !isSafeFileName(found->resName)) return nullptr;
  return found;
}

int PresenterPage::findPackRow(const std::string& imID) const {
  for (std::size_t i = 0; i < packRows_.size(); ++i)
    if (packRows_[i].imID == imID) return static_cast<int>(i);
  return -1;
}

TMCCListData* PackListPresenter::FindPackRow(const std::string& imID) {
  int at = findPackRow(imID);
  return at < 0 ? nullptr : &packRows_[static_cast<std::size_t>(at)];
}

std::filesystem::path PackListPresenter::packFolderOf(const std::string& imName) const {
  return ctx_.packsRoot / imName;
}

std::optional<std::filesystem::path> PackListPresenter::gameExecutableOf(const TMCCListData& row) const {
  auto game = findKnown(row.gameID, false);
  if (!game || ctx_.packsRoot.empty()) return std::nullopt;
  // A name from the database or a page never leads out of the pack's own folder.
  if (!isSafeFileName(row.imName) || !isSafeRelativePath(game->runExe)) return std::nullopt;
  std::filesystem::path folder = packFolderOf(row.imName);
  std::filesystem::path exe = folder / game->runExe;
  if (!isInside(folder, exe)) return std::nullopt;
  return exe;
}

void PackListPresenter::repaintPackList() { view_.showPackList(packRows_, deleteMode_, renameMode_); }

void PackListPresenter::showHeaderButtons() {
  setVisible("btn_Delete", !packRows_.empty());
  setVisible("btn_edit", !packRows_.empty());
}

void PackListPresenter::LoadPackList() {
  if (!svc_.store) return;
  auto rows = svc_.store->loadPackRows();
  if (!rows) {
    trace("pack list: not reloaded, the list on screen stays: " + rows.error().message);
    return;
  }
  if (rows->empty()) return;  // an empty table leaves the list as it was
  packRows_ = std::move(*rows);
  for (auto& r : packRows_) resetRowState(r);
  showPackRows();
}

void PackListPresenter::reloadPackRow(const std::string& imID) {
  if (!svc_.store) return;
  auto read = svc_.store->loadPackRow(imID);
  if (!read) {
    trace("pack row not reloaded, the list on screen stays: " + read.error().message);
    return;
  }
  int at = findPackRow(imID);
  if (!*read) {
    if (at < 0) return;
    packRows_.erase(packRows_.begin() + at);
  } else {
    resetRowState(**read);
    // A new pack comes last, where a reload of the whole list would put it.
    if (at < 0)
      packRows_.push_back(std::move(**read));
    else
      packRows_[static_cast<std::size_t>(at)] = std::move(**read);
  }
  showPackRows();
}

void PackListPresenter::showPackRows() {
  showHeaderButtons();
  repaintPackList();
  if (int selected = selectedPackRow(); selected >= 0) view_.selectPackRow(selected);
}

void PackListPresenter::resetRowState(TMCCListData& r) {
  r.unzipGame = true;
  r.hotButton = -1;
  r.progress = 0;
  r.stateText = r.progressText = "- / -";
  // A pack given up on keeps saying why, and keeps its retry.
  if (std::string why = svc_.downloads ? svc_.downloads->stoppedReason(r.imID) : std::string(); !why.empty()) {
    r.failed = true;
    r.stateText = "下载失败";
    r.progressText = why;
  }
}

void SelectionPresenter::LoadKnownResources() {
  if (!svc_.store) return;
  applyKnownResources(svc_.store->loadKnownResources());
}

void SelectionPresenter::applyKnownResources(Result<ResInfoList> known) {
  if (!known) {
    trace("known resources: not reloaded, the last ones read stay: " + known.error().message);
    return;
  }
  if (known->empty()) return;
  // The old entries live on where the selection still holds them; the others go with
  // `known`, after the lock is let go.
  MutexLock lock(ctx_.listsMutex);
  std::swap(ctx_.knownResources, *known);
}

bool SelectionPresenter::AddToSelection(const CatalogResource& r) {
  // Names stay as the catalog wrote them: the store binds values, so a quote needs no doubling.
  auto size = wholeMegabytes(r.sizeText);
  // A type without a place in the pack would be downloaded and then never placed.
  if (!size || !isRecordType(r.type)) {
    prompt_.show("资源信息有误,无法添加:" + r.name, PromptKind::Warning);
    return false;
  }
  std::string why;
  if (!checkLinkRecord(r, why)) {
    prompt_.show("资源信息不安全,已拒绝添加(" + why + "):" + r.name, PromptKind::Warning);
    return false;
  }
  if (isSelected(ctx_, r.resId)) {
    prompt_.show("重复添加资源:" + r.name, PromptKind::Warning);
    return false;
  }
  if (gameChosen_ && r.type == kResGame) {
    prompt_.show("你已经选择了游戏,不能重复选择", PromptKind::Warning);
    return false;
  }
  // The name is chosen and taken under one hold of the lists' lock: the import worker adds
  // to them too, and could otherwise take the same name in between.
  bool named = true;
  std::int32_t count = 0;
  std::int64_t localMB = 0;
  std::int64_t downloadBytes = 0;
  {
    MutexLock lock(ctx_.listsMutex);
    auto local = findReusableResourceLocked(ctx_, r.resId, r.url);
    if (local && !isSafeFileName(local->resName)) local = nullptr;
    const std::string fileName = local ? std::string() : resourceFileNameLocked(ctx_, r.resId, r.url);
    if (!local && fileName.empty()) {
      named = false;
    } else if (local) {
      ctx_.localMB += *size;
      local->imID = ctx_.currentPackId;
      ctx_.selectedResources.push_back(local);
    } else {
      ctx_.downloadBytes += static_cast<std::int64_t>(*size) * 1048576;
      auto entry = std::make_shared<TResInfo>();
      entry->isDown = 1;
      entry->taskHandle = 0;
      entry->resType = r.type;
      entry->zip = r.zip;
      entry->resSize = *size;
      entry->resID = r.resId;
      entry->imID = ctx_.currentPackId;
      entry->resName = fileName;
      entry->viewName = r.name;
      entry->runExe = r.runExe;
      entry->setVersion(r.version);
      entry->shortDesc = r.shortDesc;
      entry->savePath = ctx_.resourcesDir.string();
      entry->url = r.url;
      ctx_.selectedResources.push_back(entry);
      ctx_.downloadList.push_back(entry);
    }
    if (named) {
      if (r.type == kResMod) count = ++ctx_.modCount;
      if (r.type == kResShader) count = ++ctx_.shaderCount;
      if (r.type == kResMap) count = ++ctx_.mapCount;
      localMB = ctx_.localMB;
      downloadBytes = ctx_.downloadBytes;
    }
  }
  if (!named) {
    prompt_.show("资源信息不安全,已拒绝添加(文件名无效):" + r.name, PromptKind::Warning);
    return false;
  }
  switch (r.type) {
    case kResGame:
      gameChosen_ = true;
      setText("lb_gameName_select", r.name + " >");
      setImage("Image6", "img_two_o");
      break;
    case kResMod:
      setImage("Image7", "img_mod_o");
      setText("Label4", std::to_string(count));
      break;
    case kResShader:
      setImage("Image8", "img_gy_o");
      setText("Label5", std::to_string(count));
      break;
    case kResMap:
      setImage("Image10", "img_map_o");
      setText("Label7", std::to_string(count));
      break;
    default: break;
  }
  setText("Label8", std::to_string(localMB) + "M");
  setText("Label9", sizeText(downloadBytes));
  return true;
}

void SelectionPresenter::ResetSelection() {
  {
    MutexLock lock(ctx_.listsMutex);
    ctx_.downloadList.clear();
  }
  clearSelection();
  navigateCatalog("/list/game?ver=v2");
}

void PresenterPage::clearSelection() {
  {
    MutexLock lock(ctx_.listsMutex);
    ctx_.doneCount = ctx_.startedCount = 0;
    ctx_.downloadBytes = ctx_.localMB = 0;
    ctx_.modCount = ctx_.mapCount = ctx_.shaderCount = 0;
    for (const auto& entry : ctx_.selectedResources) std::erase(ctx_.downloadList, entry);
    ctx_.selectedResources.clear();
  }
  setText("lb_gameName_select", "选择1个游戏              >");
  setImage("Image6", "img_two");
  setImage("Image7", "img_mod");
  setImage("Image8", "img_gy");
  setImage("Image10", "img_map");
  for (const char* l : {"Label4", "Label5", "Label7"}) setText(l, "-");
  setText("Label8", "- MB");
  setText("Label9", "- MB");
}

void PresenterPage::claimSelection() {
  // A resource picked before "整合" carries the id the selection had then; recorded and
  // downloaded under that id, it would belong to no pack row and the pack would never be
  // unpacked.
  MutexLock lock(ctx_.listsMutex);
  for (const auto& entry : ctx_.selectedResources)
    if (entry) entry->imID = ctx_.currentPackId;
}

void SelectionPresenter::KOButton4Click(bool fromImport) {
  if (isCreating_ || recording_) {
    prompt_.show("正在创建整合包,请稍后再试", PromptKind::Warning);
    return;
  }
  bool hasGame = false;
  bool empty = false;
  {
    MutexLock lock(ctx_.listsMutex);
    empty = ctx_.selectedResources.empty();
    for (const auto& r : ctx_.selectedResources) hasGame |= r->resType == kResGame;
  }
  if (empty) {
    prompt_.show("没有选择任何资源!!!", PromptKind::Warning);
    return;
  }
  if (!hasGame) {
    prompt_.show("没有选择游戏!!!", PromptKind::Warning);
    return;
  }
  claimSelection();
  const std::string packId = ctx_.currentPackId;
  const std::string creator = fromImport ? ctx_.importCreatorId : ctx_.userInfo.userID;
  // The store may write on a worker: the rest follows once the pack is recorded, and a
  // second click meanwhile would only record and start the same pack again.
  recording_ = true;
  auto recorded = [this, packId](bool) {
    recording_ = false;
    packRecorded(packId);
  };
  if (svc_.store)
    svc_.store->createPackRecordsThen(creator, std::move(recorded));
  else
    recorded(false);
}

void SelectionPresenter::packRecorded(const std::string& packId) {
  // A failed write is in the error log; the list below then simply lacks the pack.
  reloadPackRow(packId);
  btn_MineClick(NavButton::btn_Mine);
  bool downloads = false;
  {
    MutexLock lock(ctx_.listsMutex);
    downloads = !ctx_.downloadList.empty();
  }
  if (downloads) {
    if (svc_.downloads) svc_.downloads->startDownloads();
  } else if (TMCCListData* row = FindPackRow(packId); row && row->imStatus == 0) {
    // The pack just recorded, not merely the first unconfigured row: an older pack still
    // waiting for its downloads would otherwise be unpacked incomplete and marked configured,
    // and this one never.
    row->stateText = "解压中";
    row->progressText = "0%";
    repaintPackList();
    if (svc_.extraction) svc_.extraction->startExtraction(*row);
  }
  if (svc_.reports) svc_.reports->reportPackCreated(packId);
}

void PackListPresenter::MCCollectionList1ButtonClick(int rowIndex, int buttonIndex) {
  if (rowIndex < 0 || rowIndex >= static_cast<int>(packRows_.size())) return;
  // Only a delete applies to a pack that is not configured yet; its other buttons are not
  // offered, and a front end asking anyway gets nothing.
  const TMCCListData& row = packRows_[static_cast<std::size_t>(rowIndex)];
  if (buttonIndex == kRowRetry) return retryPack(rowIndex);
  if (buttonIndex != kRowDelete && row.imStatus == 0) return;
  switch (buttonIndex) {
    case kRowDelete: deletePack(rowIndex); break;
    case kRowEdit: openInEditor(rowIndex); break;
    case kRowRun: runPack(rowIndex); break;
    case kRowUpload: uploadPanel(rowIndex); break;
    case kRowRename: OpenRename(rowIndex); break;
    default: break;
  }
}

void PackListPresenter::retryPack(int rowIndex) {
  const TMCCListData row = packRows_[static_cast<std::size_t>(rowIndex)];
  if (!row.failed || !svc_.downloads) return;
  bool picking = false;
  {
    MutexLock lock(ctx_.listsMutex);
    picking = !ctx_.selectedResources.empty();
  }
  // One pack is put together at a time: the figures and the unpacking follow it.
  if (isCreating_ || isReconfiguring_ || picking) {
    prompt_.show("正在创建整合包,请稍后再试", PromptKind::Warning);
    return;
  }
  if (pendingConfig_ && pendingConfig_->imID == row.imID) {
    // The editor's configuration goes on where it stopped.
    isReconfiguring_ = true;
    setEnabled("MCEditCollection1", false);
    setEnabled("btn_AddRes", false);
    setText("lb_config_state", "");
    showConfigPanel("pl_config_ing");
  }
  svc_.downloads->resumePack(row.imID);
}

void PackListPresenter::deletePack(int rowIndex) {
  TMCCListData row = packRows_[static_cast<std::size_t>(rowIndex)];
  if (!prompt_.show("确定要删除[" + row.imName + "]吗?", PromptKind::Question)) return;
  isCreating_ = false;
  // A pack being configured again still has downloads of its own, configured or not.
  const bool downloading = row.imStatus == 0 || (isReconfiguring_ && row.imID == ctx_.currentPackId);
  if (row.imStatus != 0) {
    std::filesystem::path folder = packFolderOf(row.imName);
    std::error_code ec;
    // Only ever a folder directly inside the packs root: a damaged name must not take more.
    if (isSafeFileName(row.imName) && isInside(ctx_.packsRoot, folder) &&
        std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
      if (svc_.deletions) {
        removePackFolder(row.imName);
      } else if (TreeRemoval gone = removeTreeBeneath(ctx_.packsRoot, row.imName); !gone.ok) {
        trace("pack folder not removed: " + gone.error);
      }
    }
  }
  if (downloading) {
    if (pendingConfig_ && pendingConfig_->imID == row.imID) pendingConfig_.reset();
    if (svc_.downloads) svc_.downloads->cancelPackDownloads(row.imID);
    ResetSelection();
    LoadKnownResources();
    // The configuration started for this pack in the editor can no longer finish; left set,
    // the flag would keep the editor locked on a pack that is gone for the rest of the run.
    if (isReconfiguring_ && row.imID == ctx_.currentPackId) {
      isReconfiguring_ = false;
      enableEditor();
    }
  }
  if (svc_.store) svc_.store->deletePack(row.imID);
  int at = findPackRow(row.imID);
  if (at >= 0) packRows_.erase(packRows_.begin() + at);
  if (selectedPackId_ == row.imID) selectedPackId_.clear();
  showHeaderButtons();
  repaintPackList();
}

void PackListPresenter::removePackFolder(const std::string& imName) {
  if (folderRemovals_++ == 0) folderRemovalFailed_ = false;
  const std::string removing = "正在删除[" + imName + "]...";
  setText("lb_delete_state", removing);
  setVisible("lb_delete_state", true);
  PackDeletions::Watch watch;
  watch.progress = [this, removing](std::uint64_t entries) {
    setText("lb_delete_state", removing + " " + std::to_string(entries));
  };
  watch.done = [this, imName](const TreeRemoval& result) {
    --folderRemovals_;
    if (!result.ok) {
      // The row is gone, but files are left: the player must not take the pack for removed.
      folderRemovalFailed_ = true;
      setText("lb_delete_state", "删除[" + imName + "]失败");
      return;
    }
    if (folderRemovals_ == 0 && !folderRemovalFailed_) setVisible("lb_delete_state", false);
  };
  svc_.deletions->remove(ctx_.packsRoot, imName, std::move(watch));
}

void PackListPresenter::runPack(int rowIndex) {
  TMCCListData& row = packRows_[static_cast<std::size_t>(rowIndex)];
  auto exe = gameExecutableOf(row);
  std::error_code ec;
  if (!exe || !std::filesystem::is_regular_file(*exe, ec)) {
    prompt_.show("游戏执行文件不存在 " + (exe ? *exe : packFolderOf(row.imName)).string(), PromptKind::Error);
    return;
  }
  std::string error;
  if (!svc_.platform || !svc_.platform->openFile(*exe, exe->parent_path(), error)) {
    prompt_.show("游戏启动失败 " + exe->string() + (error.empty() ? "" : ": " + error), PromptKind::Error);
    return;
  }
  if (svc_.store) svc_.store->touchRunTime(row.imID);
  row.dbgTime = formatLocalTime("yyyy-MM-dd");
  repaintPackList();
}

void PackListPresenter::uploadPanel(int rowIndex) {
  const TMCCListData& row = packRows_[static_cast<std::size_t>(rowIndex)];
  if (row.server == 1) {
    prompt_.show("服务器不允上传分享", PromptKind::Warning);
    return;
  }
  setText("lb_up_caption", "即将上传:" + row.imName);
  setVisible("pl_createNew", false);
  setVisible("pl_up_begin", true);
  setVisible("pl_up_ing", false);
  setVisible("pl_up_Complete", false);
  selectedPackId_ = row.imID;
  view_.selectPackRow(rowIndex);
}

void PackListPresenter::OpenRename(int rowIndex) {
  const TMCCListData& row = packRows_[static_cast<std::size_t>(rowIndex)];
  view_.showRenameDialog(row.imID, row.imName);
  LoadPackList();
}

void PackListPresenter::btn_DeleteClick() {
  renameMode_ = false;
  deleteMode_ = !deleteMode_;
  repaintPackList();
}

void PackListPresenter::btn_editClick() {
  deleteMode_ = false;
  renameMode_ = !renameMode_;
  repaintPackList();
}

std::string PackListPresenter::PackNameOf(const std::string& packId) {
  return svc_.store ? svc_.store->packNameOf(packId) : std::string();
}

void PackListPresenter::setPackRowProgress(const std::string& imID, const std::string& stateText,
                                           const std::string& progressText, std::int32_t percent) {
  int at = findPackRow(imID);
  if (at < 0) return;
  auto& row = packRows_[static_cast<std::size_t>(at)];
  row.stateText = stateText;
  row.progressText = progressText;
  row.progress = percent;
  repaintPackList();
}

}  // namespace bw
