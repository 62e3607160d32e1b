#pragma once
// The client of the maker's interface server: every machine-to-machine exchange is one form
// POST to "<interface server>/interface.do?", selected by its `act` field. Values are UTF-8
// inside the program and GBK on the wire; replies arrive in GBK and are handed on in UTF-8.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/deploy_settings.h"

namespace bw {

struct AppContext;

// One field of a request body, sent in the order given. The key goes out as it is; the
// value is converted to GBK and form-encoded.
struct FormField {
  std::string key;
  std::string value;
};
using FormFields = std::vector<FormField>;

struct HttpTimeouts {
  long connectSec = 15;
  long totalSec = 60;
  // When set, the request gives up as soon as this turns true: a program that is closing
  // does not wait out a slow server's time-out.
  const std::atomic<bool>* cancel = nullptr;
};

// The time-outs of the deployment settings.
HttpTimeouts interfaceTimeouts(const DeploySettings& servers);

// "<interfaceUrl>/interface.do?": the endpoint every action is posted to.
std::string interfaceEndpoint(const DeploySettings& servers);

// "key=value&key=value&...&": every field followed by '&', values GBK then form-encoded.
std::string buildFormBody(const FormFields& fields);

// Replies larger than this are refused: the interface answers with a few kilobytes of JSON.
inline constexpr std::size_t kMaxReplyBytes = 8u << 20;

struct PostResult {
  bool ok = false;      // transfer complete with a 2xx status
  long httpStatus = 0;  // 0 when no status line arrived
  std::string body;     // the reply, converted from GBK to UTF-8
  std::string error;    // why it failed, for the trace
};

// POSTs the fields as an HTTP/1.0 form (Content-Type application/x-www-form-urlencoded, no
// cookies, no redirects) and reads the whole reply. Connection failures, time-outs, HTTP
// error statuses, broken transfers and oversized replies give ok == false.
PostResult postForm(const std::string& url, const FormFields& fields, const HttpTimeouts& timeouts = {});

// What getServerInfo made of a request: the reply text ("" for "no data" and for failures
// alike) and the line it wrote to the debug trace ("" when it wrote none).
struct ServerReply {
  std::string text;
  std::string traceLine;
  bool failed = false;  // the request itself failed (for callers that want to say so)
};

// The common request routine: POSTs the fields; a reply that is exactly "[]", "null" or
// empty gives ""; any other reply is traced as "收到服务器信息:" + reply and returned; a failed
// request traces "获取服务器信息出错,异常!" and gives "".
ServerReply getServerReply(const std::string& url, const FormFields& fields, const HttpTimeouts& timeouts = {});
std::string getServerInfo(const std::string& url, const FormFields& fields, const HttpTimeouts& timeouts = {});

// act=downMasterInfo with incode = the code: the shared pack behind an extraction or share
// code, through getServerInfo ("" when there is no data or the request failed).
std::string requestSharedPack(const AppContext& ctx, const std::string& code);

// The values of act=upload. The three id lists are "|id|id..." texts (empty when none);
// sizeMB is the pack's total size in megabytes.
struct UploadFields {
  std::string openId;
  std::string gameId;
  std::string modIds;
  std::string mapIds;
  std::string gyIds;
  std::string masterId;
  std::string viewName;  // the pack name; encoded once here and once more on the wire
  long long sizeMB = 0;
  std::string createrId;
};

// The fields of act=upload in their order, the pack name pre-encoded.
FormFields uploadFormFields(const UploadFields& upload);

// Posts act=upload through getServerInfo. Only the exact reply "ok" is a success. `cancel`
// (may be null) ends the request early, as a refusal.
bool uploadPack(const AppContext& ctx, const UploadFields& upload, const std::atomic<bool>* cancel = nullptr);
inline bool isUploadAccepted(std::string_view reply) { return reply == "ok"; }

// act=downLog with the share code of the pack just configured and the temporary user name.
// The reply is not read and failures are only traced: this report never stops the user.
void sendDownLog(const AppContext& ctx, const std::string& shareCode);

}  // namespace bw
