// The updater, run as a program against the real devserver: it asks for the offer of its
// channel, downloads the installer completely, checks where it came from, what it is and its
// signature, and only then starts it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/common/fs_util.h"
#include "installer/signature.h"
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
    // A script that would note its arguments in the data folder it inherits, were it run.
    writeText(server.filesDir() / "bw-update.run",
              "#!/bin/sh\necho \"ran:$*\" > \"$XDG_DATA_HOME/installer.tmp\"\n"
              "mv \"$XDG_DATA_HOME/installer.tmp\" \"$XDG_DATA_HOME/installer-ran\"\n");
    // A real installer file: the stand-in program with a payload appended, signed with the
    // development key this build trusts.
    fs::path stage = root / "stage";
    writeText(stage / "app" / "readme.txt", "new version\n");
    fs::create_directories(stage / "appdata");
    std::string cmd = "'" BW_BIN_DIR "/bwpack' --installer '" BW_BIN_DIR "/update_stand_in' --stage '" +
                      stage.string() + "' --out '" + (server.filesDir() / "bw-update.bin").string() + "' >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(bw::readFile(BW_DEV_SIGNING_KEY, devKey));
    sign("bw-update.bin");
  }

  // Writes files/<name>.sig, signed with `key` (the development key by default).
  void sign(const std::string& name, const std::string& key = {}) {
    std::string sig;
    ASSERT_EQ(bw::installer::signFile(server.filesDir() / name, key.empty() ? devKey : key, sig), "");
    writeText(server.filesDir() / (name + ".sig"), sig);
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
  std::string devKey;
};

}  // namespace

TEST_F(SelfpatchTest, DownloadsTheOfferedInstallerCompletelyAndStartsIt) {
  server.setSoftUpdateReply(offer("bw-update.bin"));
  Outcome r = selfpatch("800");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(readText(updateDir() / "bw-update.bin"), readText(server.filesDir() / "bw-update.bin"));
  EXPECT_FALSE(fs::exists(updateDir() / "bw-update.bin.part"));
  ASSERT_TRUE(installerRan()) << r.output;
  EXPECT_EQ(readText(data / "installer-ran"), "ran:--silent\n");

  bool asked = false;
  for (const auto& e : server.log())
    if (e.value("act", "") == "softUpdate") asked = e["body"] == "act=softUpdate&version=v2&pushMan=800&";
  EXPECT_TRUE(asked);
}

// The updater of a build configured without an update key: the installer is signed with
// the development key, whose private half anyone can read, and must never start.
TEST_F(SelfpatchTest, ABuildWithoutAnUpdateKeyStartsNoUpdate) {
  fs::copy_file(fs::path(BW_BIN_DIR) / "selfpatch_keyless", exe / "selfpatch", fs::copy_options::overwrite_existing);
  server.setSoftUpdateReply(offer("bw-update.bin"));
  Outcome r = selfpatch("800");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("此版本不接受在线升级"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(data / "installer-ran"));
  EXPECT_EQ(fileRequests(), 0u) << "nothing is even downloaded";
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

TEST_F(SelfpatchTest, NeverStartsAForgedUpdate) {
  // Another key pair, as a forger would have.
  std::string otherKey =
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIHi7YnkbtiWRF1JuZ9+TKUKokMw0o6SM675h8cedd6hK\n-----END PRIVATE "
      "KEY-----\n";
  std::string good = readText(server.filesDir() / "bw-update.bin");
  std::string goodSig = readText(server.filesDir() / "bw-update.bin.sig");
  writeText(server.filesDir() / "unsigned.bin", good);
  writeText(server.filesDir() / "other-key.bin", good);
  sign("other-key.bin", otherKey);
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 1;
  writeText(server.filesDir() / "tampered.bin", tampered);
  writeText(server.filesDir() / "tampered.bin.sig", goodSig);
  writeText(server.filesDir() / "short-sig.bin", good);
  writeText(server.filesDir() / "short-sig.bin.sig", goodSig.substr(0, 63));
  sign("bw-update.run");  // a script, even with a valid signature, is not an installer
  writeText(server.filesDir() / "elf-only.bin", good.substr(0, 64));
  sign("elf-only.bin");

  struct Case {
    const char* name;
    std::string url;
    const char* why;
  } cases[] = {
      {"a script", server.siteUrl() + "/files/bw-update.run", "not a Blockwright installer"},
      {"no payload", server.siteUrl() + "/files/elf-only.bin", "not a Blockwright installer"},
      {"no signature", server.siteUrl() + "/files/unsigned.bin", "signature could not be fetched"},
      {"another key", server.siteUrl() + "/files/other-key.bin", "signature does not check"},
      {"changed after signing", server.siteUrl() + "/files/tampered.bin", "signature does not check"},
      {"cut signature", server.siteUrl() + "/files/short-sig.bin", "signature is missing or damaged"},
  };
  for (const auto& c : cases) {
    server.setSoftUpdateReply(R"({"pushMan":"800","version":"009.000.000.000","targetUrl":")" + c.url +
                              R"(","feature":""})");
    Outcome r = selfpatch("800");
    EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find("升级文件未通过校验,已删除"), std::string::npos) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.why), std::string::npos) << c.name << ": " << r.output;
    EXPECT_TRUE(fs::is_empty(updateDir())) << c.name;
  }
  EXPECT_FALSE(fs::exists(data / "installer-ran"));
}

TEST_F(SelfpatchTest, FetchesUpdatesOnlyFromTheInterfaceServer) {
  // The same devserver under another name, another port, another scheme, or hidden behind
  // user information: none of them is the configured interface server.
  std::string site = server.siteUrl();
  std::string port = site.substr(site.rfind(':') + 1);
  std::string urls[] = {
      "http://localhost:" + port + "/files/bw-update.bin",
      "http://127.0.0.1:" + std::to_string(std::stoi(port) + 1) + "/files/bw-update.bin",
      "https://127.0.0.1:" + port + "/files/bw-update.bin",
      "http://127.0.0.1:" + port + "@localhost:" + port + "/files/bw-update.bin",
      "file:///etc/passwd",
  };
  for (const auto& url : urls) {
    server.setSoftUpdateReply(R"({"pushMan":"800","version":"009.000.000.000","targetUrl":")" + url +
                              R"(","feature":""})");
    Outcome r = selfpatch("800");
    EXPECT_EQ(r.exitCode, 1) << url << ": " << r.output;
    EXPECT_NE(r.output.find("升级文件的来源不可信"), std::string::npos) << url << ": " << r.output;
  }
  EXPECT_EQ(fileRequests(), 0u);
  EXPECT_FALSE(fs::exists(data / "installer-ran"));
}
