/*
 * Drives the add-resource window. setText and setImage record each value before passing it to the
 * view, so text() and image() answer what was last shown. AddResourceFromLink checks the download
 * folder, parses the link through the PackStore, and refuses malformed, unsafe or already selected
 * records. It then selects the resource and raises the counter for its type. AppContext counters
 * and lists change only under listsMutex, and the view is updated after that lock is released.
 */
#include "core/workflow/add_resource_presenter.h"

#include <filesystem>

#include "core/common/util.h"
#include "core/store/catalog.h"
#include "core/workflow/web_links.h"

namespace bw {

AddResourcePresenter::AddResourcePresenter(AppContext& ctx, UserPrompt& prompt, AddResourceView& view, PackStore* store)
    : ctx_(ctx), prompt_(prompt), view_(view), store_(store) {}

void AddResourcePresenter::setText(const std::string& control, const std::string& text) {
  texts_[control] = text;
  view_.setText(control, text);
}

void AddResourcePresenter::setImage(const std::string& control, const std::string& resource) {
  images_[control] = resource;
  view_.setImage(control, resource);
}

std::string AddResourcePresenter::text(const std::string& control) const {
  auto it = texts_.find(control);
  // A control never set reads as "".
  return it == texts_.end() ? std::string() : it->second;
}

std::string AddResourcePresenter::image(const std::string& control) const {
  auto it = images_.find(control);
  return it == images_.end() ? std::string() : it->second;
}

void AddResourcePresenter::FormCreate() {
  {
    MutexLock lock(ctx_.listsMutex);
    // Counters start from zero each time the window is created, matching the "_" placed in the
    // three count labels below.
    ctx_.downloadBytes = ctx_.localMB = 0;
    ctx_.modCount = ctx_.mapCount = ctx_.shaderCount = 0;
  }
  setImage("Image7", "img_mod");
  setImage("Image10", "img_map");
  setImage("Image8", "img_gy");
  for (const char* label : {"Label4", "Label7", "Label5"}) setText(label, "_");
}

void AddResourcePresenter::AddResourceFromLink(std::string link) {
  trace("准备下载资源:" + link);
  std::error_code ec;
  if (ctx_.resourcesDir.empty() || !std::filesystem::is_directory(ctx_.resourcesDir, ec)) {
    prompt_.show("找不到下载路径，请检查！", PromptKind::Warning);
    return;
  }
  // Unlike the main window, only the exact lower-case prefix adds anything here.
  if (!isDownLink(link)) return;
  // Only one trailing slash is dropped before parsing.
  if (link.back() == '/') link.pop_back();
  // Without a store no link can be parsed, so the link is ignored without a message.
  if (!store_) return;
  auto r = store_->parseResourceLink(link.substr(12));
  if (!r) {
    trace("link not understood: " + link);
    return;
  }
  // Names are kept as the catalog wrote them: the store binds values, so quotes need no
  // doubling. A size that is not whole megabytes is refused with a message instead of ending
  // the handling with an error nobody catches.
  auto size = wholeMegabytes(r->sizeText);
  // Each refusal returns before selectResource, so a refused link changes neither the selection
  // nor the counters.
  if (!size || !isRecordType(r->type)) {
    prompt_.show("资源信息有误,无法添加:" + r->name, PromptKind::Warning);
    return;
  }
  std::string why;
  if (!checkCatalogRecord(*r, why)) {
    prompt_.show("资源信息不安全,已拒绝添加(" + why + "):" + r->name, PromptKind::Warning);
    return;
  }
  if (isSelected(ctx_, r->resId)) {
    prompt_.show("重复添加资源:" + r->name, PromptKind::Warning);
    return;
  }
  TResInfo values;
  values.resID = r->resId;
  values.resType = r->type;
  values.zip = r->zip;
  values.resSize = *size;
  values.viewName = r->name;
  // resName is the last segment of the download address, while viewName keeps the catalog's
  // display name.
  values.resName = lastUrlSegment(r->url);
  values.runExe = r->runExe;
  values.version = r->version;
  values.shortDesc = r->shortDesc;
  values.savePath = ctx_.resourcesDir.string();
  values.url = r->url;
  if (!selectResource(ctx_, values)) return;
  // Counted only when selectResource succeeded.
  countType(r->type);
}

// The counter is raised and copied under listsMutex, and the view is then updated from the copy
// outside it. Example: with modCount at 2, a mod makes it 3, Label4 shows "3" and Image7 becomes
// img_mod_o. Other types return from inside the locked block, and MutexLock releases the lock on
// the way out.
void AddResourcePresenter::countType(std::int32_t type) {
  int count = 0;
  {
    MutexLock lock(ctx_.listsMutex);
    switch (type) {
      case kResMod: count = ++ctx_.modCount; break;
      case kResShader: count = ++ctx_.shaderCount; break;
      case kResMap: count = ++ctx_.mapCount; break;
      default: return;  // a game counts nowhere here
    }
  }
  switch (type) {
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
}

void AddResourcePresenter::btn_closeClick() {
  {
    // The entries live on where other lists still hold them.
    MutexLock lock(ctx_.listsMutex);
    ctx_.downloadList.clear();
    ctx_.selectedResources.clear();
  }
  // The window closes only after the lists are emptied and the lock is released.
  view_.closeWindow();
}

// Closes without clearing downloadList or selectedResources.
void AddResourcePresenter::KOButton4Click() { view_.closeWindow(); }

}  // namespace bw
