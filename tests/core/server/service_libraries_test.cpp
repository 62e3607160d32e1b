// Loading the two service libraries from the program folder, with the real libraries of the
// build copied (or swapped) into a temporary folder.
#include <gtest/gtest.h>

#include "core/server/reports.h"
#include "support/temp_dir.h"

using namespace bw;
namespace fs = std::filesystem;

namespace {

const fs::path kBin = BW_BIN_DIR;

struct Layout {
  const char* koFunctionFrom;  // library copied as KoFunction.so, nullptr for none
  const char* vaDuveduFrom;    // library copied as VaDuvedu.so, nullptr for none
  std::string message;
};

}  // namespace

TEST(ServiceLibraries, LoadStopsAtTheFirstMissingPieceWithItsMessage) {
  const std::string reinstall = "请重新安装我的世界Blockwright!";
  Layout cases[] = {
      {nullptr, "VaDuvedu.so", "KoFunction.Dll文件载入错误," + reinstall + "原因2"},
      {"KoFunction.so", nullptr, "VaDuvedu.Dll文件载入错误," + reinstall + "原因2"},
      {"VaDuvedu.so", "VaDuvedu.so", "KO_StartTask函数载入错误," + reinstall},
      {"KoFunction.so", "KoFunction.so", "KOR_Init函数载入错误," + reinstall},
      {"KoFunction.so", "VaDuvedu.so", ""},
  };
  for (const auto& c : cases) {
    bwtest::TempDir exe;
    if (c.koFunctionFrom) fs::copy_file(kBin / c.koFunctionFrom, exe / "KoFunction.so");
    if (c.vaDuveduFrom) fs::copy_file(kBin / c.vaDuveduFrom, exe / "VaDuvedu.so");
    AppContext ctx;
    ctx.exeDir = exe.path();
    std::string message = "stale";
    bool ok = loadServiceLibraries(ctx, message);
    EXPECT_EQ(ok, c.message.empty()) << c.message;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(serviceLibrariesLoaded(ctx), ok);
    // Without the library there is no run report and no call into it.
    EXPECT_EQ(initReportLibrary(ctx), ok);
    releaseShared(ctx);
    EXPECT_FALSE(serviceLibrariesLoaded(ctx));
  }
}

TEST(ServiceLibraries, AFileThatIsNoLibraryIsRefusedWithAnErrorCode) {
  bwtest::TempDir exe;
  bwtest::writeText(exe / "KoFunction.so", "not a shared object");
  AppContext ctx;
  ctx.exeDir = exe.path();
  std::string message;
  EXPECT_FALSE(loadServiceLibraries(ctx, message));
  const std::string prefix = "KoFunction.Dll文件载入错误,请重新安装我的世界Blockwright!原因";
  ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
  std::string code = message.substr(prefix.size());
  EXPECT_FALSE(code.empty());
  EXPECT_NE(code, "0");
  EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
}

TEST(Reports, EmptyTextsStartNothing) {
  AppContext ctx;
  std::vector<ReportOutcome> seen;
  setReportObserver(ctx, [&](const ReportOutcome& o) { seen.push_back(o); });
  EXPECT_FALSE(reportPackCreated(ctx, ""));
  EXPECT_FALSE(reportDownloadStarted(ctx, ""));
  EXPECT_FALSE(reportStartup(ctx, ""));
  EXPECT_FALSE(reportStartup(ctx, "1.0.0.1"));  // libraries not loaded: no run report
  EXPECT_TRUE(waitForReports(ctx, std::chrono::seconds(5)));
  EXPECT_TRUE(seen.empty());
}
