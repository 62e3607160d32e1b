// Page 2: one configured pack's members, switched on and off, removed, added, and applied.
#include <filesystem>

#include "core/common/fs_util.h"
#include "core/common/tree_removal.h"
#include "core/common/util.h"
#include "core/store/catalog.h"
#include "core/workflow/main_presenter.h"
#include "core/workflow/pack_deletion.h"

namespace bw {

void PresenterPage::showConfigPanel(const char* panel) {
  for (const char* p : {"pl_config_start", "pl_config_ing", "pl_config_complete"})
    setVisible(p, std::string(p) == panel);
}

void EditorPresenter::insertEditRow(const TMCEditCollData& row) {
  for (std::size_t i = 0; i < editRows_.size(); ++i) {
    if (editRows_[i].rowKind != 1 || editRows_[i].typeName != row.typeName) continue;
    ++editRows_[i].childCount;
    // Directly below its header: within a group the newest stands first.
    editRows_.insert(editRows_.begin() + static_cast<std::ptrdiff_t>(i) + 1, row);
    return;
  }
}

void EditorPresenter::openInEditor(int rowIndex) {
  const TMCCListData row = packRows_[static_cast<std::size_t>(rowIndex)];
  if (isCreating_) {
    prompt_.show("正在创建整合包,请稍后再试", PromptKind::Warning);
    return;
  }
  if (row.server == 1) {
    prompt_.show("服务器不允许修改配置", PromptKind::Warning);
    return;
  }
  if (isReconfiguring_) {
    showPage(2);
    return;
  }
  ctx_.currentPackId = row.imID;
  showConfigPanel("pl_config_start");
  showPage(2);
  editRows_.clear();
  for (const char* header : {"游戏", "MOD", "地图", "光影"}) {
    TMCEditCollData h;
    h.rowKind = 1;
    h.typeName = h.resID = h.viewName = header;
    editRows_.push_back(h);
  }
  setText("lb_GameName", row.imName);
  {
    MutexLock lock(ctx_.listsMutex);
    for (const auto& member : row.resources)
      if (auto r = makeResourceRow(ctx_.knownResources, member.resID, member.resStatus == 1 ? 1 : 0)) insertEditRow(*r);
  }
  view_.showEditList(editRows_);
}

void EditorPresenter::MCEditCollection1ButtonClick(int itemIndex, int buttonIndex) {
  if (!isReconfiguring_) {
    setEnabled("btn_AddRes", true);
    showConfigPanel("pl_config_start");
  } else {
    return;  // the list is disabled while a configuration runs
  }
  if (itemIndex < 0 || itemIndex >= static_cast<int>(editRows_.size())) return;
  auto& row = editRows_[static_cast<std::size_t>(itemIndex)];
  if (row.rowKind != 2) return;
  switch (buttonIndex) {
    case kEditRow: view_.showResourceDetail(row.resID); break;
    case kEditDelete: {
      if (!prompt_.show("确定删除[" + row.viewName + "]吗?", PromptKind::Question)) return;
      std::string resID = row.resID;
      std::string typeName = row.typeName;
      removedResIds_.push_back(resID);
      editRows_.erase(editRows_.begin() + itemIndex);
      for (auto& h : editRows_)
        if (h.rowKind == 1 && h.typeName == typeName && h.childCount > 0) --h.childCount;
      view_.showEditList(editRows_);
      break;
    }
    case kEditCheck:
      row.enabled = !row.enabled;
      view_.showEditList(editRows_);
      break;
    default: break;
  }
}

void EditorPresenter::btn_AddResClick() {
  view_.showAddResourceWindow();
  showConfigPanel("pl_config_start");
  claimSelection();
  if (svc_.store) svc_.store->createPackRecords(std::string());
  LoadPackList();
  ResInfoList selected;
  {
    MutexLock lock(ctx_.listsMutex);
    selected = ctx_.selectedResources;
  }
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    const auto& entry = *it;
    bool shown = false;
    for (const auto& r : editRows_) shown |= r.rowKind == 2 && r.resID == entry->resID;
    if (shown) continue;
    MutexLock lock(ctx_.listsMutex);
    auto r = makeResourceRow(ctx_.knownResources, entry->resID, 1);
    if (!r) r = makeResourceRow(ctx_.selectedResources, entry->resID, 1);
    if (r) insertEditRow(*r);
  }
  view_.showEditList(editRows_);
}

void EditorPresenter::removePlacedCopy(const std::string& packName, const TResInfo& res) {
  if (!isSafeFileName(packName)) return;
  std::filesystem::path base = packFolderOf(packName);
  std::error_code ec;
  if (res.resType == kResMap) {
    if (!isSafeFileName(res.viewName)) return;
    std::filesystem::path world = base / ".minecraft/saves" / res.viewName;
    if (!isInside(base, world) || !std::filesystem::exists(std::filesystem::symlink_status(world, ec))) return;
    // A world may hold many thousand files: it goes on the deletions' worker, renamed out of
    // the pack first so the game and the unpacking that follows never meet half of it.
    if (svc_.deletions) {
      svc_.deletions->removeAside(ctx_.packsRoot, world);
    } else if (TreeRemoval gone = removeTreeBeneath(world.parent_path(), world.filename().string()); !gone.ok) {
      trace("world not removed: " + gone.error);
    }
    return;
  }
  std::string place;
  if (!resTypePlace(res.resType, place) || !isSafeFileName(res.resName)) return;
  std::filesystem::path file = base / place / res.resName;
  if (!isInside(base, file) || !std::filesystem::exists(file, ec)) return;
  // A game holding the file open may make the first try fail.
  if (!std::filesystem::remove(file, ec)) std::filesystem::remove(file, ec);
  if (ec) trace("placed file not removed: " + file.string());
}

void EditorPresenter::KOButton7Click() {
  const std::string id = ctx_.currentPackId;
  isReconfiguring_ = true;
  setEnabled("MCEditCollection1", false);
  setEnabled("btn_AddRes", false);
  setText("lb_config_state", "");
  setImage("img_config", "gif_config");
  showConfigPanel("pl_config_ing");

  int at = findPackRow(id);
  PendingConfig pending;
  pending.imID = id;
  pending.packName = at >= 0 ? packRows_[static_cast<std::size_t>(at)].imName : PackNameOf(id);
  for (const auto& row : editRows_) {
    if (row.rowKind != 2 || row.typeName == "游戏") continue;
    // Archive gone: the member keeps its recorded state.
    if (findKnown(row.resID, true)) pending.members.emplace_back(row.resID, row.enabled);
  }
  pending.removed = std::move(removedResIds_);
  removedResIds_.clear();
  pendingConfig_ = std::move(pending);

  bool downloads = false;
  {
    MutexLock lock(ctx_.listsMutex);
    downloads = !ctx_.downloadList.empty();
  }
  if (!downloads) {
    applyPendingConfig(nullptr);
    LoadPackList();
    int row = findPackRow(id);
    if (row >= 0) {
      packRows_[static_cast<std::size_t>(row)].unzipGame = false;
      if (svc_.extraction) svc_.extraction->startExtraction(packRows_[static_cast<std::size_t>(row)]);
    }
  } else if (svc_.downloads) {
    // The pack stays as it is, playable, until every new file is here: a download that
    // fails must not leave it with its old files gone and its new ones missing.
    svc_.downloads->startDownloads();
  }
}

void EditorPresenter::applyPendingConfig(TMCCListData* row) {
  if (!pendingConfig_ || (row && row->imID != pendingConfig_->imID)) return;
  const PendingConfig config = std::move(*pendingConfig_);
  pendingConfig_.reset();
  const std::string& id = config.imID;
  // Unfinished from here on: a run cut short is unpacked again at the next start.
  if (svc_.store) svc_.store->setPackStatus(id, 0);
  if (int at = findPackRow(id); at >= 0) packRows_[static_cast<std::size_t>(at)].imStatus = 0;
  auto setStatus = [&](const std::string& resID, int status) {
    if (!row) return;
    for (auto& member : row->resources)
      if (member.resID == resID) member.resStatus = status;
  };
  for (const auto& [resID, enabled] : config.members) {
    if (enabled) {
      if (svc_.store) svc_.store->setMemberStatus(id, resID, 1);
      setStatus(resID, 1);
      continue;
    }
    if (auto known = findKnown(resID, false)) removePlacedCopy(config.packName, *known);
    if (svc_.store) svc_.store->setMemberStatus(id, resID, 0);
    setStatus(resID, 0);
  }
  for (const auto& resID : config.removed) {
    if (auto known = findKnown(resID, false)) removePlacedCopy(config.packName, *known);
    if (svc_.store) svc_.store->deleteMember(id, resID);
    if (row) std::erase_if(row->resources, [&](const TResource& m) { return m.resID == resID; });
  }
  repaintPackList();
}

void EditorPresenter::extractionStarting(TMCCListData& row) {
  applyPendingConfig(&row);
  row.failed = false;
  row.progress = 0;
  row.stateText = "解压中";
  row.progressText = "0%";
  row.speedText.clear();
  repaintPackList();
}

void EditorPresenter::downloadsStopped(const std::string& imID, const std::string& reason) {
  if (imID.empty() || imID != ctx_.currentPackId) return;
  if (isReconfiguring_) {
    // The editor is usable again and says why; the pack keeps what it had, and the choices
    // stay waiting for a retry from the pack's row.
    isReconfiguring_ = false;
    enableEditor();
    showConfigPanel("pl_config_start");
    setText("lb_config_state", "配置未完成," + reason + "。整合包保持原样,可在我的整合包中重试");
    MutexLock lock(ctx_.listsMutex);
    ctx_.selectedResources.clear();
    return;
  }
  isCreating_ = false;
  // The pack is recorded and waits for a retry; what is picked next is another pack's.
  clearSelection();
  ctx_.currentPackId = newPackId();
}

void EditorPresenter::KOButton6Click() {
  showPage(0);
  MutexLock lock(ctx_.listsMutex);
  ctx_.downloadList.clear();
  ctx_.selectedResources.clear();
  removedResIds_.clear();
}

void EditorPresenter::KOButton10Click() {
  int at = findPackRow(ctx_.currentPackId);
  if (at < 0) return;
  if (auto exe = gameExecutableOf(packRows_[static_cast<std::size_t>(at)])) {
    std::string error;
    if (svc_.platform && !svc_.platform->openFile(*exe, exe->parent_path(), error)) trace("test run: " + error);
  }
  if (svc_.store) svc_.store->touchRunTime(ctx_.currentPackId);
  LoadPackList();
}

void EditorPresenter::configurationFinished() {
  showConfigPanel("pl_config_complete");
  setEnabled("MCEditCollection1", true);
  setEnabled("btn_AddRes", true);
  isReconfiguring_ = false;
  isCreating_ = false;
}

}  // namespace bw
