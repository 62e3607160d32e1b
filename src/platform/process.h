#pragma once
// Starting things the way the desktop shell does: an executable detached from us with its
// own working folder; anything else (a URL, a folder, a document) with the desktop's
// default handler.
#include <filesystem>
#include <string>
#include <vector>

namespace bw {

// Starts `program` with `args`, detached (its own session, never our zombie), in
// `workingFolder`. Returns false with a reason in `error` when it could not be started
// (missing file, not executable, bad folder).
bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& workingFolder, std::string& error);

// Hands `target` (URL, folder or file) to xdg-open, detached.
bool openWithDesktop(const std::string& target, std::string& error);

// The shell's "open": an executable file starts detached in `workingFolder`; anything else
// goes to the desktop's default handler.
bool shellOpen(const std::filesystem::path& target, const std::filesystem::path& workingFolder, std::string& error);

// True when a process of this user works in `folder` (or below it) or holds a file there
// open. Found through /proc.
bool folderInUse(const std::filesystem::path& folder);

}  // namespace bw
