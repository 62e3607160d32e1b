#include "engine/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/task_state.h"

namespace xldl {

namespace fs = std::filesystem;

namespace {

// Parallel transfers: enough to fill a link with many small files, few enough per host not
// to look like abuse to the file servers.
constexpr long kMaxPerHost = 8;
constexpr long kMaxTotal = 16;
constexpr long kMaxRedirects = 5;
constexpr long kConnectTimeoutSeconds = 30;
// How often a transfer may be thrown away and begun from zero because the server's answer to
// a range request did not fit (changed file, wrong Content-Range, 416).
constexpr int kMaxZeroRestarts = 2;
// Finished files are flushed in batches by these threads while the transfers go on; two, so
// that the long flush of one big file does not hold up the small ones behind it.
constexpr int kFinisherThreads = 2;
constexpr std::size_t kMaxBatch = 256;
// From this many files of one volume in a batch, one syncfs is cheaper than their fsyncs.
constexpr std::size_t kSyncfsAt = 4;
constexpr std::int64_t kValidatorAfterBytes = 4 << 20;
constexpr std::int64_t kWritebackStep = 16 << 20;
// A transfer slower than this over the whole stall period counts as stalled: a server that
// trickles a few bytes a second would otherwise hold its slot for ever.
constexpr long kLowSpeedBytesPerSecond = 1024;

bool diskFull(int error) { return error == ENOSPC || error == EDQUOT; }

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

bool startsWithNoCase(const std::string& s, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// "bytes a-b/total" -> a, b, total; false for anything else (including "*" totals).
bool parseContentRange(const std::string& text, std::int64_t& first, std::int64_t& last, std::int64_t& total) {
  if (!startsWithNoCase(text, "bytes ")) return false;
  const char* p = text.c_str() + 6;
  char* end = nullptr;
  errno = 0;
  first = std::strtoll(p, &end, 10);
  if (end == p || *end != '-') return false;
  p = end + 1;
  last = std::strtoll(p, &end, 10);
  if (end == p || *end != '/') return false;
  p = end + 1;
  total = std::strtoll(p, &end, 10);
  if (end == p || *end != '\0' || errno != 0) return false;
  return first >= 0 && last >= first && total > last;
}

// The program's debug trace, in its format: silent unless BLOCKWRIGHT_TRACE=1. The engine
// shares no code with the program beyond the record layouts, so it writes its own lines (one
// stdio call each, which keeps lines of parallel threads whole).
bool tracing() {
  static const bool enabled =
      std::getenv("BLOCKWRIGHT_TRACE") && std::string_view(std::getenv("BLOCKWRIGHT_TRACE")) == "1";
  return enabled;
}

void trace(const std::string& text) { std::fprintf(stderr, "[trace] %s\n", text.c_str()); }

void fsyncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

// One HTTP request of a task, from begin() to finish() or cancel(); engine thread only.
struct Transfer {
  std::shared_ptr<Task> task;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  int fd = -1;
  int zeroRestarts = 0;
  std::int64_t offset = 0;     // bytes already in the partial file when the request was made
  std::int64_t expected = -1;  // full length once the answer is accepted, -1 unknown
  // What the validator said about the file whose bytes are being resumed.
  std::int64_t resumedLength = -1;
  std::string resumedEtag;
  bool decided = false;
  bool accepted = false;
  bool badRange = false;  // the answer does not continue our bytes: begin from zero
  long httpFail = 0;      // the answer was not a success
  int writeErrno = 0;
  bool validatorFailed = false;
  // The validator of a fresh file is written once a few MiB have arrived or when the
  // transfer ends unfinished: small files that finish at once never need one.
  std::optional<Validator> pendingValidator;
  std::int64_t bytesThisRequest = 0;
  std::int64_t flushedUpTo = -1;  // file offset up to which writeback has been started

  bool writePendingValidator() {
    if (!pendingValidator) return true;
    bool ok = writeValidator(task->target.metaPath(), *pendingValidator);
    if (!ok && diskFull(writeErrno) && fd >= 0) {
      // The disk filled up under the bytes themselves: give back their last block so the
      // small validator fits, or all of them would have to be fetched again.
      struct stat st {};
      if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const off_t keep = std::max<off_t>(0, st.st_size - 65536);
        if (::ftruncate(fd, keep) == 0) {
          task->received.store(keep);
          ok = writeValidator(task->target.metaPath(), *pendingValidator);
        }
      }
    }
    pendingValidator.reset();
    return ok;
  }
  // Headers of the response being received (reset at every status line, so only the final
  // response after redirects counts).
  std::string etag, lastModified, contentRange;
  char errorText[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
    if (fd >= 0) ::close(fd);
  }

  // The final response has begun: accept it (and place the file pointer) or refuse it.
  bool decide() {
    decided = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code == 206) {
      std::int64_t first = 0, last = 0, total = 0;
      if (offset == 0 || !parseContentRange(contentRange, first, last, total) || first != offset || last != total - 1) {
        badRange = true;
        return false;
      }
      // A server that ignores If-Range still gives itself away by another length or ETag:
      // its bytes would be spliced onto those of the old file.
      if ((resumedLength >= 0 && total != resumedLength) ||
          (!resumedEtag.empty() && !etag.empty() && etag != resumedEtag)) {
        badRange = true;
        return false;
      }
      expected = total;
      task->total.store(total);
      return accepted = true;
    }
    if (code == 200) {
      // A whole file: either a fresh start, or the server ignored the range or the file
      // changed (If-Range failed). Either way the old bytes do not belong to it.
      if (offset > 0) {
        // The old validator goes first: it must never describe the new bytes.
        ::unlink(task->target.metaPath().c_str());
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
          writeErrno = errno;
          return false;
        }
        offset = 0;
        task->received.store(0);
      }
      curl_off_t length = -1;
      curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      expected = length;
      task->total.store(length);
      pendingValidator = Validator{task->url, etag, lastModified, length};
      return accepted = true;
    }
    if (code == 416 && offset > 0) {
      badRange = true;  // our bytes run past the server's file: it changed
      return false;
    }
    httpFail = code;
    return false;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* x = static_cast<Transfer*>(self);
    const size_t n = size * count;
    std::string line(data, n);
    if (startsWithNoCase(line, "HTTP/")) {
      x->etag.clear();
      x->lastModified.clear();
      x->contentRange.clear();
    } else if (startsWithNoCase(line, "etag:")) {
      x->etag = trim(line.substr(5));
    } else if (startsWithNoCase(line, "last-modified:")) {
      x->lastModified = trim(line.substr(14));
    } else if (startsWithNoCase(line, "content-range:")) {
      x->contentRange = trim(line.substr(14));
    }
    return n;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* x = static_cast<Transfer*>(self);
    const size_t n = size * count;
    if (!x->decided && !x->decide()) return CURL_WRITEFUNC_ERROR;
    if (!x->accepted) return CURL_WRITEFUNC_ERROR;
    size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(x->fd, data + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        x->writeErrno = errno;
        return CURL_WRITEFUNC_ERROR;
      }
      done += static_cast<size_t>(w);
    }
    const std::int64_t end = x->task->received.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed) +
                             static_cast<std::int64_t>(n);
    x->bytesThisRequest += static_cast<std::int64_t>(n);
    // Large files: start writing back what has arrived while the rest downloads, so the
    // flush before the rename has little left to do. This only queues the writes.
    if (x->flushedUpTo < 0) x->flushedUpTo = end - static_cast<std::int64_t>(n);
    if (end - x->flushedUpTo >= kWritebackStep) {
      ::sync_file_range(x->fd, x->flushedUpTo, end - x->flushedUpTo, SYNC_FILE_RANGE_WRITE);
      x->flushedUpTo = end;
    }
    if (x->pendingValidator && x->bytesThisRequest >= kValidatorAfterBytes && !x->writePendingValidator()) {
      if (diskFull(errno)) x->writeErrno = errno;
      x->validatorFailed = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
};

Engine::Engine() {
  if (const char* s = std::getenv("XLDL_STALL_SECONDS")) {
    long v = std::strtol(s, nullptr, 10);
    if (v > 0) stallSeconds_ = v;
  }
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
  multi_ = curl_multi_init();
  if (!multi_) {
    curl_global_cleanup();
    return;
  }
  curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxPerHost);
  curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxTotal);
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxTotal);
  thread_ = std::thread([this] { run(); });
  for (int i = 0; i < kFinisherThreads; ++i) finishers_.emplace_back([this] { finisherLoop(); });
}

Engine::~Engine() {
  if (!multi_) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  {
    // Files already complete are still moved into place before the engine goes.
    std::lock_guard lock(mutex_);
    finishersQuit_ = true;
  }
  finishWake_.notify_all();
  for (auto& t : finishers_) t.join();
  for (CURL* e : spareHandles_) curl_easy_cleanup(e);
  curl_multi_cleanup(multi_);
  curl_global_cleanup();
}

XL_TASK Engine::create(std::string url, TaskTarget target) {
  std::lock_guard lock(mutex_);
  if (nextId_ <= 0) return 0;  // 2^31 tasks in one run: refuse rather than reuse a handle
  auto task = std::make_shared<Task>();
  task->id = nextId_++;
  task->url = std::move(url);
  task->target = std::move(target);
  task->file = task->target.finalPath().string();
  tasks_[task->id] = task;
  byFile_[task->file].push_back(task);
  return task->id;
}

void Engine::post(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Task>& task, bool wait) {
  pending_.push_back(task);
  const std::uint64_t seq = ++postedSeq_;
  curl_multi_wakeup(multi_);
  if (wait) applied_.wait(lock, [&] { return appliedSeq_ >= seq || quit_; });
}

bool Engine::start(XL_TASK id) {
  std::unique_lock lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  auto& task = it->second;
  if (task->status == bw::TSC_COMPLETE || task->finishing) return true;
  if (task->wantRun && task->status == bw::TSC_DOWNLOADING) return true;
  task->wantRun = true;
  moveTo(*task, bw::TSC_DOWNLOADING, 0, "started");
  // The task started last for a file wins: two writers would interleave their bytes, and an
  // older task left waiting for a slot would later take the file back. The older one is
  // stopped first (its bytes stay resumable), so the newer one resumes from them.
  for (auto& other : byFile_[task->file]) {
    if (other == task || !other->wantRun || other->finishing) continue;
    other->wantRun = false;
    moveTo(*other, other->active ? bw::TSC_STOPPENDING : bw::TSC_PAUSE, 0, "another task took its file");
    post(lock, other, false);
  }
  post(lock, task, false);
  return true;
}

bool Engine::stop(XL_TASK id) {
  std::unique_lock lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end() || it->second->status == bw::TSC_COMPLETE || it->second->finishing) return false;
  auto task = it->second;
  task->wantRun = false;
  if (task->active) moveTo(*task, bw::TSC_STOPPENDING, 0, "stop asked");
  post(lock, task, true);
  return true;
}

bool Engine::remove(XL_TASK id) {
  std::unique_lock lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return false;
  auto task = it->second;
  tasks_.erase(it);
  if (auto same = byFile_.find(task->file); same != byFile_.end()) {
    std::erase(same->second, task);
    if (same->second.empty()) byFile_.erase(same);
  }
  task->deleted = true;
  task->wantRun = false;
  post(lock, task, true);
  return true;
}

bool Engine::query(XL_TASK id, bw::EngineTaskInfo& info) {
  std::uint8_t status;
  std::int32_t failCode;
  std::int64_t received, total;
  {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return false;
    const Task& t = *it->second;
    status = t.status;
    failCode = t.failCode;
    received = t.received.load(std::memory_order_relaxed);
    total = t.total.load(std::memory_order_relaxed);
  }
  float fraction = 0.0f;
  if (status == bw::TSC_COMPLETE)
    fraction = 1.0f;
  else if (total > 0)
    fraction = static_cast<float>(std::min<double>(1.0, static_cast<double>(received) / static_cast<double>(total)));
  info.bytes[bw::task_info::kStatus] = status;
  std::memcpy(info.bytes + bw::task_info::kFailureCode, &failCode, 4);
  std::memcpy(info.bytes + bw::task_info::kReceived, &received, 8);
  std::memcpy(info.bytes + bw::task_info::kFraction, &fraction, 4);
  return true;
}

bool Engine::deleteTempFiles(const TaskTarget& target) {
  {
    std::lock_guard lock(mutex_);
    if (auto same = byFile_.find(target.finalPath().string()); same != byFile_.end())
      for (const auto& t : same->second)
        if (t->active || t->wantRun || t->finishing) return false;
  }
  bool ok = true;
  for (const fs::path& p : {target.partPath(), target.metaPath(), fs::path(target.metaPath().string() + ".tmp")})
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) ok = false;
  return ok;
}

void Engine::setSpeedLimit(std::int64_t bytesPerSecond) {
  std::lock_guard lock(mutex_);
  speedLimit_ = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

void Engine::setProxy(std::string proxy) {
  std::lock_guard lock(mutex_);
  proxy_ = std::move(proxy);
}

void Engine::setUserAgent(std::string agent) {
  std::lock_guard lock(mutex_);
  userAgent_ = std::move(agent);
}

Engine::Settings Engine::settings() {
  std::lock_guard lock(mutex_);
  return {speedLimit_, proxy_, userAgent_};
}

void Engine::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (quit_) break;
    }
    applyCommands();
    startWaiting();
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      Transfer* x = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &x);
      CURLcode result = m->data.result;
      if (x) finish(*x, result);
    }
    startWaiting();
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
  // Shutting down: every transfer stops; partial files and validators stay for a resume.
  std::lock_guard lock(mutex_);
  for (auto& [id, t] : tasks_) {
    if (t->transfer) {
      t->transfer->writePendingValidator();
      drop(*t);
    }
    t->active = false;
  }
  for (auto& t : pending_) {
    if (t->transfer) {
      t->transfer->writePendingValidator();
      drop(*t);
    }
  }
  waiting_.clear();
  pending_.clear();
  appliedSeq_ = postedSeq_;
  applied_.notify_all();
}

void Engine::applyCommands() {
  std::vector<std::shared_ptr<Task>> work;
  std::uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    work.swap(pending_);
    seq = postedSeq_;
  }
  for (auto& task : work) {
    bool wantRun, deleted;
    {
      std::lock_guard lock(mutex_);
      wantRun = task->wantRun;
      deleted = task->deleted;
    }
    if (deleted || !wantRun) {
      cancel(*task);
      std::lock_guard lock(mutex_);
      // Complete bytes already being put in place end the run as complete (or failed), not
      // paused: a pause now would be followed by a second, contradicting result.
      const bool ended = task->status == bw::TSC_COMPLETE || task->status == bw::TSC_ERROR;
      if (!deleted && !ended && !task->finishing) moveTo(*task, bw::TSC_PAUSE, 0, "stopped");
    } else if (!task->transfer) {
      bool finishing;
      {
        std::lock_guard lock(mutex_);
        finishing = task->finishing;
      }
      if (!finishing && !task->waiting) {
        task->waiting = true;
        waiting_.push_back(task);
      }
    }
  }
  std::lock_guard lock(mutex_);
  appliedSeq_ = std::max(appliedSeq_, seq);
  applied_.notify_all();
}

void Engine::drop(Task& task) {
  if (!task.transfer) return;
  curl_multi_remove_handle(multi_, task.transfer->easy);
  if (spareHandles_.size() < static_cast<std::size_t>(kMaxTotal)) {
    // Reset forgets every option and the last request; the buffer stays.
    curl_easy_reset(task.transfer->easy);
    spareHandles_.push_back(std::exchange(task.transfer->easy, nullptr));
  }
  task.transfer.reset();
  --inFlight_;
}

void Engine::startWaiting() {
  for (auto it = waiting_.begin(); it != waiting_.end() && inFlight_ < static_cast<std::size_t>(kMaxTotal);) {
    std::shared_ptr<Task> task = *it;
    bool go, blocked;
    {
      std::lock_guard lock(mutex_);
      go = task->wantRun && !task->deleted && !task->finishing;
      // Another task's complete bytes of this file are still being flushed and renamed: opening
      // the partial file now would truncate what is about to get the final name. It waits; the
      // finisher wakes this thread when the file is in place.
      blocked = go && finishingFiles_.count(task->file) > 0;
    }
    if (blocked) {
      ++it;
      continue;
    }
    it = waiting_.erase(it);
    task->waiting = false;
    if (go && !task->transfer) begin(task, 0);
  }
}

void Engine::cancel(Task& task) {
  if (task.transfer) {
    task.transfer->writePendingValidator();
    drop(task);
  }
  std::lock_guard lock(mutex_);
  task.active = false;
}

void Engine::end(Task& task, std::uint8_t status, std::int32_t failCode) {
  std::lock_guard lock(mutex_);
  task.active = false;
  task.wantRun = false;
  moveTo(task, status, failCode, "transfer ended");
}

bool Engine::moveTo(Task& task, std::uint8_t to, std::int32_t failCode, const char* why) {
  const std::uint8_t from = task.status;
  // Asking again for a state the task is in (a second stop of a paused task) is no move; a
  // second end of one run is, and is refused.
  if (from == to && to != bw::TSC_COMPLETE && to != bw::TSC_ERROR) return true;
  if (!legalMove(from, to)) {
    if (tracing())
      trace("xldl: task " + std::to_string(task.id) + " refused " + statusName(from) + " -> " + statusName(to) + " (" +
            why + ")");
    return false;
  }
  task.status = to;
  task.failCode = to == bw::TSC_ERROR ? failCode : 0;
  if (tracing())
    trace("xldl: task " + std::to_string(task.id) + " " + statusName(from) + " -> " + statusName(to) + " (" + why +
          (to == bw::TSC_ERROR ? ", code " + std::to_string(failCode) : std::string()) + ")");
  return true;
}

void Engine::begin(const std::shared_ptr<Task>& task, int zeroRestarts) {
  const TaskTarget& target = task->target;
  const Settings settings = this->settings();
  {
    std::lock_guard lock(mutex_);
    task->active = true;
  }

  std::error_code ec;
  fs::create_directories(target.dir, ec);
  auto x = std::make_unique<Transfer>();
  x->task = task;
  x->zeroRestarts = zeroRestarts;
  x->fd = ::open(target.partPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (x->fd < 0) return end(*task, bw::TSC_ERROR, XLDL_FAIL_OPEN);

  // Resume only bytes that a validator ties to this URL's file.
  std::int64_t have = 0;
  std::string ifRange;
  struct stat st {};
  if (auto v = readValidator(target.metaPath());
      v && v->url == task->url && !v->ifRange().empty() && ::fstat(x->fd, &st) == 0 && S_ISREG(st.st_mode)) {
    have = st.st_size;
    if (v->length >= 0 && have > v->length) have = 0;
    ifRange = v->ifRange();
    x->resumedLength = v->length;
    x->resumedEtag = v->etag;
    task->total.store(v->length);
  }
  if (have == 0) {
    ::unlink(target.metaPath().c_str());
    if (::ftruncate(x->fd, 0) != 0) return end(*task, bw::TSC_ERROR, XLDL_FAIL_WRITE);
    task->total.store(-1);
  }
  if (::lseek(x->fd, have, SEEK_SET) != have) return end(*task, bw::TSC_ERROR, XLDL_FAIL_WRITE);
  x->offset = have;
  task->received.store(have);

  CURL* e = nullptr;
  if (!spareHandles_.empty()) {
    e = spareHandles_.back();
    spareHandles_.pop_back();
  } else {
    e = curl_easy_init();
  }
  x->easy = e;
  if (!e) return end(*task, bw::TSC_ERROR, 1000 + CURLE_OUT_OF_MEMORY);
  curl_easy_setopt(e, CURLOPT_URL, task->url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, x.get());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // A transfer that receives (next to) nothing for this long has stalled; fail it so it can
  // resume.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallSeconds_));
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x->errorText);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, x.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, x.get());
  if (!settings.userAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, settings.userAgent.c_str());
  if (!settings.proxy.empty()) curl_easy_setopt(e, CURLOPT_PROXY, settings.proxy.c_str());
  if (settings.speedLimit > 0)
    curl_easy_setopt(e, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(settings.speedLimit / kMaxTotal + 1));
  if (have > 0) {
    const std::string range = std::to_string(have) + "-";
    curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
    x->headers = curl_slist_append(nullptr, ("If-Range: " + ifRange).c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, x->headers);
  }
  if (curl_multi_add_handle(multi_, e) != CURLM_OK) return end(*task, bw::TSC_ERROR, 1000 + CURLE_FAILED_INIT);
  task->transfer = std::move(x);
  ++inFlight_;
}

void Engine::finish(Transfer& x, CURLcode result) {
  std::shared_ptr<Task> task = x.task;
  if (!x.decided && result == CURLE_OK) x.decide();  // an empty body never reached onBody

  std::int32_t fail = 0;
  if (x.badRange) {
    const int restarts = x.zeroRestarts + 1;
    drop(*task);  // x is gone from here on
    if (restarts > kMaxZeroRestarts) return end(*task, bw::TSC_ERROR, XLDL_FAIL_BAD_RANGE);
    ::unlink(task->target.metaPath().c_str());
    ::unlink(task->target.partPath().c_str());
    return begin(task, restarts);
  }
  if (diskFull(x.writeErrno))
    fail = XLDL_FAIL_DISK_FULL;
  else if (x.writeErrno != 0 || x.validatorFailed)
    fail = XLDL_FAIL_WRITE;
  else if (x.httpFail != 0)
    fail = x.httpFail >= 400 && x.httpFail < 600 ? static_cast<std::int32_t>(x.httpFail) : XLDL_FAIL_NOT_HTTP;
  else if (result != CURLE_OK)
    fail = 1000 + static_cast<std::int32_t>(result);
  else if (!x.accepted || (x.expected >= 0 && task->received.load() != x.expected))
    fail = XLDL_FAIL_LENGTH;

  if (fail == 0) {
    // Writeback starts now; the file is closed so that files waiting for a flush hold no
    // descriptor (hundreds may finish during one slow flush).
    struct stat st {};
    ::fstat(x.fd, &st);
    ::sync_file_range(x.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    drop(*task);
    std::lock_guard lock(mutex_);
    task->finishing = true;
    finishingFiles_.insert(task->file);
    finishJobs_.push_back({task, st.st_dev});
    finishWake_.notify_one();
    return;
  }
  if (!x.validatorFailed) x.writePendingValidator();  // the bytes so far stay resumable
  drop(*task);
  end(*task, bw::TSC_ERROR, fail);
}

void Engine::finisherLoop() {
  for (;;) {
    std::vector<FinishJob> batch;
    {
      std::unique_lock lock(mutex_);
      finishWake_.wait(lock, [&] { return finishersQuit_ || !finishJobs_.empty(); });
      if (finishJobs_.empty()) return;
      // Everything that finished while the last batch was being flushed goes in one batch:
      // the more files share a flush, the less each one pays for it.
      const std::size_t n = std::min(finishJobs_.size(), kMaxBatch);
      batch.assign(std::make_move_iterator(finishJobs_.begin()), std::make_move_iterator(finishJobs_.begin() + n));
      finishJobs_.erase(finishJobs_.begin(), finishJobs_.begin() + n);
    }
    completeBatch(batch);
  }
}

void Engine::completeBatch(std::vector<FinishJob>& batch) {
  // The bytes reach the disk before the name does, and the name before the task says
  // complete: a crash never leaves a short file under the final name, and a file the program
  // has recorded as present does not vanish with the rename.
  std::vector<std::int32_t> fail(batch.size(), 0);
  flushFiles(batch, fail);
  std::vector<fs::path> dirs;
  for (std::size_t k = 0; k < batch.size(); ++k) {
    if (fail[k] != 0) continue;
    const TaskTarget& target = batch[k].task->target;
    if (::rename(target.partPath().c_str(), target.finalPath().c_str()) != 0) {
      fail[k] = XLDL_FAIL_RENAME;
      continue;
    }
    ::unlink(target.metaPath().c_str());
    if (std::find(dirs.begin(), dirs.end(), target.dir) == dirs.end()) dirs.push_back(target.dir);
  }
  for (const auto& dir : dirs) fsyncDir(dir);
  {
    std::lock_guard lock(mutex_);
    for (std::size_t k = 0; k < batch.size(); ++k) {
      Task& task = *batch[k].task;
      if (fail[k] == 0) task.total.store(task.received.load());
      task.finishing = false;
      task.active = false;
      task.wantRun = false;
      moveTo(task, fail[k] == 0 ? bw::TSC_COMPLETE : bw::TSC_ERROR, fail[k], "file put in place");
      finishingFiles_.erase(finishingFiles_.find(task.file));
    }
  }
  curl_multi_wakeup(multi_);  // a task waiting for one of these files may begin now
}

void Engine::flushFiles(const std::vector<FinishJob>& batch, std::vector<std::int32_t>& fail) {
  auto failure = [](int error) { return diskFull(error) ? XLDL_FAIL_DISK_FULL : XLDL_FAIL_WRITE; };
  // Files on one volume: many of them are flushed by one syncfs, which writes them out
  // together and waits once, where a flush per file waits for the disk once per file.
  std::unordered_map<dev_t, std::vector<std::size_t>> byVolume;
  for (std::size_t k = 0; k < batch.size(); ++k) byVolume[batch[k].dev].push_back(k);
  for (auto& [dev, members] : byVolume) {
    if (members.size() >= kSyncfsAt) {
      const int dir = ::open(batch[members.front()].task->target.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st {};
      const bool synced = dir >= 0 && ::fstat(dir, &st) == 0 && st.st_dev == dev && ::syncfs(dir) == 0;
      if (dir >= 0) ::close(dir);
      if (synced) continue;
    }
    // Few files, or the volume reported lost writes: each file's own flush says which. A
    // write error the kernel has not yet reported to anyone reaches a descriptor opened now.
    for (std::size_t k : members) {
      const int fd = ::open(batch[k].task->target.partPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 || ::fsync(fd) != 0) fail[k] = failure(errno);
      if (fd >= 0) ::close(fd);
    }
  }
}

}  // namespace xldl
