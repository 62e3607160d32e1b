#pragma once
// File-system helpers shared by the core: atomic writes and containment checks.
#include <filesystem>
#include <string>
#include <string_view>

namespace bw {

// Who may read a file the program writes. Private files (settings with the login string,
// the database, the installation record, the error log) are for the user alone.
enum class FileAccess { Shared, Private };

// Writes `content` to a temporary file beside `target`, flushes it to disk and renames it
// over `target`, so readers see the old file or the new one, never a mix. The temporary file
// has an unpredictable name and is created exclusively without following links, so nothing
// planted beside the target can redirect the write. An existing target keeps its mode (a
// private one loses any group and other bits); a new one is 0644, or 0600 when private.
bool writeFileAtomically(const std::filesystem::path& target, std::string_view content,
                         FileAccess access = FileAccess::Shared);

// Tests only: the random part of the temporary names comes from `source` (null: from the
// kernel again), so a test can plant something at the name a write will use.
void setTemporaryNameSourceForTests(std::string (*source)());

// Creates `dir` and its missing parents; the last part is made, or narrowed to, 0700 when it
// is ours (a link to a folder of ours counts). False when it is not a folder afterwards.
bool makePrivateFolder(const std::filesystem::path& dir);

// The user's own folder for locks and sockets: $XDG_RUNTIME_DIR when it is a folder of
// this user that nobody else may enter, else "blockwright-run" under $XDG_CACHE_HOME
// (default ~/.cache), made 0700. A shared place such as /tmp is never used: another user
// could take the name first. Empty when the fallback is a link, belongs to someone else or
// is open to others; it is refused, not repaired.
std::filesystem::path privateRuntimeFolder();

// Takes group and other permissions off an open file we own; never widens anything.
void narrowToPrivate(int fd);

// Reads a whole file; false when it cannot be read.
// Writes all `n` bytes to `fd`, going on after a signal interrupted a write; false on any
// other failure.
bool writeAll(int fd, const void* buf, std::size_t n);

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
