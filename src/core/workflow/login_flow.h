#pragma once
// What happens when the login page reports a successful QQ log-in, in this order: the login
// string is stored for the next start (also one that will not log in), the window hides, the
// main window takes the log-in over, and the window closes. The window's close button stores
// nothing.
#include <functional>
#include <string>
#include <string_view>

#include "core/common/app_context.h"

namespace bw {

// Path and query of the login page on the login server.
inline constexpr const char* kLoginPagePath = "/qqLogin.do?act=login&encodePath=deskclient";

// openID|nickName|pic|imCount, nothing escaped: a "|" inside a value makes more fields, and
// the main window then refuses the string.
std::string joinLoginString(std::string_view openID, std::string_view nickName, std::string_view pic,
                            std::string_view imCount);

// True when `pageUrl` lies on the origin (scheme, host, port) of `serverUrl`: only pages of
// the login server may log a user in.
bool sameOrigin(std::string_view pageUrl, std::string_view serverUrl);

class LoginWindowPort {
 public:
  virtual ~LoginWindowPort() = default;
  virtual void hideWindow() = 0;
  virtual void closeWindow() = 0;
};

// The page's OnQQLogined(openID, nickName, pic, imCount). `applyLogin` is the main window's
// ApplyLogin; an error inside it does not keep the window open.
void OnQQLogined(AppContext& ctx, LoginWindowPort& window, const std::function<void(const std::string&)>& applyLogin,
                 const std::string& openID, const std::string& nickName, const std::string& pic,
                 const std::string& imCount);

}  // namespace bw
