// blockwright-cli end to end: the real program, the real devserver on 127.0.0.1, the real
// download engine; a pack made from catalog links, downloaded, unpacked, started, renamed and
// deleted, and a shared pack imported by its code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace {

struct CliRun {
  int rc = -1;
  std::string out;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class CliEndToEnd : public ::testing::Test {
 protected:
  CliEndToEnd()
      : server(dir / "server"),
        data(std::string("XDG_DATA_HOME"), (dir / "data").string()),
        config(std::string("XDG_CONFIG_HOME"), (dir / "config").string()),
        runtime(std::string("XDG_RUNTIME_DIR"), (dir / "run").string()),
        deploy(std::string("BLOCKWRIGHT_DEPLOY"), (dir / "deploy.ini").string()) {
    ::mkdir((dir / "run").c_str(), 0700);
    server.writeDeployIni(dir / "deploy.ini");
    std::filesystem::create_directories(dir / "disk");
  }

  CliRun cli(const std::vector<std::string>& args) { return cliAt(std::string(BW_BIN_DIR) + "/blockwright-cli", args); }

  CliRun cliAt(const std::string& program, const std::vector<std::string>& args) {
    std::string cmd = quote(program);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " </dev/null 2>&1";
    CliRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int status = ::pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  // The bwpk://down= links of a catalog page, as a click would hand them over.
  std::vector<nlohmann::json> catalog(const std::string& path, std::vector<std::string>& links) {
    auto reply = bwtest::httpRequest("GET", server.siteUrl() + path);
    EXPECT_EQ(reply.status, 200) << path;
    std::vector<nlohmann::json> records;
    std::regex href("href=\"(bwpk://down=[^\"]*)\"");
    for (std::sregex_iterator it(reply.body.begin(), reply.body.end(), href), end; it != end; ++it) {
      std::string link = bwtest::htmlUnescape((*it)[1].str());
      links.push_back(link);
      records.push_back(nlohmann::json::parse(link.substr(12)));
    }
    return records;
  }

  bwtest::TempDir dir;
  bwtest::DevServer server;
  bwtest::ScopedEnv data, config, runtime, deploy;
};

std::set<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
  std::set<std::filesystem::path> files;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) files.insert(e.path());
  return files;
}

// The sample launcher proves it ran by leaving a new file in the pack.
std::filesystem::path waitForNewFile(const std::filesystem::path& folder,
                                     const std::set<std::filesystem::path>& before) {
  for (int i = 0; i < 100; ++i) {
    for (const auto& f : filesIn(folder))
      if (!before.count(f)) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

TEST_F(CliEndToEnd, CreateRunRenameDeleteAndImport) {
  CliRun r = cli({"list"});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("no download location"), std::string::npos) << r.out;
  r = cli({"location", (dir / "disk").string()});
  ASSERT_EQ(r.rc, 0) << r.out;

  std::vector<std::string> gameLinks, modLinks;
  auto games = catalog("/list/game?ver=v2", gameLinks);
  auto mods = catalog("/list/mod?from=add&ver=v2", modLinks);
  ASSERT_FALSE(games.empty());
  std::string game, mod;
  nlohmann::json gameRecord;
  for (std::size_t i = 0; i < games.size() && game.empty(); ++i)
    if (games[i].value("type", 0) == 1) game = gameLinks[i], gameRecord = games[i];
  for (std::size_t i = 0; i < mods.size() && mod.empty(); ++i)
    if (mods[i].value("type", 0) == 2 && mods[i].value("zip", 0) == 0) mod = modLinks[i];
  ASSERT_FALSE(game.empty());
  ASSERT_FALSE(mod.empty());

  r = cli({"create", "--timeout", "120", game, mod});
  ASSERT_EQ(r.rc, 0) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("pack \"([^\"]+)\" is ready in (.+)\n"))) << r.out;
  std::string name = m[1];
  std::filesystem::path folder = m[2].str();
  EXPECT_EQ(folder, dir / "disk/Blockwright" / name);
  EXPECT_TRUE(std::filesystem::exists(folder / ".minecraft/mods")) << r.out;

  r = cli({"list"});
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find(name + "\n    configured"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("未调试"), std::string::npos) << r.out;

  auto before = filesIn(folder);
  r = cli({"run", name});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_FALSE(waitForNewFile(folder, before).empty()) << "the game launcher left its marker";
  r = cli({"list"});
  EXPECT_EQ(r.out.find("未调试"), std::string::npos) << "the last run is recorded\n" << r.out;

  r = cli({"rename", name, "Renamed pack"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("整合包名称修改成功"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "disk/Blockwright/Renamed pack"));
  EXPECT_FALSE(std::filesystem::exists(folder));

  r = cli({"delete", "Renamed pack"});  // no terminal to ask and no --yes: nothing happens
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "disk/Blockwright/Renamed pack"));
  r = cli({"--yes", "delete", "Renamed pack"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "disk/Blockwright/Renamed pack"));
  EXPECT_FALSE(std::filesystem::is_empty(dir / "disk/Blockwright/Resources")) << "archives stay for other packs";

  r = cli({"--yes", "import", "--timeout", "120", "DEMO2024"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("生存冒险整合包"), std::string::npos) << r.out;
  r = cli({"list"});
  EXPECT_NE(r.out.find("生存冒险整合包\n    configured"), std::string::npos) << r.out;

  r = cli({"resume", "--timeout", "60"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("every pack is configured"), std::string::npos) << r.out;
}

TEST_F(CliEndToEnd, WithoutTheDownloadEngineCreateStopsWithAReason) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  std::vector<std::string> links;
  catalog("/list/game?ver=v2", links);
  ASSERT_FALSE(links.empty());
  // The program loads the engine from its own folder: a copy elsewhere has none.
  std::filesystem::create_directories(dir / "bare");
  std::filesystem::copy_file(std::string(BW_BIN_DIR) + "/blockwright-cli", dir / "bare/blockwright-cli");
  CliRun r = cliAt((dir / "bare/blockwright-cli").string(), {"create", "--timeout", "60", links[0]});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("could not be loaded"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("gave up"), std::string::npos) << "it says why at once instead of waiting\n" << r.out;
  r = cliAt((dir / "bare/blockwright-cli").string(), {"resume", "--timeout", "60"});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("could not be loaded"), std::string::npos) << r.out;
  r = cli({"list"});
  EXPECT_NE(r.out.find("not configured yet"), std::string::npos) << "the pack stays recorded\n" << r.out;
}

TEST_F(CliEndToEnd, ClearErrorsAndExitCodes) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* says;
  } cases[] = {
      {{"frobnicate"}, 2, "unknown command"},
      {{"create"}, 2, "usage"},
      {{"create", "https://example.com/x"}, 2, "not a catalog link"},
      {{"run", "nope"}, 1, "no pack named"},
      {{"location", (dir / "missing").string()}, 1, "你选择的路径不存在,请重新选择"},
      {{"create", "bwpk://down={\"resId\":\"A\",\"type\":1,\"size\":\"1\",\"url\":\"ftp%3A%2F%2Fh%2Fg.zip\"}"},
       1,
       "资源信息不安全"},
  };
  for (const auto& c : cases) {
    CliRun r = cli(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args[0] << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

// A pack whose download the server refuses stays unfinished; the terminal says why nothing
// moves, and deleting that pack leaves the game another pack shares with it.
TEST_F(CliEndToEnd, AnUnfinishedPackSaysWhyAndGoesWithoutTakingWhatOthersUse) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  std::vector<std::string> links;
  catalog("/list/game?ver=v2", links);
  ASSERT_FALSE(links.empty());
  CliRun r = cli({"create", "--timeout", "60", links[0]});
  ASSERT_EQ(r.rc, 0) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("pack \"([^\"]+)\" is ready"))) << r.out;
  std::string done = m[1];

  std::string url;
  for (char c : server.siteUrl() + "/files/no-such-mod.jar")
    url += c == ':' ? std::string("%3A") : c == '/' ? std::string("%2F") : std::string(1, c);
  std::string gone = "bwpk://down={\"name\":\"Gone\",\"resId\":\"" + std::string(32, 'E') +
                     "\",\"size\":\"1\",\"url\":\"" + url + "\",\"type\":2,\"zip\":0}";
  r = cli({"create", "--timeout", "4", links[0], gone});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("404"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("gave up after 4 s"), std::string::npos) << r.out;
  r = cli({"list"});
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("([^\n]+)\n    not configured yet"))) << r.out;
  std::string unfinished = m[1];
  ASSERT_NE(unfinished, done);

  r = cli({"--yes", "delete", unfinished});
  EXPECT_EQ(r.rc, 0) << r.out;
  r = cli({"run", done});
  EXPECT_EQ(r.rc, 0) << "the game of the other pack is still known\n" << r.out;
}

}  // namespace
