// bwpack: makes an installer by appending a payload to the `install` program.
//
//   bwpack --installer install --stage DIR --out FILE [--list FILE] [--data TEXT]
//          [--marker MODE] [--version A.B.C.D]
//
// The staging folder holds app/ (goes to the installation folder) and appdata/ (goes to the
// user's data folder). Without --list every file of both is packed, appdata/ first, in name
// order; a list names "path|base" per line, base "appdata" or "app".
//
//   bwpack --desktop-entries DIR PROGRAM ICON
//
// writes the menu entry and the bwpk:// handler's entry for PROGRAM into DIR, the same
// entries the installer writes, for packages that carry them as files.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/fs_util.h"
#include "core/common/util.h"
#include "installer/payload.h"
#include "installer/registration.h"

namespace {

using namespace bw::installer;
namespace fs = std::filesystem;

// A file to pack: its entry as recorded in the payload, and the staged file its bytes are read
// from.
struct Source {
  PackEntry entry;
  fs::path file;
};

// Prints the reason with the tool's prefix and yields exit status 1, so callers can return it
// directly.
int fail(const std::string& text) {
  std::cerr << "bwpack: " << text << '\n';
  return 1;
}

bool parseVersion(const std::string& text, std::array<std::uint16_t, 4>& v) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  // Each part must fit in 16 bits, so for example 1.0.65536.0 is refused.
  if (a > 65535 || b > 65535 || c > 65535 || d > 65535) return false;
  v = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(c),
       static_cast<std::uint16_t>(d)};
  return true;
}

// The file's bytes, with the release version stamped in when it carries a version.
bool loadStamped(const fs::path& file, const std::array<std::uint16_t, 4>* version, std::string& bytes) {
  if (!bw::readFile(file, bytes)) return false;
  if (!version) return true;
  // When the offset is negative, or the 8 bytes would run past the end, the bytes are packed
  // unchanged.
  std::int64_t at = bw::fileVersionOffset(file);
  // The four 16-bit parts are copied in host byte order.
  if (at >= 0 && static_cast<std::uint64_t>(at) + 8 <= bytes.size()) std::memcpy(bytes.data() + at, version->data(), 8);
  return true;
}

bool addSource(std::vector<Source>& out, const fs::path& stage, const std::string& name, const std::string& base,
               std::string& error) {
  // Any base string other than kAppDataBase is read from app/.
  fs::path file = stage / (base == kAppDataBase ? "appdata" : "app") / name;
  std::error_code ec;
  auto st = fs::status(file, ec);
  if (ec || !fs::is_regular_file(st)) {
    error = "not a file: " + file.string();
    return false;
  }
  struct stat raw {};
  ::stat(file.c_str(), &raw);
  out.push_back({{name, base, static_cast<std::uint64_t>(raw.st_size), timeToDosDateTime(raw.st_mtime)}, file});
  return true;
}

bool walk(std::vector<Source>& out, const fs::path& stage, const std::string& base, std::string& error) {
  fs::path root = stage / (base == kAppDataBase ? "appdata" : "app");
  std::error_code ec;
  // A missing base folder is not an error; it simply adds no files.
  if (!fs::is_directory(root, ec)) return true;
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Names are relative to the base folder and use forward slashes on every platform.
    if (it->is_regular_file()) names.push_back(it->path().lexically_relative(root).generic_string());
  }
  if (ec) {
    error = "cannot read " + root.string();
    return false;
  }
  // Sorting keeps the payload order independent of directory iteration order.
  std::sort(names.begin(), names.end());
  for (const auto& n : names)
    if (!addSource(out, stage, n, base, error)) return false;
  return true;
}

int writeDesktopEntries(const fs::path& dir, const fs::path& program, const std::string& icon) {
  const std::string iconLine = "Icon=" + icon + "\n";
  // The menu entry is written first. If either write fails, one error naming the folder is
  // reported.
  if (!bw::writeFileAtomically(dir / kMenuEntryFile, menuEntryText(program, {}, iconLine)) ||
      !bw::writeFileAtomically(dir / kSchemeEntryFile, schemeEntryText(program, {}, iconLine)))
    return fail("cannot write the desktop entries into " + dir.string());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // This form is recognised only with exactly four arguments after the program name. Any other use
  // falls through to the packing options.
  if (argc == 5 && std::strcmp(argv[1], "--desktop-entries") == 0)
    return writeDesktopEntries(argv[2], argv[3], argv[4]);
  fs::path installer, stage, out, list;
  std::optional<std::string> data;
  char marker = 0;
  std::array<std::uint16_t, 4> version{};
  bool stampVersion = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument and skips past it. A flag at the very end gets an empty value,
    // which for the three required paths fails the check below.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--installer")
      installer = value();
    else if (a == "--stage")
      stage = value();
    else if (a == "--out")
      out = value();
    else if (a == "--list")
      list = value();
    else if (a == "--data")
      data = value();
    else if (a == "--marker") {
      std::string m = value();
      if (m.size() != 1) return fail("--marker takes one character");
      // When --marker is not given, marker stays 0.
      marker = m[0];
    } else if (a == "--version") {
      if (!parseVersion(value(), version)) return fail("--version wants A.B.C.D");
      stampVersion = true;
    } else {
      std::cerr << "Usage: bwpack --installer FILE --stage DIR --out FILE [--list FILE] [--data TEXT]\n"
                   "              [--marker MODE] [--version A.B.C.D]\n"
                   "       bwpack --desktop-entries DIR PROGRAM ICON\n";
      // An unknown option prints the usage and exits with 2, while --help prints it and exits with
      // 0.
      return a == "--help" ? 0 : 2;
    }
  }
  if (installer.empty() || stage.empty() || out.empty()) return fail("--installer, --stage and --out are needed");
  if (data && data->size() > kMaxInfoData) return fail("--data is longer than 1024 bytes");

  std::vector<Source> sources;
  std::string error;
  if (!list.empty()) {
    std::ifstream in(list);
    if (!in) return fail("cannot read " + list.string());
    std::string line;
    while (std::getline(in, line)) {
      // Lines may end in CRLF. Blank lines and lines starting with '#' are skipped.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      auto bar = line.find('|');
      if (bar == std::string::npos) return fail("list line without a base: " + line);
      // Everything before the first '|' is the path and the rest is the base, so a listed path
      // cannot contain '|'.
      if (!addSource(sources, stage, line.substr(0, bar), line.substr(bar + 1), error)) return fail(error);
    }
  } else if (!walk(sources, stage, std::string(kAppDataBase), error) || !walk(sources, stage, "app", error)) {
    return fail(error);
  }

  const auto* stamp = stampVersion ? &version : nullptr;
  std::string image;
  // The installer program itself is stamped too when --version is given.
  if (!loadStamped(installer, stamp, image)) return fail("cannot read " + installer.string());
  std::vector<PackEntry> entries;
  for (const auto& s : sources) entries.push_back(s.entry);

  std::ostringstream payload;
  // The output begins with the installer's own bytes, and the payload and info section follow
  // them.
  payload.write(image.data(), static_cast<std::streamsize>(image.size()));
  error = appendPayload(payload, entries,
                        [&](std::size_t i, std::string& bytes) { return loadStamped(sources[i].file, stamp, bytes); });
  if (!error.empty()) return fail(error);
  // The info section, with the marker and optional data, closes the file after the payload.
  payload << formatInfoSection(marker, data);
  if (!bw::writeFileAtomically(out, payload.str())) return fail("cannot write " + out.string());
  ::chmod(out.c_str(), 0755);
  std::cout << "bwpack: " << out.string() << ": " << entries.size() << " files, " << payload.str().size() << " bytes\n";
  return 0;
}
