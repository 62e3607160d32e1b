/*
 * Sends each interface request as one form POST and hands back the reply converted to UTF-8.
 * postForm builds the body and performs the transfer, and getServerReply turns its result into
 * reply text plus a trace line. The per-action helpers each fill in the `act` field and the
 * endpoint and time-outs taken from the deployment settings.
 */
#include "core/server/interface_client.h"

#include "core/common/app_context.h"
#include "core/common/codec.h"
#include "core/common/util.h"
#include "net/http_request.h"

namespace bw {

// Only the two time-outs are copied; `cancel` stays null until a caller sets it.
HttpTimeouts interfaceTimeouts(const DeploySettings& servers) {
  HttpTimeouts t;
  t.connectSec = servers.connectTimeoutSec;
  t.totalSec = servers.totalTimeoutSec;
  return t;
}

std::string interfaceEndpoint(const DeploySettings& servers) { return servers.interfaceUrl + "/interface.do?"; }

// Every pair ends with '&', including the last one, so two fields give "act=downLog&id=7&".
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
  net::Request req;
  req.method = net::Method::Post;
  req.url = url;
  req.body = buildFormBody(fields);
  req.contentType = "application/x-www-form-urlencoded";
  req.http10 = true;
  req.connectTimeoutSec = timeouts.connectSec;
  req.totalTimeoutSec = timeouts.totalSec;
  // Capping the reply size makes an oversized reply count as a failure rather than being read in
  // whole.
  req.maxBytes = kMaxReplyBytes;
  req.cancel = timeouts.cancel;
  net::Response r = net::perform(req);
  PostResult result;
  result.ok = r.ok();
  result.httpStatus = r.status;
  result.error = std::move(r.error);
  result.body = gbkToUtf8(r.body);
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
  // The three no-data replies give empty text with `failed` still false, and nothing is traced.
  if (r.body.empty() || r.body == "[]" || r.body == "null") return reply;
  reply.traceLine = "收到服务器信息:" + r.body;
  trace(reply.traceLine);
  reply.text = std::move(r.body);
  return reply;
}

std::string getServerInfo(const std::string& url, const FormFields& fields, const HttpTimeouts& timeouts) {
  // Dropping `failed` means a caller sees the same "" for a failed request and for no data.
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
  // The caller's cancel flag travels inside the time-outs to the request.
  timeouts.cancel = cancel;
  std::string reply = getServerInfo(interfaceEndpoint(ctx.servers), uploadFormFields(upload), timeouts);
  // A failed or cancelled request yields "", which counts as a refusal.
  return isUploadAccepted(reply);
}

void sendDownLog(const AppContext& ctx, const std::string& shareCode) {
  PostResult r =
      postForm(interfaceEndpoint(ctx.servers), {{"act", "downLog"}, {"id", shareCode}, {"userName", ctx.tempUserName}},
               interfaceTimeouts(ctx.servers));
  if (!r.ok) trace("downLog: " + r.error);
}

}  // namespace bw
