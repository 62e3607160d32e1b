#pragma once
// The download engine's C interface, as exported by xldl.so and resolved by name by the
// program (core/download/engine_binding.h). All names have C linkage; task handles and
// boolean results are 32 bits wide (a boolean is true when nonzero); pointers are native.
//
// Texts passed by pointer are UTF-16 (host byte order, zero-terminated). The two records
// are the fixed-layout EngineTaskParams and EngineTaskInfo of core/common/engine_records.h.
//
// Failure codes written at offset 4 of EngineTaskInfo when the status is TSC_ERROR:
//   400..599      the HTTP status of the final response (404, 500, ...)
//   1000 + n      libcurl's CURLcode n (1006 host not found, 1007 connection refused,
//                 1018 connection closed before the announced length, 1028 time-out, or a
//                 transfer stalled or trickling below the low-speed limit, 1047 too many
//                 redirects, ...)
//   XLDL_FAIL_*   the engine's own codes below
#include <cstdint>

#include "core/common/engine_records.h"

typedef std::int32_t XL_BOOL;
typedef std::int32_t XL_TASK;  // 0 = no task; handles are never reused within one Init

enum : std::int32_t {
  XLDL_FAIL_LENGTH = 2001,     // the body ended before (or beyond) the announced length
  XLDL_FAIL_WRITE = 2002,      // the partial file could not be written (disk full, ...)
  XLDL_FAIL_OPEN = 2003,       // the target folder or partial file could not be made
  XLDL_FAIL_RENAME = 2004,     // the complete file could not be moved to its name
  XLDL_FAIL_BAD_RANGE = 2005,  // the server kept answering a range with a wrong Content-Range
  XLDL_FAIL_NOT_HTTP = 2006,   // the final answer was not an HTTP success (e.g. 1xx/3xx)
  XLDL_FAIL_DISK_FULL = 2007,  // the target's volume is full (or the user's quota used up)
};

extern "C" {
// Starts the engine thread. Calls before XL_Init (or after XL_UnInit) answer false or 0.
XL_BOOL XL_Init(void);
// Stops every transfer (their partial files stay for a later resume) and the engine thread;
// waits for calls still running on other threads. Afterwards the library may be unloaded.
void XL_UnInit(void);

// A new task fetching the record's URL into target directory + file name. 0 when the URL is
// not http(s), the file name is not a single plain name, or the directory is not absolute.
XL_TASK XL_CreateTask(const bw::EngineTaskParams* params);
// Stops the task if it runs and forgets it; its partial file stays (see XL_DelTempFile).
XL_BOOL XL_DeleteTask(XL_TASK task);
// Sets a created, failed or stopped task going, resuming its partial file when the server
// still has the same file. True for a running or complete task (nothing to do). Another task
// for the same target that still runs or waits is stopped (TSC_PAUSE): the last started wins.
XL_BOOL XL_StartTask(XL_TASK task);
// Stops a running or waiting task (status TSC_PAUSE afterwards); the partial file is closed
// when this returns. False for unknown or complete tasks.
XL_BOOL XL_StopTask(XL_TASK task);
XL_BOOL XL_ForceStopTask(XL_TASK task);
XL_BOOL XL_QueryTaskInfo(XL_TASK task, void* info);
// Writes the status byte, failure code, bytes received and fraction of the task into the
// record. Safe from any thread. False (record untouched) for an unknown task.
XL_BOOL XL_QueryTaskInfoEx(XL_TASK task, bw::EngineTaskInfo* info);
// Removes the partial file and its validator of the record's target. False when a live task
// still writes that target or nothing could be removed because the record is invalid.
XL_BOOL XL_DelTempFile(const bw::EngineTaskParams* params);

// Receive speed limit in KiB/s for all transfers together (0 = none); applies to transfers
// started afterwards, shared evenly among the parallel slots.
void XL_SetSpeedLimit(std::int32_t kibPerSecond);
XL_BOOL XL_SetUploadSpeedLimit(std::int32_t tcpKiB, std::int32_t otherKiB);
// Proxy URL for later transfers ("http://host:port", "socks5://host:port"); null or empty
// for none.
XL_BOOL XL_SetProxy(const char16_t* proxyUrl);
void XL_SetUserAgent(const char16_t* userAgent);
XL_BOOL XL_ParseThunderPrivateUrl(const char16_t* url, char16_t* out, std::int32_t outLength);
// Asks the server for the size of the file at `url` (blocking; follows redirects). False
// when the server does not announce a length.
XL_BOOL XL_GetFileSizeWithUrl(const char16_t* url, std::int64_t* size);
XL_BOOL XL_SetFileIdAndSize(XL_TASK task, const char* fileId, std::uint64_t size);
XL_BOOL XL_SetAdditionInfo(XL_TASK task, const void* info, std::int32_t length);
XL_TASK XL_CreateTaskByURL(const char16_t* url, const char16_t* dir, const char16_t* name, XL_BOOL fromStart);
XL_TASK XL_CreateTaskByThunder(const char16_t* url, const char16_t* name, const char16_t* referer,
                               const char16_t* comment, const char16_t* cookie);
}

// Pointer types of the entry points, for the binding that resolves them by name.
using XL_InitFn = XL_BOOL (*)(void);
using XL_UnInitFn = void (*)(void);
using XL_CreateTaskFn = XL_TASK (*)(const bw::EngineTaskParams*);
using XL_TaskFn = XL_BOOL (*)(XL_TASK);
using XL_QueryTaskInfoFn = XL_BOOL (*)(XL_TASK, void*);
using XL_QueryTaskInfoExFn = XL_BOOL (*)(XL_TASK, bw::EngineTaskInfo*);
using XL_DelTempFileFn = XL_BOOL (*)(const bw::EngineTaskParams*);
using XL_SetSpeedLimitFn = void (*)(std::int32_t);
using XL_SetUploadSpeedLimitFn = XL_BOOL (*)(std::int32_t, std::int32_t);
using XL_SetProxyFn = XL_BOOL (*)(const char16_t*);
using XL_SetUserAgentFn = void (*)(const char16_t*);
using XL_ParseThunderPrivateUrlFn = XL_BOOL (*)(const char16_t*, char16_t*, std::int32_t);
using XL_GetFileSizeWithUrlFn = XL_BOOL (*)(const char16_t*, std::int64_t*);
using XL_SetFileIdAndSizeFn = XL_BOOL (*)(XL_TASK, const char*, std::uint64_t);
using XL_SetAdditionInfoFn = XL_BOOL (*)(XL_TASK, const void*, std::int32_t);
using XL_CreateTaskByURLFn = XL_TASK (*)(const char16_t*, const char16_t*, const char16_t*, XL_BOOL);
using XL_CreateTaskByThunderFn = XL_TASK (*)(const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                             const char16_t*);
