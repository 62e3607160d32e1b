// Links reaching the main window: the command line, a second start, and pages.
#include <filesystem>

#include "core/common/fs_util.h"
#include "core/common/util.h"
#include "core/workflow/main_presenter.h"
#include "core/workflow/web_links.h"

namespace bw {

// The window is brought forward even when the handoff carries no link.
void SelectionPresenter::onHandoff(const std::string& text) {
  view_.activate();
  if (!text.empty()) HandleLink(text);
}

// Checks run in order: creating, download folder, then the link kinds share, jump and down. Any
// other prefix is only traced.
void SelectionPresenter::HandleLink(std::string text) {
  if (isCreating_) {
    warnCreating();
    return;
  }
  std::error_code ec;
  if (ctx_.resourcesDir.empty() || !std::filesystem::is_directory(ctx_.resourcesDir, ec)) {
    prompt_.show("找不到下载路径，请检查！", PromptKind::Warning);
    return;
  }
  if (!text.empty() && text.back() == '/') text.pop_back();
  if (text.rfind("bwpk://share=", 0) == 0) {
    std::string code = text.substr(13);
    // One import at a time. The code of the one running stays the one a new pack carries.
    if (svc_.imports && svc_.imports->importRunning()) {
      trace("share link ignored while an import runs: " + code.substr(0, 64));
      return;
    }
    ctx_.shareCode = code;
    // A code matching an installed pack starts its game; otherwise, or when that start fails, the
    // import begins.
    if (!LaunchByShareCode(code) && svc_.imports) svc_.imports->startImport(code);
    return;
  }
  if (text.rfind("bwpk://jump=", 0) == 0) {
    btn_MineClick(NavButton::btn_Mine);
    return;
  }
  static constexpr std::string_view kDownPrefix = "bwpk://down=";
  if (text.rfind(kDownPrefix, 0) != 0) {
    trace("link not understood: " + text);
    return;
  }
  // Without a store, down links are dropped silently.
  if (!svc_.store) return;
  auto resource = svc_.store->parseResourceLink(text.substr(kDownPrefix.size()));
  if (!resource) {
    trace("link not understood: " + text);
    return;
  }
  AddToSelection(*resource);
}

bool SelectionPresenter::LaunchByShareCode(const std::string& code) {
  // True only when a row's share code matches and its game started; a missing file or a failed
  // start shows an error and returns false.
  if (code.empty()) return false;
  for (const auto& row : packRows_) {
    if (row.invode != code) continue;
    auto exe = gameExecutableOf(row);
    std::error_code ec;
    if (!exe || !std::filesystem::is_regular_file(*exe, ec)) {
      prompt_.show("游戏执行文件不存在 " + (exe ? *exe : packFolderOf(row.imName)).string(), PromptKind::Error);
      return false;
    }
    std::string error;
    if (!svc_.platform || !svc_.platform->openFile(*exe, exe->parent_path(), error)) {
      prompt_.show("游戏启动失败 " + exe->string() + (error.empty() ? "" : ": " + error), PromptKind::Error);
      return false;
    }
    return true;
  }
  return false;
}

bool SelectionPresenter::checkLinkRecord(const CatalogResource& r, std::string& why) const {
  return checkCatalogRecord(r, why);
}

}  // namespace bw
