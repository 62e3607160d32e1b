// selfpatch: the updater. The desktop program starts it with one argument, its channel
// number, when the interface server offers a newer version. It asks the server again for
// that channel, downloads the new installer completely into the program's data folder and
// starts it; the installer replaces the program's files.
//
// Whatever the update server names is untrusted: the updater starts a file only when it
// came from the interface server's own host, is one of our installers whose payload reads
// back, and carries a valid signature by the key built into this program.
#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "core/common/deploy_settings.h"
#include "core/common/fs_util.h"
#include "core/common/util.h"
#include "core/server/interface_client.h"
#include "core/server/server_replies.h"
#include "core/server/update_check.h"
#include "installer/payload.h"
#include "installer/signature.h"
#include "net/http_request.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

int usage() {
  std::cerr << "Usage: selfpatch CHANNEL\n"
               "Asks the update server for a newer Blockwright for the channel number CHANNEL,\n"
               "downloads it and starts its installer.\n";
  return 2;
}

bool parseChannel(const char* text, long& channel) {
  char* end = nullptr;
  errno = 0;
  channel = std::strtol(text, &end, 10);
  return *text && end && *end == '\0' && errno == 0 && channel >= INT32_MIN && channel <= INT32_MAX;
}

// The version of the installed program beside us, padded; "" when there is none to compare.
std::string installedVersion(const fs::path& exeDir) {
  for (const char* name : {"blockwright", "blockwright-cli"}) {
    std::string v = bw::fileVersionText(exeDir / name, true);
    if (!v.empty()) return v;
  }
  return {};
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// An installer is a few megabytes; a server that sends more than this is not sending one,
// and the disk is not left to fill.
constexpr std::uint64_t kMaxInstallerBytes = 1ull << 30;

// Downloads `url` into `target`: first into "<target>.part", renamed only when the transfer
// is complete, non-empty and as long as the server said. Returns "" or the reason it failed.
std::string downloadCompletely(const std::string& url, const fs::path& target, long connectTimeoutSec) {
  fs::path part = target;
  part += ".part";
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(part.c_str(), "wb"));
  if (!file) return "cannot write " + part.string();
  bw::net::Request req;
  req.url = url;
  // No redirects: the origin was checked for this URL, not for wherever it points next.
  req.redirects = bw::net::Redirects::Refuse;
  req.connectTimeoutSec = connectTimeoutSec;
  // An installer may be large and the line slow: give up only when nothing moves for a minute.
  req.totalTimeoutSec = 0;
  req.stallTimeoutSec = 60;
  req.maxBytes = kMaxInstallerBytes;
  req.sink = [&file](const char* data, std::size_t size) { return std::fwrite(data, 1, size, file.get()) == size; };
  bw::net::Response r = bw::net::perform(req);

  std::string why;
  if (r.failure == bw::net::Failure::Write)
    why = "cannot write " + part.string();
  else if (!r.ok())
    why = r.error;
  else if (r.status != 200)
    why = "HTTP status " + std::to_string(r.status);
  else if (r.received == 0)
    why = "the server sent an empty file";
  else if (r.declaredLength >= 0 && static_cast<std::uint64_t>(r.declaredLength) != r.received)
    why = "incomplete: " + std::to_string(r.received) + " of " + std::to_string(r.declaredLength) + " bytes";
  else if (std::fflush(file.get()) != 0 || fsync(fileno(file.get())) != 0)
    why = "cannot write " + part.string();
  file.reset();
  std::error_code ec;
  if (why.empty()) {
    fs::rename(part, target, ec);
    if (ec) why = "cannot rename " + part.string() + ": " + ec.message();
  }
  if (!why.empty()) fs::remove(part, ec);
  return why;
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string urlPart(CURLU* u, CURLUPart what, unsigned flags = 0) {
  char* v = nullptr;
  std::string out;
  if (curl_url_get(u, what, &v, flags) == CURLUE_OK && v) out = v;
  curl_free(v);
  return out;
}

// Checks that `offered` names a file on the interface server (same scheme, host and port as
// `interfaceUrl`) and sets `normalized` to the URL as the downloader will read it, so that the
// check and the download cannot disagree about the host. Returns "" or why not.
std::string checkOrigin(const std::string& offered, const std::string& interfaceUrl, std::string& normalized) {
  std::unique_ptr<CURLU, UrlFree> a(curl_url()), b(curl_url());
  if (!a || !b) return "cannot read addresses";
  if (curl_url_set(a.get(), CURLUPART_URL, offered.c_str(), 0) != CURLUE_OK) return "not an address: " + offered;
  if (curl_url_set(b.get(), CURLUPART_URL, interfaceUrl.c_str(), 0) != CURLUE_OK)
    return "the interface server's address is unusable";
  auto lower = [](std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
  };
  std::string scheme = lower(urlPart(a.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") return "not a web address: " + offered;
  if (scheme != lower(urlPart(b.get(), CURLUPART_SCHEME)) ||
      lower(urlPart(a.get(), CURLUPART_HOST)) != lower(urlPart(b.get(), CURLUPART_HOST)) ||
      urlPart(a.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) != urlPart(b.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) ||
      !urlPart(a.get(), CURLUPART_USER).empty())
    return offered + " is not on the update server " + interfaceUrl;
  normalized = urlPart(a.get(), CURLUPART_URL);
  return normalized.empty() ? "not an address: " + offered : "";
}

// The signature's address: the installer's path with ".sig" added, before any query.
std::string signatureUrl(const std::string& url) {
  std::size_t q = url.find_first_of("?#");
  if (q == std::string::npos) return url + ".sig";
  return url.substr(0, q) + ".sig" + url.substr(q);
}

// "" when `installer` is one of our installers with a sound payload and `signatureFile`
// holds a valid signature of it by the key built into this program; else why not.
std::string checkInstaller(const fs::path& installer, const fs::path& signatureFile) {
  std::string head;
  {
    std::ifstream in(installer, std::ios::binary);
    head.resize(4);
    if (!in.read(head.data(), 4)) head.clear();
  }
  if (head !=
      "\x7f"
      "ELF")
    return "it is not a Blockwright installer";
  bw::installer::TailRead tail = bw::installer::readTail(installer);
  if (!tail.error.empty()) return "it is not a Blockwright installer: " + tail.error;
  bw::installer::PayloadRead payload = bw::installer::readPayload(installer, tail.sectionLength);
  if (!payload.ok()) return "it is not a Blockwright installer: " + payload.error;
  std::string signature;
  std::error_code ec;
  if (fs::file_size(signatureFile, ec) > bw::installer::kSignatureSize || !bw::readFile(signatureFile, signature))
    return "the signature is missing or damaged";
  if (std::string why = bw::installer::verifyFile(installer, signature, bw::installer::builtInUpdateKey());
      !why.empty())
    return "the signature does not check: " + why;
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  long channel = 0;
  if (argc != 2 || !parseChannel(argv[1], channel)) return usage();
  // Without a key of its own this build cannot tell the maker's installers from anyone's.
  if (bw::installer::builtInUpdateKey().empty()) {
    std::cout << "此版本不接受在线升级,请从发布页获取新版本。(this build has no update key)" << std::endl;
    return 1;
  }
  fs::path exeDir = bw::executableDir();
  bw::DeploySettings servers = bw::loadDeploySettings(bw::deploySettingsPath(exeDir));

  std::cout << "正在检查更新..." << std::endl;
  bw::PostResult r = bw::postForm(bw::interfaceEndpoint(servers), bw::softUpdateFields(static_cast<int>(channel)),
                                  bw::interfaceTimeouts(servers));
  if (!r.ok) {
    std::cout << "无法连接升级服务器,请稍后再试。(" << r.error << ")" << std::endl;
    return 1;
  }
  std::string lowered = r.body;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered.empty() || lowered == "[]" || lowered == "null") {
    std::cout << "当前已是最新版本,无需升级。" << std::endl;
    return 0;
  }
  bw::UpdateInfoRead read = bw::readUpdateInfo(r.body);
  if (!read.usable) {
    std::cout << "升级信息无法读取,请稍后再试。" << std::endl;
    return 1;
  }
  long long offeredChannel = 0;
  if (!bw::pushManChannel(read.info.pushMan, offeredChannel) || offeredChannel != channel) {
    std::cout << "当前已是最新版本,无需升级。" << std::endl;
    return 0;
  }
  std::string installed = installedVersion(exeDir);
  if (!installed.empty() && !(read.info.version > installed)) {
    std::cout << "当前已是最新版本,无需升级。" << std::endl;
    return 0;
  }

  fs::path data = bw::dataFolder();
  if (data.empty()) {
    std::cout << "无法创建数据文件夹,升级取消。" << std::endl;
    return 1;
  }
  fs::path dir = data / "update";
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string name = bw::lastUrlSegment(read.info.targetUrl);
  if (auto q = name.find_first_of("?#"); q != std::string::npos) name.resize(q);
  if (!bw::isSafeFileName(name)) name = "install";
  fs::path installer = dir / name;
  fs::path signature = bw::installer::signaturePath(installer);

  std::string url;
  if (std::string why = checkOrigin(read.info.targetUrl, servers.interfaceUrl, url); !why.empty()) {
    std::cout << "升级文件的来源不可信,升级取消。(" << why << ")" << std::endl;
    return 1;
  }
  std::cout << "正在下载新版本 " << read.info.version << " ..." << std::endl;
  std::string why = downloadCompletely(url, installer, servers.connectTimeoutSec);
  if (!why.empty()) {
    std::cout << "下载升级文件失败,请稍后再试。(" << why << ")" << std::endl;
    return 1;
  }
  if (std::string sigWhy = downloadCompletely(signatureUrl(url), signature, servers.connectTimeoutSec); !sigWhy.empty())
    why = "the signature could not be fetched: " + sigWhy;
  else
    why = checkInstaller(installer, signature);
  fs::remove(signature, ec);
  if (!why.empty()) {
    fs::remove(installer, ec);
    std::cout << "升级文件未通过校验,已删除,升级取消。(" << why << ")" << std::endl;
    return 1;
  }
  ::chmod(installer.c_str(), 0700);
  std::string error;
  // The installer replaces the program's files without asking; the program that started us
  // may still be running, which the installer handles itself.
  if (!bw::startDetached(installer, {"--silent"}, dir, error)) {
    std::cout << "无法启动安装程序 " << installer.string() << " (" << error << ")" << std::endl;
    return 1;
  }
  std::cout << "安装程序已启动,正在升级到 " << read.info.version << std::endl;
  return 0;
}
