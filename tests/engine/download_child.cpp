// A program that downloads through the engine until every task ends, for tests that need to
// end a downloading process abruptly (kill -9) and look at what it left on the disk.
//   engine_download_child <xldl.so> <target-dir/> <file of URLs>
// Each URL's last segment is its file name. Exit 0 when all completed, 1 otherwise.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/download/engine_binding.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  bw::EngineBinding engine;
  if (!engine.LoadEngine(argv[1], false) || !engine.api().XL_Init()) return 2;
  std::vector<XL_TASK> tasks;
  std::ifstream in(argv[3]);
  for (std::string url; std::getline(in, url);) {
    bw::EngineTaskParams p;
    if (url.empty() || !bw::prepareTaskParams(p, url, url.substr(url.rfind('/') + 1), argv[2])) return 2;
    const XL_TASK t = engine.api().XL_CreateTask(&p);
    if (t == 0 || !engine.api().XL_StartTask(t)) return 2;
    tasks.push_back(t);
  }
  bool allComplete = true;
  for (XL_TASK t : tasks) {
    for (;;) {
      bw::EngineTaskInfo info;
      bw::InitTaskInfo(info);
      engine.api().XL_QueryTaskInfoEx(t, &info);
      const auto s = bw::taskStatus(info);
      if (s == bw::TSC_COMPLETE || s == bw::TSC_ERROR) {
        allComplete = allComplete && s == bw::TSC_COMPLETE;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  engine.api().XL_UnInit();
  return allComplete ? 0 : 1;
}
