#include "core/server/reports.h"

#include <dlfcn.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/common/deploy_settings.h"
#include "core/common/util.h"
#include "services/report_api.h"

namespace bw {

// The two loaded libraries. Report threads hold a reference while they call in, so an
// unload at exit waits for the last caller instead of pulling the code from under it.
struct ServiceLibraries {
  void* koFunction = nullptr;
  void* vaDuvedu = nullptr;
  KOR_Init_fn init = nullptr;
  KOR_Free_fn free = nullptr;
  KOR_RunSoft_fn runSoft = nullptr;
  KOR_FuncReport_fn funcReport = nullptr;

  ServiceLibraries() = default;
  ServiceLibraries(const ServiceLibraries&) = delete;
  ServiceLibraries& operator=(const ServiceLibraries&) = delete;
  ~ServiceLibraries() {
    if (vaDuvedu) dlclose(vaDuvedu);
    if (koFunction) dlclose(koFunction);
  }
};

// The bookkeeping around the report threads. Lives as long as the context or the last
// report thread, whichever is later.
struct ReportCenter {
  std::mutex mutex;  // guards everything below
  std::condition_variable idle;
  int pending = 0;  // asked for and not yet finished
  std::shared_ptr<ServiceLibraries> libs;
  std::function<void(const ReportOutcome&)> observer;
  // Reports wait here for the one sender thread, which runs while there are any: a pack of
  // 500 downloads asks for 500 reports at once, and the reports go one at a time anyway.
  std::deque<std::unique_ptr<TReportDataThd>> queue;
  bool senderRunning = false;
};

namespace {

// One report at a time in the whole process, whichever context asked for it. Never
// destroyed: a detached report thread may still hold it while the process exits.
std::mutex& processReportLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::shared_ptr<ReportCenter> centerOf(AppContext& ctx) {
  MutexLock lock(ctx.listsMutex);
  if (!ctx.reports) ctx.reports = std::make_shared<ReportCenter>();
  return ctx.reports;
}

std::shared_ptr<ServiceLibraries> librariesOf(AppContext& ctx) {
  auto center = centerOf(ctx);
  std::lock_guard lock(center->mutex);
  return center->libs;
}

void* openLibrary(const std::filesystem::path& name, int& errorCode) {
  std::error_code ec;
  // A bare file name would make dlopen search the system's library folders; these two
  // libraries come from the program folder and nowhere else.
  std::filesystem::path file = std::filesystem::absolute(name, ec);
  if (ec || !std::filesystem::exists(file, ec)) {
    errorCode = ENOENT;
    trace("cannot load " + file.string() + ": no such file");
    return nullptr;
  }
  errno = 0;
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    errorCode = errno != 0 ? errno : ELIBBAD;
    const char* why = dlerror();
    trace("cannot load " + file.string() + ": " + (why ? why : "unknown error"));
  }
  return h;
}

template <typename Fn>
bool resolve(void* lib, const char* name, Fn& target, std::string& message) {
  dlerror();
  target = reinterpret_cast<Fn>(dlsym(lib, name));
  if (target) return true;
  message = std::string(name) + "函数载入错误,请重新安装我的世界Blockwright!";
  return false;
}

ReportSnapshot snapshotOf(const AppContext& ctx) {
  ReportSnapshot s;
  s.endpoint = interfaceEndpoint(ctx.servers);
  s.timeouts = interfaceTimeouts(ctx.servers);
  s.user = ctx.tempUserName;
  s.isNewUser = ctx.isNewUser;
  s.areaId = ctx.areaId;
  MutexLock lock(ctx.listsMutex);
  s.downloadBytes = ctx.downloadBytes;
  s.localMB = ctx.localMB;
  s.modCount = ctx.modCount;
  s.mapCount = ctx.mapCount;
  s.shaderCount = ctx.shaderCount;
  return s;
}

bool startReport(AppContext& ctx, int kind, const std::string& data) {
  if (data.empty()) return false;
  TReportDataThd::start(centerOf(ctx), kind, data, snapshotOf(ctx));
  return true;
}

}  // namespace

bool loadServiceLibraries(AppContext& ctx, std::string& message) {
  message.clear();
  auto center = centerOf(ctx);
  {
    std::lock_guard lock(center->mutex);
    center->libs.reset();
  }
  auto libs = std::make_shared<ServiceLibraries>();
  int code = 0;

  libs->koFunction = openLibrary(ctx.exeDir / "KoFunction.so", code);
  if (!libs->koFunction) {
    message = "KoFunction.Dll文件载入错误,请重新安装我的世界Blockwright!原因" + std::to_string(code);
    return false;
  }
  // Nothing calls these; the library only has to offer them.
  for (const char* name : {"KO_StartTask", "KO_StopTask", "KO_SuspendTask", "KO_ResumeTask", "KO_GetDelteTaskInfo"}) {
    void* sym = nullptr;
    if (!resolve(libs->koFunction, name, sym, message)) return false;
  }

  libs->vaDuvedu = openLibrary(ctx.exeDir / "VaDuvedu.so", code);
  if (!libs->vaDuvedu) {
    message = "VaDuvedu.Dll文件载入错误,请重新安装我的世界Blockwright!原因" + std::to_string(code);
    return false;
  }
  if (!resolve(libs->vaDuvedu, "KOR_Init", libs->init, message) ||
      !resolve(libs->vaDuvedu, "KOR_Free", libs->free, message) ||
      !resolve(libs->vaDuvedu, "KOR_RunSoft", libs->runSoft, message) ||
      !resolve(libs->vaDuvedu, "KOR_FuncReport", libs->funcReport, message))
    return false;

  {
    std::lock_guard lock(center->mutex);
    center->libs = std::move(libs);
  }
  // At exit: drop our reference; a report still inside the library keeps it loaded until
  // it returns.
  std::weak_ptr<ReportCenter> weak = center;
  ctx.releaseHooks.push_back([weak] {
    if (auto c = weak.lock()) {
      std::lock_guard lock(c->mutex);
      c->libs.reset();
    }
  });
  return true;
}

bool serviceLibrariesLoaded(const AppContext& ctx) {
  std::shared_ptr<ReportCenter> center;
  {
    MutexLock lock(ctx.listsMutex);
    center = ctx.reports;
  }
  if (!center) return false;
  std::lock_guard lock(center->mutex);
  return center->libs != nullptr;
}

bool initReportLibrary(AppContext& ctx) {
  auto libs = librariesOf(ctx);
  if (!libs) return false;
  std::string host;
  int port = 0;
  if (!urlHostPort(ctx.servers.reportUrl, KOR_DEFAULT_PORT, host, port)) {
    trace("report server address unusable: " + ctx.servers.reportUrl);
    return false;
  }
  libs->init(KOR_SERVICE_NAME, host.c_str(), port);
  return true;
}

bool reportStartup(AppContext& ctx, const std::string& appVersion) {
  // No call may go to an entry point that was never resolved.
  if (appVersion.empty() || !librariesOf(ctx)) return false;
  return startReport(ctx, kReportRun, appVersion);
}

bool reportDownloadStarted(AppContext& ctx, const std::string& resID) {
  return startReport(ctx, kReportDownloadStarted, resID);
}

bool reportPackCreated(AppContext& ctx, const std::string& packId) {
  return startReport(ctx, kReportPackCreated, packId);
}

void setReportObserver(AppContext& ctx, std::function<void(const ReportOutcome&)> observer) {
  auto center = centerOf(ctx);
  std::lock_guard lock(center->mutex);
  center->observer = std::move(observer);
}

bool waitForReports(AppContext& ctx, std::chrono::milliseconds timeout) {
  auto center = centerOf(ctx);
  std::unique_lock lock(center->mutex);
  return center->idle.wait_for(lock, timeout, [&] { return center->pending == 0; });
}

TReportDataThd::TReportDataThd(std::shared_ptr<ReportCenter> center, int kind, std::string data,
                               ReportSnapshot snapshot)
    : center_(std::move(center)), kind_(kind), data_(std::move(data)), snap_(std::move(snapshot)) {}

void TReportDataThd::start(std::shared_ptr<ReportCenter> center, int kind, std::string data, ReportSnapshot snapshot) {
  auto report = std::unique_ptr<TReportDataThd>(new TReportDataThd(center, kind, std::move(data), std::move(snapshot)));
  {
    std::lock_guard lock(center->mutex);
    ++center->pending;
    center->queue.push_back(std::move(report));
    if (center->senderRunning) return;
    center->senderRunning = true;
  }
  try {
    std::thread([center] { sendQueued(center); }).detach();
  } catch (const std::system_error& e) {
    // No thread could be made: the waiting reports are dropped, as any failed report is.
    trace(std::string("report thread not started: ") + e.what());
    std::lock_guard lock(center->mutex);
    center->pending -= static_cast<int>(center->queue.size());
    center->queue.clear();
    center->senderRunning = false;
    if (center->pending == 0) center->idle.notify_all();
  }
}

void TReportDataThd::sendQueued(const std::shared_ptr<ReportCenter>& center) {
  for (;;) {
    std::unique_ptr<TReportDataThd> next;
    {
      std::lock_guard lock(center->mutex);
      if (center->queue.empty()) {
        center->senderRunning = false;
        return;
      }
      next = std::move(center->queue.front());
      center->queue.pop_front();
    }
    next->Execute();
  }
}

void TReportDataThd::Execute() {
  auto center = center_;
  {
    std::lock_guard reportLock(processReportLock());
    ReportOutcome outcome = send();
    std::function<void(const ReportOutcome&)> observer;
    {
      std::lock_guard lock(center->mutex);
      observer = center->observer;
    }
    if (observer) observer(outcome);
  }
  std::lock_guard lock(center->mutex);
  if (--center->pending == 0) center->idle.notify_all();
}

ReportOutcome TReportDataThd::send() {
  ReportOutcome out;
  out.kind = kind_;
  out.data = data_;
  out.began = std::chrono::steady_clock::now();
  auto postAndTrace = [&](const FormFields& fields) {
    PostResult r = postForm(snap_.endpoint, fields, snap_.timeouts);
    if (r.ok) {
      out.sent = true;
      out.traceLine = "上报返回:" + r.body;
      trace(out.traceLine);
    } else {
      out.traceLine = "上报信息出错,异常!";
      trace(out.traceLine + " (" + r.error + ")");
    }
  };
  switch (kind_) {
    case kReportRun: {
      std::shared_ptr<ServiceLibraries> libs;
      {
        std::lock_guard lock(center_->mutex);
        libs = center_->libs;
      }
      if (libs) {
        out.sent = libs->runSoft(KOR_PRODUCT_BLOCKWRIGHT, snap_.user.c_str(), snap_.isNewUser, snap_.areaId, 0,
                                 data_.c_str()) != 0;
      }
      if (!out.sent) {
        out.traceLine = snap_.user + ", isNewUser:" + std::to_string(snap_.isNewUser) +
                        ", AreaID:" + std::to_string(snap_.areaId) + "软件运行上报失败!";
        trace(out.traceLine);
      }
      break;
    }
    case kReportDownloadStarted:
      if (!data_.empty()) postAndTrace({{"act", "down"}, {"resId", data_}});
      break;
    case kReportPackCreated:
      if (!data_.empty()) {
        constexpr std::int64_t kMiB = 1048576;
        std::int64_t saveSize = snap_.downloadBytes / kMiB;
        std::int64_t allSize = saveSize + snap_.localMB;
        postAndTrace({{"act", "masterInfo"},
                      {"masterId", data_},
                      {"allSize", std::to_string(allSize)},
                      {"saveSize", std::to_string(saveSize)},
                      {"modCount", std::to_string(snap_.modCount)},
                      {"mapCount", std::to_string(snap_.mapCount)},
                      {"gyCount", std::to_string(snap_.shaderCount)}});
      }
      break;
    default: break;
  }
  out.ended = std::chrono::steady_clock::now();
  return out;
}

}  // namespace bw
