#pragma once
// Starting a program that outlives us: in its own session, adopted by the system rather
// than left as our child, and with an honest answer about whether it really started.
#include <filesystem>
#include <string>
#include <vector>

namespace bw {

struct LaunchRequest {
  std::filesystem::path program;  // a bare name is looked up on PATH
  std::vector<std::string> args;
  std::filesystem::path workingFolder;  // empty: ours
  bool quiet = false;                   // standard input and output on /dev/null
};

// Starts the program detached. True only once it has been exec'd; false with the reason in
// `error` when the program is missing or not executable, the folder is unusable, or a fork
// failed (the second one included).
bool launchDetached(const LaunchRequest& request, std::string& error);

}  // namespace bw
