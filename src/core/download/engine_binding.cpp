/*
 * Resolves the download engine's entry points from a shared library into a table and builds the
 * fixed-layout byte records the engine reads. LoadEngine fills the table by name in the order of
 * kEngineEntryNames, and UnloadEngine empties it before freeing the library. InitTaskParams must
 * come before the text setters, which write UTF-16LE into fixed byte ranges of the parameter
 * record. The accessors read fields at fixed offsets of a task information record. The failure
 * helpers map an engine failure code to user-facing text and decide whether a retry can help.
 */
#include "core/download/engine_binding.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "core/common/util.h"

namespace bw {

EngineBinding::~EngineBinding() { UnloadEngine(); }

bool EngineBinding::LoadEngine(const std::string& path, bool reload) {
  // A loaded engine is kept as it is unless `reload` asks for a fresh load, which first runs
  // UnloadEngine.
  if (loaded_) {
    if (!reload) return true;
    UnloadEngine();
  }
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    trace(std::string("LoadEngine: ") + ::dlerror());
    return false;
  }
  void** slots = reinterpret_cast<void**>(&api_);
  // The table is treated as a plain array of pointer slots, so it must hold exactly one pointer
  // per name for the loop below to fill every field and nothing past it.
  static_assert(sizeof(EngineEntryPoints) == kEngineEntryNames.size() * sizeof(void*));
  // A name the library does not export comes back null from dlsym, and the load still counts as a
  // success.
  for (std::size_t i = 0; i < kEngineEntryNames.size(); ++i) slots[i] = ::dlsym(module, kEngineEntryNames[i]);
  module_ = module;
  loaded_ = true;
  return true;
}

void EngineBinding::UnloadEngine() {
  if (!loaded_) return;
  // The table is emptied before dlclose so that no pointer into the freed library stays callable.
  api_ = EngineEntryPoints{};
  if (module_) ::dlclose(module_);
  module_ = nullptr;
  loaded_ = false;
}

namespace {

// Writes the word little-endian whatever the host order: 5 becomes 05 00 00 00, and -1 becomes FF
// FF FF FF.
void putWord(std::uint8_t* at, std::int32_t value) {
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

// UTF-8 to UTF-16 code units; false for malformed input.
bool toUtf16(std::string_view s, std::vector<char16_t>& out) {
  // Each step decodes one sequence of `n` bytes. For example, E2 82 AC is a 3-byte lead giving
  // 0x2, then 0x82, then 0x20AC.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is rejected rather than read past the end.
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, values above U+10FFFF and surrogate code points are all refused.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp == 0) return false;  // would end the text early
    // U+1F600 becomes 0xF600 after the subtraction, which gives the pair D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return true;
}

template <typename T>
T readAt(const EngineTaskInfo& info, std::size_t offset) {
  T v;
  // memcpy is used so that the offset need not be aligned for T.
  std::memcpy(&v, info.bytes + offset, sizeof v);
  return v;
}

}  // namespace

void InitTaskParams(EngineTaskParams& params) {
  std::memset(params.bytes, 0, sizeof params.bytes);
  putWord(params.bytes + task_params::kFlagA, 0);
  putWord(params.bytes + task_params::kFlagB, 0);
  putWord(params.bytes + task_params::kFive, 5);
  putWord(params.bytes + task_params::kTrueA, -1);
  putWord(params.bytes + task_params::kTrueB, -1);
}

void InitTaskInfo(EngineTaskInfo& info) {
  std::memset(info.bytes, 0, sizeof info.bytes);
  info.bytes[task_info::kStatus] = TSC_IDLE;
  for (std::size_t at : {std::size_t{4}, std::size_t{1064}, std::size_t{1164}, std::size_t{1168}})
    putWord(info.bytes + at, 0);
}

bool setTaskParamText(EngineTaskParams& params, TaskParamField field, std::string_view utf8) {
  std::size_t begin = 0, end = 0;
  // An unlisted field value leaves begin and end at 0, so only empty text fits.
  switch (field) {
    case TaskParamField::Url:
      begin = task_params::kUrl;
      end = task_params::kUrlEnd;
      break;
    case TaskParamField::FileName:
      begin = task_params::kFileName;
      end = task_params::kFileNameEnd;
      break;
    case TaskParamField::TargetDir:
      begin = task_params::kTargetDir;
      end = task_params::kTargetDirEnd;
      break;
  }
  std::vector<char16_t> units;
  // Each UTF-16 unit takes two bytes. The size check runs before anything is written, so a
  // rejected text leaves the record untouched.
  if (!toUtf16(utf8, units) || units.size() * 2 > end - begin) return false;
  // Zeroing the whole area first clears any longer earlier text and terminates a shorter one.
  std::memset(params.bytes + begin, 0, end - begin);
  for (std::size_t i = 0; i < units.size(); ++i) {
    params.bytes[begin + 2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
    params.bytes[begin + 2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
  }
  return true;
}

bool prepareTaskParams(EngineTaskParams& params, std::string_view url, std::string_view fileName,
                       std::string_view targetDir) {
  InitTaskParams(params);
  // Evaluation stops at the first text that fails. Any fields set before it stay written, and any
  // after it stay zero.
  return setTaskParamText(params, TaskParamField::Url, url) &&
         setTaskParamText(params, TaskParamField::FileName, fileName) &&
         setTaskParamText(params, TaskParamField::TargetDir, targetDir);
}

std::uint8_t taskStatus(const EngineTaskInfo& info) { return info.bytes[task_info::kStatus]; }
std::int32_t taskFailCode(const EngineTaskInfo& info) { return readAt<std::int32_t>(info, task_info::kFailureCode); }
std::int64_t taskReceived(const EngineTaskInfo& info) { return readAt<std::int64_t>(info, task_info::kReceived); }
float taskFraction(const EngineTaskInfo& info) { return readAt<float>(info, task_info::kFraction); }

std::string failureWords(std::int32_t failCode) {
  // Codes 400–599 are named as HTTP statuses first: 404 gives "HTTP 404 (the file is not on the
  // server)", 502 gives "HTTP 502 (server error)", and 418 gives just "HTTP 418".
  if (failCode >= 400 && failCode < 600) {
    std::string words = "HTTP " + std::to_string(failCode);
    switch (failCode) {
      case 401:
      case 403: return words + " (the server refuses the file)";
      case 404:
      case 410: return words + " (the file is not on the server)";
      case 429:
      case 503: return words + " (the server is busy)";
      default: return words + (failCode >= 500 ? " (server error)" : "");
    }
  }
  switch (failCode) {
    case 1005:
    case 1006: return "server not found";
    case 1007: return "connection refused";
    case 1018: return "connection cut before the file was complete";
    case 1028: return "stalled (nothing or next to nothing received for too long)";
    case 1035:
    case 1060: return "secure connection failed";
    case 1047: return "too many redirects";
    case 1052: return "the server sent nothing";
    case 1055:
    case 1056: return "connection lost";
    case 2001: return "the file arrived with the wrong length";
    case 2002: return "the file could not be written";
    case 2003: return "the download file could not be created";
    case 2004: return "the finished file could not be put in place";
    case 2005: return "the server keeps sending the wrong part of the file";
    case 2006: return "the server gave no file";
    case kFailDiskFull: return "disk full";
    default: return "unknown failure (code " + std::to_string(failCode) + ")";
  }
}

std::string failureReason(std::int32_t failCode, std::int64_t bytesNeeded) {
  // 404 and 410 are tested before the general 400–599 range so that they get their own wording.
  if (failCode == 404 || failCode == 410) return "服务器上没有这个文件";
  if (failCode >= 400 && failCode < 600) return "服务器拒绝了下载";
  switch (failCode) {
    case 1005:
    case 1006:
    case 1007:
    case 1035:
    case 1060:
    case 1052:
    case 1055:
    case 1056: return "无法连接服务器";
    case 1018:
    case 1028: return "下载停滞,长时间没有收到数据";
    case 1047:
    case 2005:
    case 2006: return "服务器拒绝了下载";
    case 2001: return "下载的文件不完整";
    case 2002:
    case 2003:
    case 2004: return "文件无法写入下载位置";
    case kFailDiskFull: {
      // The amount still needed is stated only when it is positive.
      if (bytesNeeded <= 0) return "下载位置的磁盘空间不足";
      return "下载位置的磁盘空间不足,还需 " + megabytesText(bytesNeeded) + " MB";
    }
    default: return "下载出错(代码 " + std::to_string(failCode) + ")";
  }
}

bool failureIsFinal(std::int32_t failCode) {
  // Client errors are final except 408, 425 and 429. Server errors (5xx) are never final, so a 503
  // is retried.
  if (failCode >= 400 && failCode < 500) return failCode != 408 && failCode != 425 && failCode != 429;
  return failCode == 2002 || failCode == 2003 || failCode == kFailDiskFull;
}

}  // namespace bw
