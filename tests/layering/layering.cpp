/*
 * Checks that the source tree keeps its layer rules by reading every #include line of each C/C++
 * source and header. A file's layer is the first folder of its path below the source root. refusal
 * compares that layer with the included path's first folder and with whether the include is a Qt
 * header, and returns a reason when they clash. Each clash becomes a Violation with the file,
 * line, include and reason, and the list is sorted by file and then line.
 */
#include "layering/layering.h"

#include <algorithm>
#include <fstream>
#include <regex>

namespace bw::layering {
namespace fs = std::filesystem;

namespace {

// The C interfaces of the libraries the core loads at run time: a layer may use another's
// public contract, never its insides.
const std::vector<std::string> kPublicInterfaces = {"engine/xldl.h", "services/report_api.h",
                                                    "core/common/engine_records.h"};

bool isPublicInterface(const std::string& inc) {
  return std::find(kPublicInterfaces.begin(), kPublicInterfaces.end(), inc) != kPublicInterfaces.end();
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Only angled includes can count as Qt; a quoted include never does.
bool isQt(const std::string& inc, bool angled) {
  if (!angled) return false;
  // <QString>, <QtCore/QObject>, <qglobal.h>: every Qt header starts with a Q or "qt".
  return (!inc.empty() && inc[0] == 'Q') || startsWith(inc, "qt") || startsWith(inc, "Qt");
}

// "core/common/ini_file.h" gives "core". A path with no slash gives an empty layer, which matches
// no rule, so a top-level file or a bare "setup.h" include is never refused.
std::string layerOf(const std::string& project) {
  auto slash = project.find('/');
  return slash == std::string::npos ? std::string() : project.substr(0, slash);
}

// Why `file` (in `layer`) may not include `inc`; empty when it may.
std::string refusal(const std::string& layer, const std::string& inc, bool angled) {
  // An angled include has no layer, so system and library headers are judged only by the Qt rules.
  std::string target = angled ? std::string() : layerOf(inc);
  if (layer == "core") {
    if (isQt(inc, angled)) return "the core includes no Qt";
    // Checked before the outer-layer rule, so the core may include the public interface headers
    // under engine and services.
    if (isPublicInterface(inc)) return {};
    if (target == "platform" || target == "gui" || target == "services" || target == "installer" || target == "app" ||
        target == "devserver" || target == "engine")
      return "the core reaches no outer layer (" + target + ")";
  } else if (layer == "engine") {
    if (isQt(inc, angled)) return "the engine includes no Qt";
    // An include with no folder, or one of the engine, the request helper or a public interface,
    // is allowed; anything else from our tree is refused.
    if (!target.empty() && target != "engine" && target != "net" && !isPublicInterface(inc))
      return "the engine shares only the public record header with the core";
  } else if (layer == "net") {
    // The request helper sits under everything, the engine included: it may use libcurl and
    // the standard library, nothing of ours.
    if (isQt(inc, angled)) return "the request helper includes no Qt";
    if (!target.empty() && target != "net") return "the request helper includes no " + target;
  } else if (layer == "gui") {
    if (target == "installer" || target == "app" || target == "services") return "the windows include no " + target;
  } else if (layer == "platform") {
    if (target == "gui" || target == "installer" || target == "app" || target == "services")
      return "the platform layer includes no " + target;
  } else if (layer == "services") {
    if (isQt(inc, angled)) return "the service libraries include no Qt";
    if (target == "gui" || target == "app") return "the service libraries include no " + target;
  }
  return {};
}

}  // namespace

std::vector<Violation> findViolations(const fs::path& srcRoot) {
  static const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  std::vector<Violation> out;
  for (const auto& entry : fs::recursive_directory_iterator(srcRoot)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".c" && ext != ".hpp") continue;
    // The generic form uses "/" as the separator, which layerOf splits on.
    std::string rel = fs::relative(entry.path(), srcRoot).generic_string();
    std::string layer = layerOf(rel);
    std::ifstream in(entry.path());
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
      std::smatch m;
      if (!std::regex_search(text, m, includeLine)) continue;
      bool angled = m[1] == "<";
      std::string why = refusal(layer, m[2], angled);
      if (!why.empty()) out.push_back({rel, n, m[2], why});
    }
  }
  // The directory walk has no set order; sorting keeps the output the same from run to run.
  std::sort(out.begin(), out.end(), [](const Violation& a, const Violation& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  return out;
}

}  // namespace bw::layering
