#pragma once
// Registration of the bwpk:// link scheme with the desktop: a desktop entry that opens
// links with this program, made the default handler of x-scheme-handler/bwpk.
#include <filesystem>
#include <string>

namespace bw {

inline constexpr const char* kSchemeDesktopFile = "blockwright-bwpk.desktop";

struct SchemeFolders {
  std::filesystem::path applications;  // $XDG_DATA_HOME/applications
  std::filesystem::path mimeappsList;  // $XDG_CONFIG_HOME/mimeapps.list
};

// The folders of the user's session ($XDG_DATA_HOME, $XDG_CONFIG_HOME or their defaults).
SchemeFolders userSchemeFolders();

// The Exec line's value for `exe`: the path quoted as the desktop entry rules want, then %u.
std::string schemeExecLine(const std::filesystem::path& exe);

// Writes the desktop entry for `exe` and the default-handler line, unless the entry already
// exists (then it writes nothing at all, and returns false). mimeapps.list keeps everything it
// held; the handler line is added only when the scheme has no default yet.
bool registerLinkScheme(const std::filesystem::path& exe, const SchemeFolders& folders);

}  // namespace bw
