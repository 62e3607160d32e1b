/*
 * Joins the four log-in fields into one bar-separated string, compares the origins of two URLs,
 * and runs the steps taken when the login page reports a QQ log-in. originOf splits a URL into a
 * lowercased scheme and host and a port; when no port is written it fills 80 for http and 443 for
 * https. sameOrigin needs both URLs to parse and all three parts to match. OnQQLogined saves the
 * string under AutoLogin/LoginStr, hides the window, hands the string to applyLogin and then
 * closes the window.
 */
#include "core/workflow/login_flow.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>

#include "core/common/ini_file.h"
#include "core/common/util.h"

namespace bw {

std::string joinLoginString(std::string_view openID, std::string_view nickName, std::string_view pic,
                            std::string_view imCount) {
  std::string s;
  // The extra 3 is room for the three "|" separators.
  s.reserve(openID.size() + nickName.size() + pic.size() + imCount.size() + 3);
  s.append(openID).append("|").append(nickName).append("|").append(pic).append("|").append(imCount);
  return s;
}

namespace {

struct Origin {
  std::string scheme, host;
  int port = 0;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(std::string_view url) {
  std::size_t colon = url.find("://");
  // A "://" at index 0 means there is no scheme, so the URL is refused.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Origin o;
  o.scheme.assign(url.substr(0, colon));
  std::transform(o.scheme.begin(), o.scheme.end(), o.scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // A user part ("user@host") does not count as the host.
  if (rest.find('@') != std::string_view::npos) return std::nullopt;
  std::size_t portAt = rest.rfind(':');
  std::string_view host = rest;
  // A "]" after the last colon means that colon is inside a bracketed IPv6 host, so there is no
  // port: "[::1]" has none, while "[::1]:80" has port 80.
  if (portAt != std::string_view::npos && rest.find(']', portAt) == std::string_view::npos) {
    host = rest.substr(0, portAt);
    std::string_view digits = rest.substr(portAt + 1);
    // At most five digits keeps the number within what std::stoi can return, so the call cannot
    // throw.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    o.port = std::stoi(std::string(digits));
  } else if (o.scheme == "http") {
    o.port = 80;
  } else if (o.scheme == "https") {
    o.port = 443;
  }
  if (host.empty()) return std::nullopt;
  o.host.assign(host);
  std::transform(o.host.begin(), o.host.end(), o.host.begin(), [](unsigned char c) { return std::tolower(c); });
  return o;
}

}  // namespace

bool sameOrigin(std::string_view pageUrl, std::string_view serverUrl) {
  auto a = originOf(pageUrl), b = originOf(serverUrl);
  // If either URL fails to parse the result is false, so two unparseable URLs never count as the
  // same origin.
  return a && b && *a == *b;
}

void OnQQLogined(AppContext& ctx, LoginWindowPort& window, const std::function<void(const std::string&)>& applyLogin,
                 const std::string& openID, const std::string& nickName, const std::string& pic,
                 const std::string& imCount) {
  const std::string loginString = joinLoginString(openID, nickName, pic, imCount);
  // With no config the string is not stored. A failed write is only traced, and the log-in still
  // goes ahead.
  if (ctx.configIni && !ctx.configIni->writeString("AutoLogin", "LoginStr", loginString))
    trace("the login string could not be saved");
  trace("OnQQLogined:" + loginString);
  window.hideWindow();
  try {
    // Only exceptions derived from std::exception are caught here. After one is traced the window
    // still closes.
    if (applyLogin) applyLogin(loginString);
  } catch (const std::exception& e) {
    trace(std::string("log-in not applied: ") + e.what());
  }
  window.closeWindow();
}

}  // namespace bw
