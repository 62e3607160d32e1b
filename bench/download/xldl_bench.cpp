// Drives xldl.so through its XL_* names the way the program does: create and start one task
// per URL, poll the tasks until all are complete. Prints the wall time in seconds.
//   xldl_bench <path/to/xldl.so> <target-dir> <url>...      or   ... <target-dir> @<file of urls>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/xldl.h"

static void putText(bw::EngineTaskParams& p, std::size_t at, const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) p.bytes[at + 2 * i] = static_cast<std::uint8_t>(s[i]);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: xldl_bench xldl.so dir url...|@file\n");
    return 2;
  }
  void* lib = dlopen(argv[1], RTLD_NOW);
  if (!lib) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto init = reinterpret_cast<XL_InitFn>(dlsym(lib, "XL_Init"));
  auto uninit = reinterpret_cast<XL_UnInitFn>(dlsym(lib, "XL_UnInit"));
  auto create = reinterpret_cast<XL_CreateTaskFn>(dlsym(lib, "XL_CreateTask"));
  auto start = reinterpret_cast<XL_TaskFn>(dlsym(lib, "XL_StartTask"));
  auto query = reinterpret_cast<XL_QueryTaskInfoExFn>(dlsym(lib, "XL_QueryTaskInfoEx"));
  // The engine takes absolute target folders only.
  std::string dir = std::filesystem::absolute(argv[2]).string();
  if (dir.back() != '/') dir += '/';
  std::vector<std::string> urls;
  for (int i = 3; i < argc; ++i) {
    if (argv[i][0] == '@') {
      std::ifstream in(argv[i] + 1);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) urls.push_back(line);
    } else {
      urls.push_back(argv[i]);
    }
  }
  init();
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<XL_TASK> tasks;
  for (const auto& url : urls) {
    static bw::EngineTaskParams p;
    std::memset(&p, 0, sizeof p);
    putText(p, bw::task_params::kUrl, url);
    putText(p, bw::task_params::kFileName, url.substr(url.rfind('/') + 1));
    putText(p, bw::task_params::kTargetDir, dir);
    XL_TASK t = create(&p);
    if (!t || !start(t)) {
      std::fprintf(stderr, "cannot start %s\n", url.c_str());
      return 1;
    }
    tasks.push_back(t);
  }
  // Tasks are checked in order, from the first one not yet seen to end: a pass stops at the
  // first task still running, so polling costs next to nothing while the engine works (the
  // program itself asks once a second), and the end is seen within one pass of the last task.
  std::size_t next = 0;
  int failed = 0;
  while (next < tasks.size()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (; next < tasks.size(); ++next) {
      bw::EngineTaskInfo info{};
      query(tasks[next], &info);
      if (info.bytes[0] != bw::TSC_COMPLETE && info.bytes[0] != bw::TSC_ERROR) break;
      if (info.bytes[0] == bw::TSC_ERROR) {
        std::int32_t code;
        std::memcpy(&code, info.bytes + bw::task_info::kFailureCode, 4);
        std::fprintf(stderr, "%s failed: %d\n", urls[next].c_str(), code);
        ++failed;
      }
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  uninit();
  std::printf("%.3f\n", secs);
  return failed ? 1 : 0;
}
