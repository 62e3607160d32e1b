/*
 * Implements the text rules the web windows apply to addresses. It has small case-folded or exact
 * prefix tests, a blank trimmer, and a check of catalog records before their fields reach
 * downloads and file names. On top of these tests sits a per-window navigation table. lower() and
 * startsWith() are the shared helpers, and no function keeps state.
 */
#include "core/workflow/web_links.h"

#include <algorithm>
#include <cctype>

#include "core/common/fs_util.h"
#include "core/common/records.h"
#include "core/common/util.h"

namespace bw {

namespace {

// Folds byte by byte; the unsigned char cast keeps tolower defined for the bytes of UTF-8
// sequences.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// substr clamps at the end, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

bool isJavascriptVoid(std::string_view url) { return lower(url) == "javascript:void(0);"; }

bool containsBwpkLink(std::string_view url) { return lower(url).find("bwpk://") != std::string::npos; }

bool isDownLink(std::string_view url) { return startsWith(url, "bwpk://down="); }

bool isCloseWishingTree(std::string_view url) { return url == "bwpk://close_wishing_tree/"; }

std::string trimBlanks(std::string_view url) {
  auto blank = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  std::size_t b = 0, e = url.size();
  while (b < e && blank(static_cast<unsigned char>(url[b]))) ++b;
  while (e > b && blank(static_cast<unsigned char>(url[e - 1]))) --e;
  return std::string(url.substr(b, e - b));
}

bool isWebAddress(std::string_view url) {
  std::string l = lower(url);
  bool http = startsWith(l, "http://") || startsWith(l, "https://");
  // A host is needed, and no control character may reach the desktop's opener.
  if (!http || l.size() <= l.find("://") + 3) return false;
  return std::none_of(l.begin(), l.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool checkCatalogRecord(const CatalogResource& r, std::string& why) {
  // rfind at position 0 matches only at the start, so this prefix test is case-sensitive, unlike
  // isWebAddress.
  if (r.url.rfind("http://", 0) != 0 && r.url.rfind("https://", 0) != 0) {
    why = "下载地址无效";
    return false;
  }
  if (!isPlainResourceId(r.resId)) {
    why = "资源编号无效";
    return false;
  }
  // The last URL segment becomes the file's name in the resources folder, hence the safe-name and
  // length checks.
  const std::string fileName = lastUrlSegment(r.url);
  if (!isSafeFileName(fileName)) {
    why = "文件名无效";
    return false;
  }
  if (fileName.size() > kMaxResourceFileName) {
    why = "文件名过长";
    return false;
  }
  if (!r.runExe.empty() && !isSafeRelativePath(r.runExe)) {
    why = "启动文件路径无效";
    return false;
  }
  return true;
}

NavigationVerdict judgeNavigation(WebWindow window, std::string_view url) {
  switch (window) {
    case WebWindow::Main:
    case WebWindow::AddResource:
      if (isJavascriptVoid(url)) return NavigationVerdict::Cancel;
      if (containsBwpkLink(url)) return NavigationVerdict::CancelAndHandle;
      return NavigationVerdict::Proceed;
    case WebWindow::WishingTree:
      if (isCloseWishingTree(url)) return NavigationVerdict::Close;
      // Only the exact close link is handled specially; every other wishing-tree address follows
      // the Detail and Login rule.
      [[fallthrough]];
    case WebWindow::Detail:
    case WebWindow::Login:
      // These windows hand no link on. A bwpk:// address cannot be shown by the browser and
      // must never reach the desktop's opener (it would start a second copy of the program),
      // so it is stopped and the page stays as it was.
      return lower(url.substr(0, 5)) == "bwpk:" ? NavigationVerdict::Cancel : NavigationVerdict::Proceed;
  }
  // Reached only for a value outside the enum's named members.
  return NavigationVerdict::Proceed;
}

// Only the wishing tree drops new-window requests.
bool opensNewWindowsInBrowser(WebWindow window) { return window != WebWindow::WishingTree; }

}  // namespace bw
