/*
 * Builds DeploySettings from an INI file, letting each [Servers] URL and [Timeouts] value replace
 * a default only when it passes its check; a rejected value keeps the default and leaves a trace
 * line. A missing file gives plain defaults, and one that exists but cannot be opened gives
 * defaults plus a `problem` text. deploySettingsPath picks the file in order: environment
 * variable, package configuration folder, executable's folder. urlHostPort splits a chosen URL
 * into host and port with libcurl's URL parser.
 */
#include "core/common/deploy_settings.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>

#include "core/common/ini_file.h"
#include "core/common/util.h"

namespace bw {
namespace {

void readUrl(const IniFile& ini, const char* key, std::string& target) {
  std::string value = ini.readString("Servers", key);
  if (value.empty()) return;
  if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0) {
    trace(std::string("deploy.ini: ") + key + " is not a http(s) URL, using " + target);
    return;
  }
  while (!value.empty() && value.back() == '/') value.pop_back();  // we append "/path"
  target = value;
}

void readSeconds(const IniFile& ini, const char* key, long& target) {
  // Checking existence first keeps an absent key silent; a present key that reads as 0, negative
  // or more than 86400 (one day) is traced and ignored.
  if (!ini.valueExists("Timeouts", key)) return;
  std::int64_t v = ini.readInt("Timeouts", key, 0);
  if (v <= 0 || v > 86400) {
    trace(std::string("deploy.ini: time-out ") + key + " is not a positive number of seconds, using " +
          std::to_string(target));
    return;
  }
  target = static_cast<long>(v);
}

}  // namespace

DeploySettings loadDeploySettings(const std::filesystem::path& file) {
  DeploySettings s;
  std::error_code ec;
  // An error while checking existence counts as not found.
  if (file.empty() || !std::filesystem::exists(file, ec)) {
    trace("deploy settings: " + file.string() + " not found, using the local servers");
    return s;
  }
  // A file that is there but cannot be read is a mistake worth saying: silently using the
  // local servers would look like a network fault.
  if (!std::filesystem::is_regular_file(file, ec) || !std::ifstream(file).good()) {
    s.problem = file.string() + " cannot be read; using the built-in local server addresses";
    trace("deploy settings: " + s.problem);
    return s;
  }
  IniFile ini(file);
  readUrl(ini, "Catalog", s.catalogUrl);
  readUrl(ini, "Interface", s.interfaceUrl);
  readUrl(ini, "Login", s.loginUrl);
  readUrl(ini, "Report", s.reportUrl);
  readUrl(ini, "Java", s.javaUrl);
  readSeconds(ini, "Connect", s.connectTimeoutSec);
  readSeconds(ini, "Total", s.totalTimeoutSec);
  s.source = file;
  return s;
}

bool urlHostPort(const std::string& url, int defaultPort, std::string& host, int& port) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  char* h = nullptr;
  char* p = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
    host = h;
    // libcurl returns an IPv6 host in brackets, so "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    port = defaultPort;
    // When the URL names no port, the get fails and defaultPort stays.
    if (curl_url_get(u, CURLUPART_PORT, &p, 0) == CURLUE_OK && p) port = std::atoi(p);
    ok = !host.empty() && port > 0 && port < 65536;
  }
  curl_free(h);
  curl_free(p);
  curl_url_cleanup(u);
  return ok;
}

bool installedByPackage(const std::filesystem::path& exeDir) {
  std::error_code ec;
  return std::filesystem::is_regular_file(exeDir / kPackageMarkerFile, ec);
}

std::filesystem::path deploySettingsPath(const std::filesystem::path& exeDir) {
  // A set, non-empty variable wins even if the file is missing; loadDeploySettings then reports it
  // as not found.
  if (const char* env = std::getenv("BLOCKWRIGHT_DEPLOY"); env && *env) return env;
  if (installedByPackage(exeDir)) return std::filesystem::path(kPackageConfigDir) / "deploy.ini";
  return exeDir / "deploy.ini";
}

}  // namespace bw
