#include "core/workflow/settings_presenter.h"

#include <unistd.h>

#include "core/common/codec.h"
#include "core/common/fs_util.h"
#include "core/common/util.h"

namespace bw {

namespace {

// A folder as a comparable text: "/data/" and "/data/." name the folder "/data" names.
std::string folderKey(const std::filesystem::path& folder) {
  std::string key = folder.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

void SettingsPresenter::FormCreate() {
  items_ = platform_.downloadLocations();
  selected_ = -1;
  std::string drive = ctx_.configIni ? ctx_.configIni->readString("MAIN", "DOWNDRIVE") : std::string();
  if (drive.empty()) {
    if (items_.size() == 1) selected_ = 0;
    return;
  }
  for (std::size_t i = 0; i < items_.size() && selected_ < 0; ++i)
    if (folderKey(items_[i].root) == folderKey(drive)) selected_ = static_cast<int>(i);
}

namespace {

bool usableFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder the user cannot write to is as useless as a missing one.
  return !folder.empty() && std::filesystem::is_directory(folder, ec) && ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace

int SettingsPresenter::addLocation(const DownloadLocation& location) {
  if (!usableFolder(location.root)) {
    prompt_.show("你选择的路径不存在,请重新选择", PromptKind::Warning);
    return -1;
  }
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (folderKey(items_[i].root) == folderKey(location.root)) return selected_ = static_cast<int>(i);
  items_.push_back(location);
  return selected_ = static_cast<int>(items_.size()) - 1;
}

bool SettingsPresenter::canWipe() const {
  std::error_code ec;
  return !ctx_.packsRoot.empty() && std::filesystem::is_directory(ctx_.packsRoot, ec);
}

bool SettingsPresenter::btn_OKClick() {
  std::filesystem::path value =
      selected_ >= 0 ? items_[static_cast<std::size_t>(selected_)].root : std::filesystem::path();
  return chooseLocation(value);
}

bool SettingsPresenter::chooseLocation(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!usableFolder(folder)) {
    prompt_.show("你选择的路径不存在,请重新选择", PromptKind::Warning);
    return false;
  }
  std::string value = folderKey(std::filesystem::absolute(folder, ec));
  if (!ctx_.configIni || !ctx_.configIni->writeString("MAIN", "DOWNDRIVE", value)) {
    prompt_.show("你选择的路径不存在,请重新选择", PromptKind::Warning);
    return false;
  }
  return true;
}

bool SettingsPresenter::btn_initClick(std::function<void()> ended) {
  if (!initEnabled_) return false;
  if (!prompt_.show("初始化后,所有软件数据都将被清除 确定继续?", PromptKind::Question)) return false;
  initEnabled_ = false;
  if (store_) store_->close();
  std::error_code ec;
  std::filesystem::path db = ctx_.databasePath();
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::path f = db;
    f += suffix;
    std::filesystem::remove(f, ec);
  }
  auto finish = [this, ended = std::move(ended)](const TreeRemoval& removal) {
    // A program that ends anyway has nothing better to offer than the next start; what is
    // left is in the trace.
    if (!removal.ok) trace("wipe: not everything in the packs folder was removed: " + removal.error);
    initEnabled_ = true;
    prompt_.show("初始化成功,请重新打开Blockwright!", PromptKind::Information);
    if (ended) ended();
  };
  // The packs root is always "<location>/Blockwright"; anything else here is not ours to wipe.
  const std::filesystem::path root = ctx_.packsRoot.lexically_normal();
  if (ctx_.packsRoot.empty() || root.filename() != "Blockwright" || !std::filesystem::is_directory(root, ec)) {
    finish({});
  } else if (deletions_) {
    deletions_->removeInPlace(root.parent_path(), root.filename().string(),
                              {{}, [alive = std::weak_ptr<bool>(alive_), finish](const TreeRemoval& removal) {
                                 if (alive.lock()) finish(removal);
                               }});
  } else {
    finish(removeTreeBeneath(root.parent_path(), root.filename().string()));
  }
  return true;
}

std::string cutToChars(const std::string& utf8, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (chars == maxChars) return utf8.substr(0, i);
      ++chars;
    }
  }
  return utf8;
}

namespace {

// Blank characters beyond ASCII: the ideographic space and the no-break spaces.
bool isOnlyBlanks(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' || text[i] == '\v' || text[i] == '\f') {
      ++i;
    } else if (text.compare(i, 3, "\xE3\x80\x80") == 0 || text.compare(i, 3, "\xE2\x80\xAF") == 0) {
      i += 3;
    } else if (text.compare(i, 2, "\xC2\xA0") == 0) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool RenamePresenter::btn_okClick(const std::string& typed) {
  // A name that is not text (invalid UTF-8) could be neither shown nor typed again.
  if (!isValidUtf8(typed)) {
    prompt_.show("整合包名称含有无效字符,换一个试试吧", PromptKind::Warning);
    return false;
  }
  std::string cut = cutToChars(typed, kMaxNameChars);
  // Blanks alone look like no name at all in the list.
  if (isOnlyBlanks(cut)) {
    prompt_.show("整合包名称不能为空", PromptKind::Warning);
    return false;
  }
  // The name is the pack's folder name: the store's one rule makes it a safe folder name.
  std::string newName = store_.safePackName(cut);
  if (store_.countPacksNamed(newName) > 0 || !isSafeFileName(newName)) {
    prompt_.show("整合包名字已存在,换一个试试吧", PromptKind::Warning);
    return false;
  }
  std::filesystem::path from = ctx_.packsRoot / oldName_;
  std::filesystem::path to = ctx_.packsRoot / newName;
  std::error_code ec;
  if (std::filesystem::exists(to, ec)) {
    // A stray folder of that name would be replaced (or refused) by the rename.
    prompt_.show("整合包名字已存在,换一个试试吧", PromptKind::Warning);
    return false;
  }
  bool busy = platform_ && platform_->folderInUse(from);
  if (!busy && isSafeFileName(oldName_)) std::filesystem::rename(from, to, ec);
  if (busy || !isSafeFileName(oldName_) || ec) {
    prompt_.show("整合包名称修改失败,请关闭游戏再试一次", PromptKind::Warning);
    return false;
  }
  if (!store_.renamePack(imID_, newName)) {
    // Folder and row must agree, or the pack could no longer be started or deleted.
    std::filesystem::rename(to, from, ec);
    prompt_.show("整合包名称修改失败,请重试", PromptKind::Warning);
    return false;
  }
  prompt_.show("整合包名称修改成功", PromptKind::Information);
  return true;
}

std::string aboutVersionText(const std::string& appVersion) { return "版本号：" + appVersion; }

}  // namespace bw
