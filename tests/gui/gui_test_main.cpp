// The main of every window test: a private HOME and XDG folders (so that the instance lock,
// the data folder and mimeapps.list are the test's own), then one QApplication around the
// GoogleTest run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

std::string makePrivateHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bw-guitest-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  const std::filesystem::path home = pattern;
  for (const char* sub : {"data", "config", "cache", "runtime"}) {
    std::filesystem::create_directories(home / sub);
    ::chmod((home / sub).c_str(), 0700);
  }
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
  // Pinned pixels, the X11 platform and a browser engine that may run as root. Set here as
  // well as in the tests' ENVIRONMENT property, which brings only its first variable through
  // test discovery. A value the caller set stays.
  setenv("QT_FONT_DPI", "96", 0);
  setenv("QT_SCALE_FACTOR", "1", 0);
  setenv("QT_QPA_PLATFORM", "xcb", 0);
  setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  return home.string();
}

}  // namespace

int main(int argc, char** argv) {
  // Test discovery at build time lists the cases without a display.
  bool listOnly = false;
  for (int i = 1; i < argc; ++i) listOnly = listOnly || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
  testing::InitGoogleTest(&argc, argv);
  if (listOnly) return RUN_ALL_TESTS();
  const std::string home = makePrivateHome();
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return result;
}
