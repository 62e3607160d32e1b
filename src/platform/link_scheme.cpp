/*
 * Registers the bwpk link scheme for the current user: the XDG folders are found from the
 * environment, a hidden desktop entry is written whose Exec line quotes the program path, and then
 * mimeapps.list gets a default-handler line while its other lines stay unchanged. The desktop
 * entry is written first, and its existence alone makes later calls do nothing.
 */
#include "platform/link_scheme.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "core/common/fs_util.h"
#include "core/common/util.h"

namespace bw {

namespace {

std::filesystem::path homeFolder() {
  const char* h = std::getenv("HOME");
  return h && *h ? std::filesystem::path(h) : std::filesystem::path("/");
}

std::filesystem::path xdgFolder(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // A relative or empty value is ignored and the default below HOME is used; with HOME unset or
  // empty, that default lies under /.
  if (v && *v && std::filesystem::path(v).is_absolute()) return v;
  return homeFolder() / fallback;
}

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Adds "x-scheme-handler/bwpk=<entry>" to [Default Applications] unless the scheme has a
// default there already; every other line stays as it was.
std::string withDefaultHandler(const std::string& original, bool& changed) {
  static const std::string kKey = "x-scheme-handler/bwpk";
  std::vector<std::string> lines;
  std::istringstream in(original);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  changed = false;
  // lines.size() means "not found" for both; sectionEnd becomes the first header line after the
  // section.
  std::size_t section = lines.size();
  std::size_t sectionEnd = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string t = trimmed(lines[i]);
    if (!t.empty() && t.front() == '[') {
      if (section != lines.size() && sectionEnd == lines.size()) sectionEnd = i;
      // A later [Default Applications] header restarts the search there, so with two such sections
      // the entry goes into the last one.
      if (t == "[Default Applications]") section = i, sectionEnd = lines.size();
      continue;
    }
    if (section != lines.size() && sectionEnd == lines.size() && i > section) {
      auto eq = t.find('=');
      // Keys are compared trimmed: " x-scheme-handler/bwpk = other.desktop" already counts as a
      // default, and the original text comes back untouched.
      if (eq != std::string::npos && trimmed(t.substr(0, eq)) == kKey) return original;
    }
  }
  std::string entry = kKey + "=" + kSchemeDesktopFile;
  if (section == lines.size()) {
    if (!lines.empty() && !trimmed(lines.back()).empty()) lines.push_back("");
    lines.push_back("[Default Applications]");
    lines.push_back(entry);
  } else {
    // Right after the section's last non-blank line.
    std::size_t at = sectionEnd;
    while (at > section + 1 && trimmed(lines[at - 1]).empty()) --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
  }
  changed = true;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

SchemeFolders userSchemeFolders() {
  return {xdgFolder("XDG_DATA_HOME", ".local/share") / "applications",
          xdgFolder("XDG_CONFIG_HOME", ".config") / "mimeapps.list"};
}

std::string schemeExecLine(const std::filesystem::path& exe) {
  // Inside the quotes, " ` $ \ take a backslash; the desktop file's string escaping then
  // doubles every backslash once more, and a literal % is written %%.
  std::string arg = "\"";
  for (char c : exe.native()) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    arg += c;
  }
  arg += '"';
  std::string out;
  // Example: /a$b becomes "/a\$b" in the first pass and "/a\\$b" here, and a path holding 50% gets
  // 50%%.
  for (char c : arg) {
    if (c == '\n' || c == '\r' || c == '\t') {  // key-file escapes, so the entry stays one line
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
      continue;
    }
    if (c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  // "--" keeps a link that looks like an option from being read as one.
  return out + " -- %u";
}

bool registerLinkScheme(const std::filesystem::path& exe, const SchemeFolders& folders) {
  std::error_code ec;
  std::filesystem::path entry = folders.applications / kSchemeDesktopFile;
  // An entry already there is left alone together with mimeapps.list, and false is returned.
  if (std::filesystem::exists(entry, ec)) return false;
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Blockwright专用链接\n"
      "Exec=" +
      schemeExecLine(exe) +
      "\n"
      "Icon=blockwright\n"
      "MimeType=x-scheme-handler/bwpk;\n"
      "NoDisplay=true\n"
      "Terminal=false\n";
  if (!writeFileAtomically(entry, text)) {
    trace("link scheme: desktop entry cannot be written");
    return false;
  }
  std::string mime;
  readFile(folders.mimeappsList, mime);
  bool changed = false;
  std::string updated = withDefaultHandler(mime, changed);
  // A failed list write is only traced; true is still returned, and later calls find the entry and
  // stop.
  if (changed && !writeFileAtomically(folders.mimeappsList, updated))
    trace("link scheme: mimeapps.list cannot be written");
  return true;
}

}  // namespace bw
