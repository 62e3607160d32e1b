#pragma once
// Usage reports and the maker's two service libraries.
//
// The run report goes through the report library (VaDuvedu.so); the download and pack
// reports go to the interface server. Reports never influence the program: each runs on
// its own thread, one at a time (one report lock per process), its answer only reaches the
// debug trace and its failures are swallowed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/common/app_context.h"
#include "core/server/interface_client.h"

namespace bw {

// Loads KoFunction.so and VaDuvedu.so from ctx.exeDir and resolves their entry points in
// order, stopping at the first failure with the message to show the user (the file
// messages end with the system error code, ENOENT for a missing file). The libraries stay
// loaded until releaseShared(ctx).
bool loadServiceLibraries(AppContext& ctx, std::string& message);

// True when both libraries are loaded with every entry point.
bool serviceLibrariesLoaded(const AppContext& ctx);

// KOR_Init("KO_USERIFSV", report server host, port) with the host and port of
// ctx.servers.reportUrl (18895 when the URL names no port). False when the report library
// is not loaded.
bool initReportLibrary(AppContext& ctx);

// Report kinds of the report thread.
enum ReportKind : int { kReportRun = 1, kReportDownloadStarted = 2, kReportPackCreated = 4 };

// Each queues one report for the sender thread and returns true, or returns false without doing anything
// when the text is empty. The run report also needs the report library loaded.
bool reportStartup(AppContext& ctx, const std::string& appVersion);
bool reportDownloadStarted(AppContext& ctx, const std::string& resID);
bool reportPackCreated(AppContext& ctx, const std::string& packId);

// What one report did, for observers (diagnostics and tests).
struct ReportOutcome {
  int kind = 0;
  std::string data;
  std::string traceLine;                        // the line written to the debug trace
  bool sent = false;                            // the report reached its server (run report: the library said so)
  std::chrono::steady_clock::time_point began;  // report lock taken
  std::chrono::steady_clock::time_point ended;  // report done, lock about to be left
};

// Called on the report thread after every report, still inside the report lock.
void setReportObserver(AppContext& ctx, std::function<void(const ReportOutcome&)> observer);

// Waits until no report is running or waiting. False on time-out.
bool waitForReports(AppContext& ctx, std::chrono::milliseconds timeout);

// The values a report thread works with, taken from the context when the report is asked
// for: the thread never reads the context, which may be gone by the time it runs.
struct ReportSnapshot {
  std::string endpoint;  // the interface endpoint
  HttpTimeouts timeouts;
  std::string user;  // tempUserName
  std::int32_t isNewUser = 0;
  std::int32_t areaId = 0;
  // Selection counters for the pack report.
  std::int64_t downloadBytes = 0;
  std::int64_t localMB = 0;
  std::int32_t modCount = 0;
  std::int32_t mapCount = 0;
  std::int32_t shaderCount = 0;
};

struct ReportCenter;

// One report. Created by the report* functions, it waits in its center's queue for the
// center's one detached sender thread, which takes the report lock, sends, and frees it;
// nobody waits for it.
class TReportDataThd {
 public:
  static void start(std::shared_ptr<ReportCenter> center, int kind, std::string data, ReportSnapshot snapshot);

 private:
  TReportDataThd(std::shared_ptr<ReportCenter> center, int kind, std::string data, ReportSnapshot snapshot);
  // The sender thread: the queued reports in the order they were asked for, until none is left.
  static void sendQueued(const std::shared_ptr<ReportCenter>& center);
  void Execute();
  ReportOutcome send();

  std::shared_ptr<ReportCenter> center_;
  int kind_;
  std::string data_;
  ReportSnapshot snap_;
};

}  // namespace bw
