#pragma once
// File-system helpers shared by the core: atomic writes and containment checks.
#include <filesystem>
#include <string>
#include <string_view>

namespace bw {

// Writes `content` to a temporary file beside `target`, flushes it to disk and renames it
// over `target`, so readers see the old file or the new one, never a mix.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view content);

// Reads a whole file; false when it cannot be read.
bool readFile(const std::filesystem::path& path, std::string& content);

// True when `path`, made absolute and normalised lexically, lies strictly inside `root`
// (also normalised). Symbolic links are not followed; callers that open the path refuse
// links themselves.
bool isInside(const std::filesystem::path& root, const std::filesystem::path& path);

// A text that can safely be one folder or file name: not empty, not "." or "..", no '/',
// no '\\', no control characters, no NUL.
bool isSafeFileName(std::string_view name);

// A relative path that stays inside its base: not absolute, no ".." component, no
// backslashes, no empty or control-character names.
bool isSafeRelativePath(std::string_view path);

}  // namespace bw
