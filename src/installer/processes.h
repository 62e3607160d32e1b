#pragma once
// Processes, the way the installer needs them: find and end a running copy of the program,
// and start the installed program detached from the installer.
#include <filesystem>
#include <string>
#include <vector>

namespace bw::installer {

// True when a process of this user runs an executable whose file name, or whose full path,
// equals `name` (without regard to case). A name with a "/" only matches full paths.
bool isProcessRunning(const std::string& name);

// Ends every matching process: SIGTERM, then SIGKILL for those still there after a grace
// period. Returns the result of the last attempt; false when nothing matched.
bool killProcesses(const std::string& name);

// Starts `exe` with `args` in `workDir` (the executable's own folder when empty), in its own
// session, with standard input and output on /dev/null, and does not wait for it. False
// (with `error`) when it could not be started.
bool startDetached(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const std::filesystem::path& workDir, std::string& error);

// The machine runs a 64-bit kernel.
bool is64BitSystem();

}  // namespace bw::installer
