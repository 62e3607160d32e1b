#pragma once
// What the stand-in servers remember while they run: the request log, the faults a test
// asked for, the update reply, and the uploaded packs (these persist under the root).
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

// A fault a test injects for one file name, one interface action ("act=upload") or the
// report server ("report").
struct Fault {
  int delayMs = 0;                   // wait before answering
  int status = 0;                    // answer with this HTTP status instead
  std::int64_t closeAfter = -1;      // send this many body bytes, then drop the connection
  bool ignoreRange = false;          // answer a Range request with the whole file (200)
  std::int64_t rateLimit = 0;        // bytes per second
  std::optional<std::string> reply;  // interface actions: answer this body instead
  int count = -1;                    // apply to this many more requests, then forget (-1: until cleared)
};

// What a fault is set on: a file (of /files/ or the Java server), or something that answers
// with a text (an interface action, the report server).
enum class FaultTarget { File, Reply };

// Parses the control endpoint's fault object. Unknown keys, wrong types and knobs that do
// nothing for the target are errors, so a misspelt or misplaced knob in a test fails loudly
// instead of doing nothing.
std::optional<Fault> parseFault(const nlohmann::json& j, FaultTarget target, std::string& error);

struct UploadedPack {
  std::string code;  // the extraction code handed out
  std::string openId, gameId, modIds, mapIds, gyIds, masterId, viewName, size, createrId;
  std::string time;  // "yyyy-MM-dd hh:mm:ss"
  nlohmann::json toJson() const;
  static UploadedPack fromJson(const nlohmann::json& j);
};

class ServerState {
 public:
  explicit ServerState(std::filesystem::path root);

  // Request log, oldest first; bounded so a long demo cannot grow it without end.
  void addLog(nlohmann::json entry);
  nlohmann::json log() const;
  void clearLog();

  void setFault(const std::string& key, const Fault& fault);
  void removeFault(const std::string& key);
  void clearFaults();
  // The fault for `key`, counting one use of it. For an answer without a body (`bodyless`),
  // a fault that only shapes bodies is left alone: neither returned nor counted.
  std::optional<Fault> takeFault(const std::string& key, bool bodyless = false);

  void setSoftUpdateReply(std::string body);
  std::string softUpdateReply() const;

  // Stores the pack under a new code and writes uploads.json at once. Throws on a write error.
  std::string addUpload(UploadedPack pack);
  std::optional<UploadedPack> findUpload(const std::string& code) const;
  std::vector<UploadedPack> uploadsOf(const std::string& openId) const;
  // Every stored pack, the newest first.
  std::vector<UploadedPack> allUploads() const;

  const std::filesystem::path& root() const { return root_; }

 private:
  void loadUploads();
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> log_;
  std::uint64_t logSeq_ = 0;
  std::vector<std::pair<std::string, Fault>> faults_;
  std::string softUpdateReply_ = "[]";
  std::vector<UploadedPack> uploads_;
};

}  // namespace devserver
