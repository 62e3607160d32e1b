#include "devserver/server_state.h"

#include <cstdio>
#include <random>
#include <stdexcept>

#include "core/common/fs_util.h"
#include "core/common/util.h"

namespace devserver {

namespace {
// Past this size the oldest entries are erased. Sequence numbers keep counting through trims and
// clearLog, so a gap in seq shows dropped entries.
constexpr std::size_t kMaxLogEntries = 20000;
const char* const kUploadsFile = "uploads.json";
}  // namespace

// Stops at the first bad key, with the message in error. Keys left out keep Fault's defaults, so
// an empty object yields a fault that changes nothing and applies until cleared.
std::optional<Fault> parseFault(const nlohmann::json& j, FaultTarget target, std::string& error) {
  if (!j.is_object()) {
    error = "a fault is a JSON object";
    return std::nullopt;
  }
  Fault f;
  // Named references, not a structured binding: clang before 16 cannot capture a binding in
  // the lambda below, and the thread-safety build uses clang 14.
  for (const auto& item : j.items()) {
    const std::string& key = item.key();
    const nlohmann::json& value = item.value();
    // The target is checked before the value, so {"closeAfter":"x"} on a Reply target reports the
    // target error, not the type error.
    const bool fileKnob = key == "closeAfter" || key == "ignoreRange" || key == "rateLimit";
    if (fileKnob && target != FaultTarget::File) {
      error = key + " applies to files only";
      return std::nullopt;
    }
    if (key == "reply" && target != FaultTarget::Reply) {
      error = "reply applies to interface actions and the report server only";
      return std::nullopt;
    }
    // Builds the range message from the current key, e.g. status 700 gives "status must be an
    // integer from 100 to 599".
    auto needInt = [&](std::int64_t lo, std::int64_t hi) -> std::optional<std::int64_t> {
      if (!value.is_number_integer() || value.get<std::int64_t>() < lo || value.get<std::int64_t>() > hi) {
        error = key + " must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
        return std::nullopt;
      }
      return value.get<std::int64_t>();
    };
    std::optional<std::int64_t> n;
    if (key == "delayMs") {
      if (!(n = needInt(0, 600000))) return std::nullopt;
      f.delayMs = static_cast<int>(*n);
    } else if (key == "status") {
      if (!(n = needInt(100, 599))) return std::nullopt;
      f.status = static_cast<int>(*n);
    } else if (key == "closeAfter") {
      if (!(n = needInt(0, INT64_MAX))) return std::nullopt;
      f.closeAfter = *n;
    } else if (key == "rateLimit") {
      if (!(n = needInt(1, INT64_MAX))) return std::nullopt;
      f.rateLimit = *n;
    } else if (key == "count") {
      // The default of -1, meaning "until cleared", cannot be given explicitly; it comes only from
      // leaving count out.
      if (!(n = needInt(1, 1000000))) return std::nullopt;
      f.count = static_cast<int>(*n);
    } else if (key == "ignoreRange") {
      if (!value.is_boolean()) {
        error = "ignoreRange must be true or false";
        return std::nullopt;
      }
      f.ignoreRange = value.get<bool>();
    } else if (key == "reply") {
      if (!value.is_string()) {
        error = "reply must be a string";
        return std::nullopt;
      }
      f.reply = value.get<std::string>();
    } else {
      error = "unknown fault knob: " + key;
      return std::nullopt;
    }
  }
  return f;
}

nlohmann::json UploadedPack::toJson() const {
  return {{"code", code},     {"openId", openId},       {"gameId", gameId},     {"modIds", modIds},
          {"mapIds", mapIds}, {"gyIds", gyIds},         {"masterId", masterId}, {"viewName", viewName},
          {"size", size},     {"createrId", createrId}, {"time", time}};
}

UploadedPack UploadedPack::fromJson(const nlohmann::json& j) {
  UploadedPack p;
  // A missing or non-string field becomes an empty string, so a hand-edited entry with a numeric
  // size loads with size "".
  auto s = [&](const char* k) { return j.contains(k) && j[k].is_string() ? j[k].get<std::string>() : std::string(); };
  p.code = s("code");
  p.openId = s("openId");
  p.gameId = s("gameId");
  p.modIds = s("modIds");
  p.mapIds = s("mapIds");
  p.gyIds = s("gyIds");
  p.masterId = s("masterId");
  p.viewName = s("viewName");
  p.size = s("size");
  p.createrId = s("createrId");
  p.time = s("time");
  return p;
}

ServerState::ServerState(std::filesystem::path root) : root_(std::move(root)) { loadUploads(); }

void ServerState::addLog(nlohmann::json entry) {
  std::lock_guard lock(mutex_);
  // seq is taken under the same lock as the push, so numbers follow the order of the log.
  entry["seq"] = ++logSeq_;
  log_.push_back(std::move(entry));
  if (log_.size() > kMaxLogEntries)
    log_.erase(log_.begin(), log_.begin() + static_cast<long>(log_.size() - kMaxLogEntries));
}

nlohmann::json ServerState::log() const {
  std::lock_guard lock(mutex_);
  return nlohmann::json(log_);
}

void ServerState::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void ServerState::setFault(const std::string& key, const Fault& fault) {
  std::lock_guard lock(mutex_);
  // One entry per key: an existing key is overwritten in place and keeps its position, and a new
  // key is appended.
  for (auto& [k, f] : faults_)
    if (k == key) {
      f = fault;
      return;
    }
  faults_.emplace_back(key, fault);
}

void ServerState::removeFault(const std::string& key) {
  std::lock_guard lock(mutex_);
  std::erase_if(faults_, [&](const auto& kf) { return kf.first == key; });
}

void ServerState::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> ServerState::takeFault(const std::string& key, bool bodyless) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->first != key) continue;
    // A fault with neither a delay nor a status only shapes bodies (closeAfter, ignoreRange,
    // rateLimit, reply), so it is skipped here without using up a count.
    if (bodyless && it->second.delayMs == 0 && it->second.status == 0) return std::nullopt;
    Fault f = it->second;
    // A count of -1 is never decremented. With count 2, the first call returns a copy and leaves
    // 1; the second returns a copy and erases the entry.
    if (it->second.count > 0 && --it->second.count == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void ServerState::setSoftUpdateReply(std::string body) {
  std::lock_guard lock(mutex_);
  softUpdateReply_ = std::move(body);
}

std::string ServerState::softUpdateReply() const {
  std::lock_guard lock(mutex_);
  return softUpdateReply_;
}

void ServerState::loadUploads() {
  std::string text;
  const std::filesystem::path file = root_ / kUploadsFile;
  // If the file cannot be read, the server starts with no uploads.
  if (!bw::readFile(file, text)) return;
  // Exceptions are off, so malformed text parses to a discarded value, which is not an array and
  // takes the branch below.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_array()) {
    // Kept aside rather than overwritten by the next upload: the packs in it may still be
    // wanted by whoever edited the file by hand.
    std::error_code ec;
    // A failed rename is ignored through ec; the message is printed either way.
    std::filesystem::rename(file, root_ / "uploads.json.unreadable", ec);
    std::fprintf(stderr, "devserver: %s is unreadable; kept as uploads.json.unreadable, starting without uploads\n",
                 file.c_str());
    return;
  }
  for (const auto& item : j)
    if (item.is_object()) uploads_.push_back(UploadedPack::fromJson(item));
}

std::string ServerState::addUpload(UploadedPack pack) {
  // Codes look like the ones people type: 8 characters, no 0/O or 1/I to confuse. Every
  // generated code starts with "U" so it never meets a seeded one.
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device rd;
  std::lock_guard lock(mutex_);
  for (;;) {
    std::string code = "U";
    // "U" plus 7 characters from the 32-letter alphabet. The loop draws again until no stored pack
    // has the code.
    for (int i = 0; i < 7; ++i) code.push_back(kAlphabet[rd() % (sizeof(kAlphabet) - 1)]);
    bool taken = false;
    for (const auto& u : uploads_) taken = taken || u.code == code;
    if (!taken) {
      pack.code = code;
      break;
    }
  }
  pack.time = bw::formatLocalTime("yyyy-MM-dd hh:mm:ss");
  uploads_.push_back(pack);
  nlohmann::json all = nlohmann::json::array();
  for (const auto& u : uploads_) all.push_back(u.toJson());
  // The whole list is rewritten on every upload. On failure the new pack is popped, so memory
  // matches the disk, and the lock is released as the exception unwinds.
  if (!bw::writeFileAtomically(root_ / kUploadsFile, all.dump(2) + "\n")) {
    uploads_.pop_back();
    throw std::runtime_error("cannot write uploads.json");
  }
  return pack.code;
}

std::optional<UploadedPack> ServerState::findUpload(const std::string& code) const {
  std::lock_guard lock(mutex_);
  for (const auto& u : uploads_)
    if (u.code == code) return u;
  return std::nullopt;
}

std::vector<UploadedPack> ServerState::uploadsOf(const std::string& openId) const {
  std::lock_guard lock(mutex_);
  std::vector<UploadedPack> out;
  for (const auto& u : uploads_)
    if (u.openId == openId) out.push_back(u);
  return out;
}

std::vector<UploadedPack> ServerState::allUploads() const {
  std::lock_guard lock(mutex_);
  // uploads_ holds file order followed by new uploads, so the reversed copy puts the last-added
  // pack first.
  return {uploads_.rbegin(), uploads_.rend()};
}

}  // namespace devserver
