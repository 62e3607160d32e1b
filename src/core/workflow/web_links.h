#pragma once
// What the program's web windows do with the addresses their pages navigate to. Pages talk
// to the program through links of the private "bwpk" scheme; each window decides here, by
// these text rules alone, whether a navigation goes on, is cancelled, or is cancelled and
// handed to the window's link handler. The browser host only reports the raw text.
#include <string>
#include <string_view>

#include "core/workflow/ports.h"

namespace bw {

// "javascript:void(0);" in any case: a do-nothing link, cancelled so the page stays.
bool isJavascriptVoid(std::string_view url);
// True when "bwpk://" occurs anywhere in `url`, in any case.
bool containsBwpkLink(std::string_view url);
// Exactly "bwpk://down=" at the start (same case): the only links the add-resource window adds.
bool isDownLink(std::string_view url);
// Exactly "bwpk://close_wishing_tree/" (same case, final slash included).
bool isCloseWishingTree(std::string_view url);
// An address the default browser may be given for a page's new window: http or https only.
// Anything else (file:, javascript:, bwpk:, another program's scheme) is never handed on.
bool isWebAddress(std::string_view url);
// `url` without the blanks around it.
std::string trimBlanks(std::string_view url);

// A catalog record names a download address, a file in the resources folder and, for a
// game, the file to start inside the pack folder, and its id becomes part of file names.
// Pages are not trusted with any of them: false, with the reason in `why`, when one of them
// is unusable, too long for the file system, or would lead elsewhere.
bool checkCatalogRecord(const CatalogResource& r, std::string& why);

enum class WebWindow { Main, AddResource, Detail, WishingTree, Login };

enum class NavigationVerdict {
  Proceed,          // let the browser go on
  Cancel,           // stop it, nothing else
  CancelAndHandle,  // stop it and give the unchanged text to the window's link handler
  Close,            // the wishing tree's own link: close the window
};

// The navigation rules of each window, for every navigation of its pages and frames.
NavigationVerdict judgeNavigation(WebWindow window, std::string_view url);

// What happens to a page's request for a new window: opened in the default browser (after
// trimming, http(s) only), or dropped.
bool opensNewWindowsInBrowser(WebWindow window);

// Loading panel of the add-resource and detail windows: shown until the first completed
// document, showing the error after any failed navigation of the page or one of its frames,
// back to "加载中..." on a reload with the reload link still offered.
class LoadingPanel {
 public:
  static constexpr const char* kLoading = "加载中...";
  static constexpr const char* kFailed = "哇哦~出错啦!";

  void documentComplete() {
    if (!loadFailed_) visible_ = false;
  }
  void navigateError() {
    loadFailed_ = true;
    visible_ = true;
    caption_ = kFailed;
    reloadVisible_ = true;
  }
  void reload() {
    loadFailed_ = false;
    caption_ = kLoading;
  }
  bool visible() const { return visible_; }
  bool loadFailed() const { return loadFailed_; }
  bool reloadVisible() const { return reloadVisible_; }
  const std::string& caption() const { return caption_; }

 private:
  bool loadFailed_ = false;
  bool visible_ = true;
  bool reloadVisible_ = false;
  std::string caption_ = kLoading;
};

}  // namespace bw
