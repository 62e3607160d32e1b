/*
 * Turns the interface server's JSON replies into the update-information and shared-pack results.
 * The private helpers each read one key leniently: a missing or null key gives an empty text, zero
 * or an empty list, while a value of the wrong shape throws ReadError. readUpdateInfo catches that
 * error and keeps the fields read before it. readSharedPack catches it and marks the whole reply
 * Unreadable. Both readers write every line to the trace and also keep it in their result.
 */
#include "core/server/server_replies.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

#include "core/common/codec.h"
#include "core/common/util.h"

namespace bw {
namespace {

using nlohmann::json;

// This is the only exception type the readers catch, so the helpers report every wrongly shaped
// value with it.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A value read "as a string": strings as they are, numbers and booleans in their text,
// null or missing as "". Objects and arrays have no text and are an error.
std::string asText(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // dump() gives the JSON text of the value, so 12 reads as "12" and true reads as "true".
  if (it->is_number_integer() || it->is_number_unsigned() || it->is_number_float() || it->is_boolean())
    return it->dump();
  throw ReadError(std::string(key) + " is not a text");
}

// A value read as a whole number: integers, integral floats and texts holding one; missing
// or null reads as 0.
long long asInteger(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return 0;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_number_unsigned()) {
    auto v = it->get<unsigned long long>();
    // Values above INT64_MAX cannot be returned as long long, so they are refused rather than
    // wrapped.
    if (v > static_cast<unsigned long long>(INT64_MAX)) throw ReadError(std::string(key) + " is out of range");
    return static_cast<long long>(v);
  }
  if (it->is_number_float()) {
    double d = it->get<double>();
    // This is a round-trip test: 3.0 passes and returns 3, while 3.5 truncates to 3, which differs
    // from 3.5, so it is refused.
    if (d != static_cast<double>(static_cast<long long>(d))) throw ReadError(std::string(key) + " is not whole");
    return static_cast<long long>(d);
  }
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    std::size_t used = 0;
    long long v = 0;
    try {
      // stoll skips leading whitespace, so " 12" reads as 12. Its invalid_argument and
      // out_of_range errors become ReadError.
      v = std::stoll(s, &used);
    } catch (const std::exception&) {
      throw ReadError(std::string(key) + " is not a number");
    }
    // Trailing text is refused: "12abc" stops after 2 of its 5 characters.
    if (used != s.size()) throw ReadError(std::string(key) + " is not a number");
    return v;
  }
  throw ReadError(std::string(key) + " is not a number");
}

// The server percent-encodes texts that may hold Chinese: the escapes stand for GBK bytes.
// The reply was converted to UTF-8 at the border, so turn it back to GBK bytes first, which
// keeps any character the server sent unencoded.
std::string decodedText(const json& obj, const char* key) {
  std::string raw = asText(obj, key);
  auto bytes = percentDecode(utf8ToGbk(raw));
  if (!bytes) throw ReadError(std::string(key) + " has a broken escape");
  return gbkToUtf8(*bytes);
}

std::vector<json> asArray(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_array()) throw ReadError(std::string(key) + " is not an array");
  return std::vector<json>(it->begin(), it->end());
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

UpdateInfoRead readUpdateInfo(std::string_view reply) {
  UpdateInfoRead r;
  auto note = [&](std::string line) {
    trace(line);
    r.traceLines.push_back(std::move(line));
  };
  // Comparing in lower case makes "NULL" and "Null" count as null too.
  if (reply.empty() || lower(reply) == "null") {
    note("升级信息错误,下次启动时再检查");
    return r;
  }
  // With exceptions off, text that is not JSON parses to a discarded value. That value is not an
  // object, so all four fields stay empty and the targetUrl check below reports the reply.
  json doc = json::parse(reply, nullptr, false);
  if (doc.is_object()) {
    try {
      // The order matters here. If version throws, pushMan is kept, but version, targetUrl and
      // feature stay empty.
      r.info.pushMan = asText(doc, "pushMan");
      r.info.version = asText(doc, "version");
      r.info.targetUrl = asText(doc, "targetUrl");
      r.info.feature = asText(doc, "feature");
    } catch (const ReadError& e) {
      note(std::string("解析升级JSON失败...") + " (" + e.what() + ")");
    }
  }
  // Only targetUrl decides whether the reply is usable. An empty version or pushMan is left for
  // the caller to judge.
  if (r.info.targetUrl.empty()) {
    note("JSON不能正常解析...跳过此次检查");
    return r;
  }
  r.usable = true;
  return r;
}

SharedPackRead readSharedPack(std::string_view reply) {
  SharedPackRead r;
  try {
    json doc = json::parse(reply, nullptr, false);
    // A discarded parse also fails this test, so a reply that is not JSON takes the Unreadable
    // path.
    if (!doc.is_object()) throw ReadError("the reply is not a JSON object");
    r.code = asInteger(doc, "code");
    r.httpStatus = asInteger(doc, "status");
    // The message is decoded before the verdict so the rejection line can show it. A broken escape
    // here makes even a refused reply Unreadable.
    r.message = decodedText(doc, "message");
    // Both values must hold: code 0 with status 404 is Rejected.
    if (r.code != 0 || r.httpStatus != 200) {
      r.status = SharedPackRead::Status::Rejected;
      r.traceLine = "JSON数据错误,status:" + std::to_string(r.httpStatus) + ", message:" + r.message;
      trace(r.traceLine);
      return r;
    }
    auto data = doc.find("data");
    // A missing or null data value still counts as Ok, with an empty pack.
    if (data != doc.end() && !data->is_null()) {
      if (!data->is_object()) throw ReadError("data is not an object");
      SharedPack& p = r.pack;
      p.createrId = asText(*data, "createrId");
      p.createrName = decodedText(*data, "createrName");
      p.viewName = decodedText(*data, "viewName");
      p.fileUrl = asText(*data, "fileUrl");
      if (auto g = data->find("game"); g != data->end() && !g->is_null()) {
        if (!g->is_object()) throw ReadError("game is not an object");
        p.game = *g;
      }
      p.mods = asArray(*data, "mod");
      p.gys = asArray(*data, "gy");
      p.maps = asArray(*data, "map");
    }
    // Ok is set only after every read has succeeded. A throw partway through leaves the fields
    // read so far, with the status Unreadable.
    r.status = SharedPackRead::Status::Ok;
  } catch (const ReadError& e) {
    r.status = SharedPackRead::Status::Unreadable;
    // The result keeps only the fixed text. The reason goes to the trace alone.
    r.traceLine = "解析JSON出错.";
    trace(r.traceLine + " (" + e.what() + ")");
  }
  return r;
}

}  // namespace bw
