#pragma once
// The catalog site's pages: plain HTML with a little script and no outside resources.
#include <optional>
#include <string>

#include "devserver/sample_content.h"
#include "devserver/server_state.h"

namespace devserver {

struct PageContext {
  const SampleCatalog& catalog;
  ServerState& state;
  std::string siteUrl;  // "http://host:port" as the browser reached us
};

std::string htmlEscape(const std::string& text);

std::string indexPage(const PageContext& ctx);
std::string gameListPage(const PageContext& ctx);
// Mods, shader packs and maps; `mc` presets the game version filter (empty: all versions).
std::string addResourcePage(const PageContext& ctx, const std::string& mc);
std::optional<std::string> detailPage(const PageContext& ctx, const std::string& resId, bool full);
std::string wishPage(const std::string& userId);
std::string cloudPage(const PageContext& ctx, const std::string& userId, const std::string& stamp);
std::string worksPage(const PageContext& ctx);
std::string serversPage();
std::string feedbackPage(const std::string& version, bool thanks);
std::string loginPage();
std::string scriptErrorPage();
std::string brokenFramePage();
std::string statusPage(int status, const std::string& text);
// The first part of the page that never finishes loading.
std::string neverLoadsHead();

}  // namespace devserver
