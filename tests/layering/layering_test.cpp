// The layer rules over the real tree, and the checker itself on a planted tree: a checker
// that finds nothing anywhere would pass the first test forever.
#include "layering/layering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using bw::layering::findViolations;

// Scans the real src tree found through BW_SOURCE_DIR, and on failure prints every violation as
// file:line include: rule, so one run shows all of them at once.
TEST(LayeringTest, TheSourceTreeKeepsItsLayers) {
  auto found = findViolations(fs::path(BW_SOURCE_DIR) / "src");
  std::string report;
  for (const auto& v : found) report += v.file + ":" + std::to_string(v.line) + " " + v.include + ": " + v.rule + "\n";
  EXPECT_TRUE(found.empty()) << report;
}

TEST(LayeringTest, PlantedIncludesAreCaught) {
  struct Case {
    const char* file;
    const char* line;
    bool refused;
  };
  // The refused cases cover Qt headers in core or net, core reaching into gui, platform, services
  // internals, installer or engine, engine into core/store, gui into installer, platform into gui,
  // and net into core; the indented "  #  include" form must still be read as an include.
  const Case cases[] = {
      {"core/store/a.cpp", "#include <QString>", true},
      {"core/store/b.cpp", "#include <QtCore/QObject>", true},
      {"core/workflow/c.cpp", "#include \"gui/windows/main_window.h\"", true},
      {"core/workflow/d.cpp", "#include \"platform/process.h\"", true},
      {"core/server/e.cpp", "#include \"services/selfpatch_internal.h\"", true},
      {"core/common/f.cpp", "#include \"installer/payload.h\"", true},
      {"core/download/g.cpp", "#include \"engine/engine.h\"", true},
      {"engine/h.cpp", "#include \"core/store/tdm.h\"", true},
      {"gui/windows/i.cpp", "  #  include \"installer/setup.h\"", true},
      {"platform/j.cpp", "#include \"gui/base/art.h\"", true},
      {"net/q.cpp", "#include \"core/common/util.h\"", true},
      {"net/r.cpp", "#include <QUrl>", true},
      // what the layers may do
      {"core/download/k.h", "#include \"engine/xldl.h\"", false},
      {"core/server/l.cpp", "#include \"services/report_api.h\"", false},
      {"engine/m.cpp", "#include \"core/common/engine_records.h\"", false},
      {"gui/windows/n.cpp", "#include <QWidget>", false},
      {"core/store/o.cpp", "#include <queue>", false},
      {"installer/wizard/p.cpp", "#include \"gui/controls/ko_button.h\"", false},
      {"engine/s.cpp", "#include \"net/http_request.h\"", false},
      {"core/common/t.cpp", "#include \"net/http_request.h\"", false},
      {"net/u.cpp", "#include <curl/curl.h>", false},
  };
  bwtest::TempDir tmp;
  for (const auto& c : cases) {
    fs::path p = tmp.path() / c.file;
    // A fresh temporary directory has none of these folders, so each parent is created before its
    // file is written.
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "// planted\n" << c.line << "\n";
  }
  auto found = findViolations(tmp.path());
  for (const auto& c : cases) {
    // Only the file and line are matched, not the rule text, so rewording a rule keeps this test
    // passing while a missed or extra hit fails it.
    bool hit = std::any_of(found.begin(), found.end(), [&](const auto& v) { return v.file == c.file && v.line == 2; });
    EXPECT_EQ(hit, c.refused) << c.file << ": " << c.line;
  }
}
