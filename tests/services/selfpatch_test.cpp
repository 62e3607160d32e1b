// The updater, run as a program against the real devserver: it asks for the offer of its
// channel, downloads the installer completely and starts it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using bwtest::readText;
using bwtest::writeText;

namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;
};

class SelfpatchTest : public ::testing::Test {
 protected:
  SelfpatchTest() : server(root.path()) {
    fs::copy_file(fs::path(BW_BIN_DIR) / "selfpatch", exe / "selfpatch");
    server.writeDeployIni(exe / "deploy.ini");
    // The stand-in installer notes its arguments in the data folder it inherits.
    writeText(server.filesDir() / "bw-update.run",
              "#!/bin/sh\necho \"ran:$*\" > \"$XDG_DATA_HOME/installer.tmp\"\n"
              "mv \"$XDG_DATA_HOME/installer.tmp\" \"$XDG_DATA_HOME/installer-ran\"\n");
  }

  std::string offer(const std::string& file, const std::string& version = "009.000.000.000",
                    const std::string& pushMan = "800") {
    return R"({"pushMan":")" + pushMan + R"(","version":")" + version + R"(","targetUrl":")" + server.siteUrl() +
           "/files/" + file + R"(","feature":""})";
  }

  Outcome selfpatch(const std::string& args) {
    std::string cmd = "cd '" + exe.path().string() + "' && env -u BLOCKWRIGHT_DEPLOY XDG_DATA_HOME='" +
                      data.path().string() + "' ./selfpatch " + args + " 2>&1";
    Outcome r;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
    int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  fs::path updateDir() const { return data / "blockwright" / "update"; }
  bool installerRan() const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (fs::exists(data / "installer-ran")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::size_t fileRequests() const {
    std::size_t n = 0;
    for (const auto& e : server.log())
      if (e.value("path", "").rfind("/files/", 0) == 0) ++n;
    return n;
  }

  bwtest::TempDir root, exe, data;
  bwtest::DevServer server;
};

}  // namespace

TEST_F(SelfpatchTest, DownloadsTheOfferedInstallerCompletelyAndStartsIt) {
  server.setSoftUpdateReply(offer("bw-update.run"));
  Outcome r = selfpatch("800");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(readText(updateDir() / "bw-update.run"), readText(server.filesDir() / "bw-update.run"));
  EXPECT_FALSE(fs::exists(updateDir() / "bw-update.run.part"));
  ASSERT_TRUE(installerRan()) << r.output;
  EXPECT_EQ(readText(data / "installer-ran"), "ran:--silent\n");

  bool asked = false;
  for (const auto& e : server.log())
    if (e.value("act", "") == "softUpdate") asked = e["body"] == "act=softUpdate&version=v2&pushMan=800&";
  EXPECT_TRUE(asked);
}

TEST_F(SelfpatchTest, RefusesPartialEmptyAndMissingDownloads) {
  writeText(server.filesDir() / "empty.run", "");
  struct Case {
    const char* name;
    std::string file;
    nlohmann::json fault;
  } cases[] = {
      {"cut off", "bw-update.run", {{"closeAfter", 10}}},
      {"empty", "empty.run", nlohmann::json::object()},
      {"missing", "no-such-installer.run", nlohmann::json::object()},
      {"server error", "bw-update.run", {{"status", 500}}},
  };
  for (const auto& c : cases) {
    server.clearFaults();
    if (!c.fault.empty()) server.setFault(c.file, c.fault);
    server.setSoftUpdateReply(offer(c.file));
    Outcome r = selfpatch("800");
    EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find("下载升级文件失败"), std::string::npos) << c.name << ": " << r.output;
    EXPECT_FALSE(fs::exists(updateDir() / c.file)) << c.name;
    EXPECT_FALSE(fs::exists(updateDir() / (c.file + ".part"))) << c.name;
  }
  EXPECT_FALSE(fs::exists(data / "installer-ran"));
}

TEST_F(SelfpatchTest, SaysSoWhenThereIsNothingToDo) {
  // The installed program beside the updater is version 1.0.0.1 (padded 001.000.000.001).
  fs::copy_file(fs::path(BW_BIN_DIR) / "blockwright-cli", exe / "blockwright-cli");
  std::string replies[] = {"[]", "NULL", offer("bw-update.run", "009.000.000.000", "801"),
                           offer("bw-update.run", "009.000.000.000", "80x"), offer("bw-update.run", "001.000.000.001")};
  for (const auto& reply : replies) {
    server.setSoftUpdateReply(reply);
    Outcome r = selfpatch("800");
    EXPECT_EQ(r.exitCode, 0) << reply;
    EXPECT_NE(r.output.find("当前已是最新版本,无需升级"), std::string::npos) << r.output;
  }
  EXPECT_EQ(fileRequests(), 0u);
  EXPECT_FALSE(fs::exists(updateDir() / "bw-update.run"));
}

TEST_F(SelfpatchTest, NeedsOneChannelNumber) {
  for (const char* args : {"", "abc", "800 801"}) EXPECT_EQ(selfpatch(args).exitCode, 2) << args;
  server.setSoftUpdateReply("{not json");
  Outcome r = selfpatch("800");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("升级信息无法读取"), std::string::npos) << r.output;
}
