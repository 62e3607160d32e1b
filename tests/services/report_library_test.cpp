// The report library through its C interface, as the installer and the program load it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "services/report_api.h"
#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace {

template <typename Fn>
Fn symbol(void* lib, const char* name) {
  return reinterpret_cast<Fn>(dlsym(lib, name));
}

}  // namespace

TEST(ReportLibrary, SendsInstallAndFunctionReportsToTheServerNamedInInit) {
  bwtest::TempDir root;
  bwtest::DevServer server(root.path());
  void* lib = dlopen((std::string(BW_BIN_DIR) + "/VaDuvedu.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto init = symbol<KOR_Init_fn>(lib, "KOR_Init");
  auto freeLib = symbol<KOR_Free_fn>(lib, "KOR_Free");
  auto install = symbol<KOR_InstallSoft_fn>(lib, "KOR_InstallSoft");
  auto func = symbol<KOR_FuncReport_fn>(lib, "KOR_FuncReport");
  ASSERT_TRUE(init && freeLib && install && func);

  int port = std::stoi(server.reportUrl().substr(server.reportUrl().rfind(':') + 1));
  EXPECT_EQ(init(KOR_SERVICE_NAME, "127.0.0.1", port), 0);
  EXPECT_EQ(install(KOR_PRODUCT_BLOCKWRIGHT, "0123abcd", 1000, 0, "1.0.0.1"), 1);
  EXPECT_EQ(func(KOR_PRODUCT_BLOCKWRIGHT, nullptr, "share", "导入"), 1);

  // Refused by the server, no server named, a bad port: the flag says "not reported".
  server.setFault("report", {{"status", 500}, {"count", 1}});
  EXPECT_EQ(install(KOR_PRODUCT_BLOCKWRIGHT, "0123abcd", 1000, 0, "1.0.0.1"), 0);
  freeLib();
  EXPECT_EQ(install(KOR_PRODUCT_BLOCKWRIGHT, "0123abcd", 1000, 0, "1.0.0.1"), 0);
  EXPECT_EQ(init(KOR_SERVICE_NAME, "127.0.0.1", 0), -1);
  EXPECT_EQ(init(KOR_SERVICE_NAME, nullptr, port), -1);
  EXPECT_EQ(install(KOR_PRODUCT_BLOCKWRIGHT, "0123abcd", 1000, 0, "1.0.0.1"), 0);
  dlclose(lib);

  // The server logs a request just after answering it.
  std::vector<nlohmann::json> got;
  for (int i = 0; i < 500 && got.size() < 3; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got.clear();
    for (const auto& e : server.log())
      if (e.value("server", "") == "report") got.push_back(e);
  }
  ASSERT_EQ(got.size(), 3u);  // two taken, one refused by the fault
  EXPECT_EQ(got[0]["kind"], "install");
  EXPECT_EQ(got[0]["report"], (nlohmann::json{{"service", "KO_USERIFSV"},
                                              {"product", 105},
                                              {"user", "0123abcd"},
                                              {"channel", 1000},
                                              {"reserved", 0},
                                              {"version", "1.0.0.1"}}));
  EXPECT_EQ(got[1]["kind"], "func");
  EXPECT_EQ(got[1]["report"]["user"], "");
  EXPECT_EQ(got[1]["report"]["detail"], "导入");
  EXPECT_EQ(got[2]["status"], 500);
}
