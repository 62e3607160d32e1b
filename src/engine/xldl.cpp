// The exported XL_* names. Each forwards to the one engine of this process, if started.
#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "net/http_request.h"

#define XLDL_EXPORT __attribute__((visibility("default")))

namespace {

using xldl::Engine;

// The library's own process state (a C interface has nowhere else to keep it). Engine calls
// take a reference under the lock, so XL_UnInit on the main thread cannot free the engine
// under a query running on the poller thread.
std::mutex g_lock;
std::shared_ptr<Engine> g_engine;

std::shared_ptr<Engine> engine() {
  std::lock_guard lock(g_lock);
  return g_engine;
}

std::optional<std::string> fieldText(const bw::EngineTaskParams& p, std::size_t begin, std::size_t end) {
  // Little-endian UTF-16 in a fixed area; a text filling the area needs no terminator.
  std::u16string units;
  for (std::size_t i = begin; i + 1 < end; i += 2) {
    char16_t u = static_cast<char16_t>(p.bytes[i] | (p.bytes[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return xldl::utf16ToUtf8(units.c_str(), units.size());
}

// The record's target, or nullopt when the name is not one plain file name or the folder is
// not absolute: the file must land inside its folder and nowhere else.
std::optional<xldl::TaskTarget> targetOf(const bw::EngineTaskParams& p) {
  namespace tp = bw::task_params;
  auto name = fieldText(p, tp::kFileName, tp::kFileNameEnd);
  auto dir = fieldText(p, tp::kTargetDir, tp::kTargetDirEnd);
  if (!name || !dir || !xldl::isPlainFileName(*name) || dir->empty()) return std::nullopt;
  std::filesystem::path folder(*dir);
  if (!folder.is_absolute()) return std::nullopt;
  return xldl::TaskTarget{folder.lexically_normal(), *name};
}

bool isHttpUrl(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme)
      ok = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  return ok;
}

std::string textOf(const char16_t* text) {
  if (!text) return {};
  std::size_t n = 0;
  while (text[n] != 0 && n < 65536) ++n;
  return xldl::utf16ToUtf8(text, n).value_or(std::string());
}

}  // namespace

extern "C" {

XLDL_EXPORT XL_BOOL XL_Init(void) {
  std::lock_guard lock(g_lock);
  if (g_engine) return 1;
  auto e = std::make_shared<Engine>();
  if (!e->ok()) return 0;
  g_engine = std::move(e);
  return 1;
}

XLDL_EXPORT void XL_UnInit(void) {
  std::shared_ptr<Engine> e;
  {
    std::lock_guard lock(g_lock);
    e.swap(g_engine);
  }
  if (!e) return;
  // Calls still in flight on other threads hold the engine; nobody can take it any more. It
  // is stopped here, not by the last of them, so that once this returns no engine thread
  // runs and the library may be unloaded.
  while (e.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  e.reset();
}

XLDL_EXPORT XL_TASK XL_CreateTask(const bw::EngineTaskParams* params) {
  auto e = engine();
  if (!e || !params) return 0;
  auto url = fieldText(*params, bw::task_params::kUrl, bw::task_params::kUrlEnd);
  auto target = targetOf(*params);
  if (!url || !target || !isHttpUrl(*url)) return 0;
  return e->create(*url, *target);
}

XLDL_EXPORT XL_BOOL XL_DeleteTask(XL_TASK task) {
  auto e = engine();
  return e && e->remove(task);
}

XLDL_EXPORT XL_BOOL XL_StartTask(XL_TASK task) {
  auto e = engine();
  return e && e->start(task);
}

XLDL_EXPORT XL_BOOL XL_StopTask(XL_TASK task) {
  auto e = engine();
  return e && e->stop(task);
}

XLDL_EXPORT XL_BOOL XL_ForceStopTask(XL_TASK) { return 0; }

XLDL_EXPORT XL_BOOL XL_QueryTaskInfo(XL_TASK, void*) { return 0; }

XLDL_EXPORT XL_BOOL XL_QueryTaskInfoEx(XL_TASK task, bw::EngineTaskInfo* info) {
  auto e = engine();
  return e && info && e->query(task, *info);
}

XLDL_EXPORT XL_BOOL XL_DelTempFile(const bw::EngineTaskParams* params) {
  auto e = engine();
  if (!e || !params) return 0;
  auto target = targetOf(*params);
  return target && e->deleteTempFiles(*target);
}

XLDL_EXPORT void XL_SetSpeedLimit(std::int32_t kibPerSecond) {
  if (auto e = engine()) e->setSpeedLimit(static_cast<std::int64_t>(kibPerSecond) * 1024);
}

XLDL_EXPORT XL_BOOL XL_SetUploadSpeedLimit(std::int32_t, std::int32_t) { return 0; }

XLDL_EXPORT XL_BOOL XL_SetProxy(const char16_t* proxyUrl) {
  auto e = engine();
  if (!e) return 0;
  e->setProxy(textOf(proxyUrl));
  return 1;
}

XLDL_EXPORT void XL_SetUserAgent(const char16_t* userAgent) {
  if (auto e = engine()) e->setUserAgent(textOf(userAgent));
}

XLDL_EXPORT XL_BOOL XL_ParseThunderPrivateUrl(const char16_t*, char16_t*, std::int32_t) { return 0; }

XLDL_EXPORT XL_BOOL XL_GetFileSizeWithUrl(const char16_t* url, std::int64_t* size) {
  // Held for the whole request, so that XL_UnInit waits for it.
  auto engine = ::engine();
  if (!url || !size || !engine) return 0;
  const std::string u = textOf(url);
  if (!isHttpUrl(u)) return 0;
  const Engine::Settings settings = engine->settings();
  bw::net::Request req;
  req.method = bw::net::Method::Head;
  req.url = u;
  // The same user agent, proxy and redirects as the transfer this size is asked for.
  req.userAgent = settings.userAgent;
  req.proxy = settings.proxy;
  req.redirects = bw::net::Redirects::Follow;
  req.totalTimeoutSec = 30;
  bw::net::Response r = bw::net::perform(req);
  if (!r.ok() || r.declaredLength < 0) return 0;
  *size = r.declaredLength;
  return 1;
}

XLDL_EXPORT XL_BOOL XL_SetFileIdAndSize(XL_TASK, const char*, std::uint64_t) { return 0; }
XLDL_EXPORT XL_BOOL XL_SetAdditionInfo(XL_TASK, const void*, std::int32_t) { return 0; }
XLDL_EXPORT XL_TASK XL_CreateTaskByURL(const char16_t*, const char16_t*, const char16_t*, XL_BOOL) { return 0; }
XLDL_EXPORT XL_TASK XL_CreateTaskByThunder(const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                           const char16_t*) {
  return 0;
}

}  // extern "C"
