#pragma once
// Unpacks the payload of an installer file into the installation and data folders.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/common/user_prompt.h"

namespace bw::installer {

struct InstallFilesResult {
  enum class Status { Done, Cancelled, Refused };
  Status status = Status::Refused;
  std::string error;                                // Refused: why, for the user
  std::vector<std::filesystem::path> writtenFiles;  // in place now, Install.log included
  std::vector<std::filesystem::path> createdFolders;
  std::filesystem::path installLog;
};

// Installs the files listed in the payload of `installer`: entries of base "appdata" into
// `dataDir`, the rest into `installDir`. An existing config.ini or login.ini at the top of
// its base is kept. Each file is written under a temporary name first and all are renamed
// into place only after the last one is complete, so a cancel, a damaged payload or a crash
// leaves the previous installation as it was. A file that cannot be written is reported
// through `prompt` ("…覆盖失败") and skipped. `onProgress` gets the percentage before each
// file; `cancelled` is checked before each file and once more after the last.
InstallFilesResult installFiles(const std::filesystem::path& installer, const std::filesystem::path& installDir,
                                const std::filesystem::path& dataDir, UserPrompt& prompt,
                                const std::function<void(int)>& onProgress, const std::atomic<bool>& cancelled);

// Writes the one installation-folder file of the payload named `name` to `dest` (created
// anew, never over an existing file; executable when its content is a program). Used to
// take the setup wizard out of the installer before anything is installed. False with
// `error` when the payload is damaged, holds no such file or `dest` cannot be written.
bool extractPayloadFile(const std::filesystem::path& installer, const std::string& name,
                        const std::filesystem::path& dest, std::string& error);

}  // namespace bw::installer
