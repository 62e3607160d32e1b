#include "core/server/interface_client.h"

#include <curl/curl.h>

#include <memory>

#include "core/common/app_context.h"
#include "core/common/codec.h"
#include "core/common/util.h"

namespace bw {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct ReplySink {
  std::string bytes;
  bool tooLarge = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  auto* sink = static_cast<ReplySink*>(user);
  std::size_t len = size * n;
  if (sink->bytes.size() + len > kMaxReplyBytes) {
    sink->tooLarge = true;
    return 0;  // aborts the transfer
  }
  sink->bytes.append(data, len);
  return len;
}

// Aborts the transfer once the caller's cancel flag is up (libcurl calls this at least once a
// second, also while it waits for the server).
int checkCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel->load() ? 1 : 0;
}

}  // namespace

HttpTimeouts interfaceTimeouts(const DeploySettings& servers) {
  HttpTimeouts t;
  t.connectSec = servers.connectTimeoutSec;
  t.totalSec = servers.totalTimeoutSec;
  return t;
}

std::string interfaceEndpoint(const DeploySettings& servers) { return servers.interfaceUrl + "/interface.do?"; }

std::string buildFormBody(const FormFields& fields) {
  std::string body;
  for (const auto& f : fields) {
    body += f.key;
    body += '=';
    body += formEncodeValue(f.value);
    body += '&';
  }
  return body;
}

PostResult postForm(const std::string& url, const FormFields& fields, const HttpTimeouts& timeouts) {
  PostResult result;
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    result.error = "cannot create an HTTP client";
    return result;
  }
  std::string body = buildFormBody(fields);
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
  ReplySink sink;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Blockwright");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeouts.connectSec);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeouts.totalSec);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (timeouts.cancel) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, checkCancel);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(timeouts.cancel));
  }

  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.httpStatus);
  if (sink.tooLarge) {
    result.error = "reply larger than " + std::to_string(kMaxReplyBytes) + " bytes";
  } else if (rc != CURLE_OK) {
    result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  } else if (result.httpStatus < 200 || result.httpStatus > 299) {
    result.error = "HTTP status " + std::to_string(result.httpStatus);
  } else {
    result.ok = true;
  }
  result.body = gbkToUtf8(sink.bytes);
  return result;
}

ServerReply getServerReply(const std::string& url, const FormFields& fields, const HttpTimeouts& timeouts) {
  ServerReply reply;
  PostResult r = postForm(url, fields, timeouts);
  if (!r.ok) {
    reply.failed = true;
    reply.traceLine = "获取服务器信息出错,异常!";
    trace(reply.traceLine + " (" + r.error + ")");
    return reply;
  }
  if (r.body.empty() || r.body == "[]" || r.body == "null") return reply;
  reply.traceLine = "收到服务器信息:" + r.body;
  trace(reply.traceLine);
  reply.text = std::move(r.body);
  return reply;
}

std::string getServerInfo(const std::string& url, const FormFields& fields, const HttpTimeouts& timeouts) {
  return getServerReply(url, fields, timeouts).text;
}

std::string requestSharedPack(const AppContext& ctx, const std::string& code) {
  return getServerInfo(interfaceEndpoint(ctx.servers), {{"act", "downMasterInfo"}, {"incode", code}},
                       interfaceTimeouts(ctx.servers));
}

FormFields uploadFormFields(const UploadFields& u) {
  // The pack name is encoded here once; postForm encodes every value again, so the server
  // decodes this one field twice.
  std::string viewName = preEncodeViewName(u.viewName);
  return {{"act", "upload"},         {"openId", u.openId},   {"gameId", u.gameId},
          {"modIds", u.modIds},      {"mapIds", u.mapIds},   {"gyIds", u.gyIds},
          {"masterId", u.masterId},  {"viewName", viewName}, {"size", std::to_string(u.sizeMB)},
          {"createrId", u.createrId}};
}

bool uploadPack(const AppContext& ctx, const UploadFields& upload, const std::atomic<bool>* cancel) {
  HttpTimeouts timeouts = interfaceTimeouts(ctx.servers);
  timeouts.cancel = cancel;
  std::string reply = getServerInfo(interfaceEndpoint(ctx.servers), uploadFormFields(upload), timeouts);
  return isUploadAccepted(reply);
}

void sendDownLog(const AppContext& ctx, const std::string& shareCode) {
  PostResult r =
      postForm(interfaceEndpoint(ctx.servers), {{"act", "downLog"}, {"id", shareCode}, {"userName", ctx.tempUserName}},
               interfaceTimeouts(ctx.servers));
  if (!r.ok) trace("downLog: " + r.error);
}

}  // namespace bw
