// blockwright-cli end to end: the real program, the real devserver on 127.0.0.1, the real
// download engine; a pack made from catalog links, downloaded, unpacked, started, renamed and
// deleted, and a shared pack imported by its code.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "core/common/codec.h"
#include "engine/scripted_server.h"
#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace {

struct CliRun {
  int rc = -1;
  std::string out;
};

// Wraps s in single quotes for /bin/sh and turns each embedded quote into '\'' (close, escaped
// quote, reopen). For example, it's becomes 'it'\''s'. A link full of braces, double quotes and
// spaces therefore reaches the program as one argument, byte for byte.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Gives each test its own temporary directory and a devserver rooted in it. Scoped XDG data,
// config and runtime variables and the deploy variable point there too, so every CLI started from
// a test reads and writes only inside dir.
class CliEndToEnd : public ::testing::Test {
 protected:
  // Members are built in declaration order (dir, server, then the four ScopedEnv), so dir already
  // exists when server and the paths below are made from it.
  CliEndToEnd()
      : server(dir / "server"),
        data(std::string("XDG_DATA_HOME"), (dir / "data").string()),
        config(std::string("XDG_CONFIG_HOME"), (dir / "config").string()),
        runtime(std::string("XDG_RUNTIME_DIR"), (dir / "run").string()),
        deploy(std::string("BLOCKWRIGHT_DEPLOY"), (dir / "deploy.ini").string()) {
    ::mkdir((dir / "run").c_str(), 0700);
    // The CLI finds this file through BLOCKWRIGHT_DEPLOY. The Ctrl-C test copies it and rewrites
    // its Interface= line to send requests elsewhere.
    server.writeDeployIni(dir / "deploy.ini");
    // The folder tests hand to `location`; packs then land in disk/Blockwright/<name> and
    // downloads in disk/Blockwright/Resources.
    std::filesystem::create_directories(dir / "disk");
  }

  // Runs the built program from BW_BIN_DIR. That is also the folder it loads the download engine
  // from, which the bare-copy test relies on.
  CliRun cli(const std::vector<std::string>& args) { return cliAt(std::string(BW_BIN_DIR) + "/blockwright-cli", args); }

  // Runs program through the shell with stdin from /dev/null, so any confirmation prompt gets no
  // answer and commands that ask must be given --yes. Stderr is merged into out in the order
  // written.
  CliRun cliAt(const std::string& program, const std::vector<std::string>& args) {
    std::string cmd = quote(program);
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " </dev/null 2>&1";
    CliRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    // Reads until fread returns 0 at end of output. pclose then waits for the process, so out is
    // complete before rc is set.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    int status = ::pclose(p);
    // A run ended by a signal gives -1, which never equals the 0, 1 or 2 the tests expect.
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  // The bwpk://down= links of a catalog page, as a click would hand them over.
  std::vector<nlohmann::json> catalog(const std::string& path, std::vector<std::string>& links) {
    // Any status other than 200 is recorded as a failure, but parsing continues, so an error page
    // simply yields no links.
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

  // The catalog link of the resource `resId` on a catalog page.
  std::string linkOf(const std::string& page, const std::string& resId) {
    std::vector<std::string> links;
    auto records = catalog(page, links);
    // The first record whose resId matches wins. With no match the failure is recorded and an
    // empty link is returned, so the test goes on and the CLI rejects it.
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].value("resId", "") == resId) return links[i];
    ADD_FAILURE() << "no catalog link for " << resId;
    return {};
  }
  // The v2 game page entry for kGame1710, used by most tests as the pack's game.
  std::string gameLink() { return linkOf("/list/game?ver=v2", kGame1710); }

  bwtest::TempDir dir;
  bwtest::DevServer server;
  bwtest::ScopedEnv data, config, runtime, deploy;

  // resId matched on the game page. The scripted shared-pack reply in the UTF-8 test also uses it
  // as its game.
  static constexpr const char* kGame1710 = "F40D01CD91DB5CAB6B1CD7991BEC9EF4";
};

// A link as a catalog page would send it, for a mod at any address.
std::string handLink(const std::string& name, const std::string& resId, const std::string& url) {
  std::string encoded;
  for (char c : url) encoded += c == ':' ? std::string("%3A") : c == '/' ? std::string("%2F") : std::string(1, c);
  return "bwpk://down={\"name\":\"" + name + "\",\"resId\":\"" + resId + "\",\"size\":\"1\",\"url\":\"" + encoded +
         "\",\"type\":2,\"zip\":0}";
}

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string packNameIn(const std::string& out) {
  std::smatch m;
  // Empty when no "is ready" line was printed, which then makes a later delete or run fail
  // visibly.
  return std::regex_search(out, m, std::regex("pack \"([^\"]+)\" is ready")) ? m[1].str() : std::string();
}

// Collects regular files at any depth. The error_code overload makes a missing folder give an
// empty set instead of throwing.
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
  // Polls up to 100 times, 100 ms apart, so about 10 seconds, because the launcher may write after
  // `run` has returned. It returns the first file absent from before, or an empty path on timeout.
  for (int i = 0; i < 100; ++i) {
    for (const auto& f : filesIn(folder))
      if (!before.count(f)) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

TEST_F(CliEndToEnd, CreateRunRenameDeleteAndImport) {
  CliRun r = cli({"list"});
  // Before any location is set, even a read-only command exits 1.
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
  // Takes the first type-1 record from the game page and the first mod with type 2 and zip 0. The
  // `&& game.empty()` stops the loop at the first hit.
  for (std::size_t i = 0; i < games.size() && game.empty(); ++i)
    if (games[i].value("type", 0) == 1) game = gameLinks[i], gameRecord = games[i];
  for (std::size_t i = 0; i < mods.size() && mod.empty(); ++i)
    if (mods[i].value("type", 0) == 2 && mods[i].value("zip", 0) == 0) mod = modLinks[i];
  ASSERT_FALSE(game.empty());
  ASSERT_FALSE(mod.empty());

  // Makes one pack from both links, waiting at most 120 seconds for the downloads.
  r = cli({"create", "--timeout", "120", game, mod});
  ASSERT_EQ(r.rc, 0) << r.out;
  std::smatch m;
  // Group 1 is the pack name and group 2 the folder, up to the end of the line.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("pack \"([^\"]+)\" is ready in (.+)\n"))) << r.out;
  std::string name = m[1];
  std::filesystem::path folder = m[2].str();
  // The pack folder sits under Blockwright inside the chosen location, named after the pack.
  EXPECT_EQ(folder, dir / "disk/Blockwright" / name);
  EXPECT_TRUE(std::filesystem::exists(folder / ".minecraft/mods")) << r.out;

  r = cli({"list"});
  EXPECT_EQ(r.rc, 0);
  // list prints each pack name with its state on the next line, indented by four spaces.
  EXPECT_NE(r.out.find(name + "\n    configured"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("未调试"), std::string::npos) << r.out;

  auto before = filesIn(folder);
  r = cli({"run", name});
  EXPECT_EQ(r.rc, 0) << r.out;
  // The launcher of the served game shows it ran by leaving a file the folder did not have before.
  EXPECT_FALSE(waitForNewFile(folder, before).empty()) << "the game launcher left its marker";
  r = cli({"list"});
  EXPECT_EQ(r.out.find("未调试"), std::string::npos) << "the last run is recorded\n" << r.out;

  // Renaming moves the folder as well: the new one exists and the old path is gone.
  r = cli({"rename", name, "Renamed pack"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("整合包名称修改成功"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "disk/Blockwright/Renamed pack"));
  EXPECT_FALSE(std::filesystem::exists(folder));

  r = cli({"delete", "Renamed pack"});  // no terminal to ask and no --yes: nothing happens
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "disk/Blockwright/Renamed pack"));
  {
    // Enough files for the removal to report progress, nested folders, and links leading
    // out of the pack whose targets must outlive it.
    const auto renamed = dir / "disk/Blockwright/Renamed pack";
    // 3000 files spread over saves/0 to saves/6, each with a region folder. For example, i=10 goes
    // to saves/3/region/r.10.mca.
    for (int i = 0; i < 3000; ++i) {
      auto sub = renamed / "saves" / std::to_string(i % 7) / "region";
      std::filesystem::create_directories(sub);
      std::ofstream(sub / ("r." + std::to_string(i) + ".mca")) << i;
    }
    std::filesystem::create_directories(dir / "outside/keep");
    std::ofstream(dir / "outside/keep/precious.txt") << "mine";
    // One folder link and one file link lead out of the pack into dir/outside, whose contents must
    // survive the delete.
    std::filesystem::create_directory_symlink(dir / "outside/keep", renamed / "linked-folder");
    std::filesystem::create_symlink(dir / "outside/keep/precious.txt", renamed / "saves/linked-file");
  }
  ::setenv("BLOCKWRIGHT_PROGRESS_AFTER_MS", "0", 1);
  r = cli({"--yes", "delete", "Renamed pack"});
  ::unsetenv("BLOCKWRIGHT_PROGRESS_AFTER_MS");
  EXPECT_EQ(r.rc, 0) << r.out;
  // The removal's progress line is matched with its exact wording and count.
  EXPECT_NE(r.out.find("removing \"Renamed pack\": 1024 files"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "disk/Blockwright/Renamed pack"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside/keep/precious.txt")) << "links are removed, not followed";
  // rfind(prefix, 0) == 0 tests for a prefix. No entry starting with ".removing-" may remain in
  // Blockwright once delete returns.
  for (const auto& e : std::filesystem::directory_iterator(dir / "disk/Blockwright"))
    EXPECT_NE(e.path().filename().string().rfind(".removing-", 0), 0u) << "nothing left aside: " << e.path();
  // Deleting a pack leaves the downloaded files in Resources.
  EXPECT_FALSE(std::filesystem::is_empty(dir / "disk/Blockwright/Resources")) << "archives stay for other packs";

  // Imports the shared pack by its code; --yes answers the confirmation, since stdin is /dev/null.
  r = cli({"--yes", "import", "--timeout", "120", "DEMO2024"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("生存冒险整合包"), std::string::npos) << r.out;
  r = cli({"list"});
  EXPECT_NE(r.out.find("生存冒险整合包\n    configured"), std::string::npos) << r.out;
  // An imported pack starts its game like one made from the catalog.
  const auto imported = dir / "disk/Blockwright/生存冒险整合包";
  before = filesIn(imported);
  r = cli({"run", "生存冒险整合包"});
  EXPECT_EQ(r.rc, 0) << r.out;
  // The imported pack's game launcher writes game-started.txt.
  EXPECT_EQ(waitForNewFile(imported, before).filename(), "game-started.txt") << "the imported game's launcher ran";

  // With every pack finished, resume has nothing to fetch and says so, exiting 0.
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
  // Only the executable is copied, so nothing the program loads from its own folder is beside it.
  std::filesystem::copy_file(std::string(BW_BIN_DIR) + "/blockwright-cli", dir / "bare/blockwright-cli");
  CliRun r = cliAt((dir / "bare/blockwright-cli").string(), {"create", "--timeout", "60", links[0]});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("could not be loaded"), std::string::npos) << r.out;
  // The failure is reported before the timeout, so the output has no "gave up".
  EXPECT_EQ(r.out.find("gave up"), std::string::npos) << "it says why at once instead of waiting\n" << r.out;
  r = cliAt((dir / "bare/blockwright-cli").string(), {"resume", "--timeout", "60"});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("could not be loaded"), std::string::npos) << r.out;
  r = cli({"list"});
  // The pack recorded by the failed create stays in the list, marked as not configured yet.
  EXPECT_NE(r.out.find("not configured yet"), std::string::npos) << "the pack stays recorded\n" << r.out;
}

TEST_F(CliEndToEnd, ClearErrorsAndExitCodes) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  // Exit status 2 marks a usage error found in the arguments; 1 marks a refusal at run time.
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* says;
  } cases[] = {
      {{"frobnicate"}, 2, "unknown command"},
      {{"create"}, 2, "usage"},
      {{"create", "https://example.com/x"}, 2, "not a catalog link"},
      // After "--" an argument is a link or a name, never an option.
      {{"create", "--", "--help"}, 2, "not a catalog link"},
      {{"--", "--version"}, 2, "unknown command"},
      {{"run", "nope"}, 1, "no pack named"},
      {{"location", (dir / "missing").string()}, 1, "你选择的路径不存在,请重新选择"},
      {{"create", "bwpk://down={\"resId\":\"A\",\"type\":1,\"size\":\"1\",\"url\":\"ftp%3A%2F%2Fh%2Fg.zip\"}"},
       1,
       "资源信息不安全"},
  };
  // Each refusal must also be printed as an error, never as a "warning:".
  for (const auto& c : cases) {
    CliRun r = cli(c.args);
    EXPECT_EQ(r.rc, c.rc) << c.args[0] << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("warning:"), std::string::npos) << "a refusal that stops the command is an error\n" << r.out;
  }

  // A file name no file system takes is refused at once, and the terminal shows the start
  // of the link, not all of it.
  const std::string huge(10000, 'n');
  // A 10000-character file name and a URL on port 1 of the loopback. The name must be refused
  // before any download is tried, within the 20-second timeout.
  CliRun r = cli({"create", "--timeout", "20",
                  "bwpk://down={\"name\":\"" + huge + "\",\"resId\":\"" + std::string(32, 'F') +
                      "\",\"type\":2,\"size\":\"1\",\"url\":\"http%3A%2F%2F127.0.0.1%3A1%2F" + huge + ".jar\"}"});
  EXPECT_EQ(r.rc, 1) << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("文件名过长"), std::string::npos) << r.out.substr(0, 2000);
  // The whole output stays under 2000 bytes, so the 10000-character link cannot have been echoed
  // in full.
  EXPECT_LT(r.out.size(), 2000u) << r.out.substr(0, 2000);
}

// A pack whose download the server refuses stays unfinished; the terminal says why nothing
// moves, and deleting that pack leaves the game another pack shares with it.
TEST_F(CliEndToEnd, AnUnfinishedPackSaysWhyAndGoesWithoutTakingWhatOthersUse) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  std::vector<std::string> links;
  catalog("/list/game?ver=v2", links);
  ASSERT_FALSE(links.empty());
  // The first pack uses only the game and must finish, so it can share that game with the failing
  // pack below.
  CliRun r = cli({"create", "--timeout", "60", links[0]});
  ASSERT_EQ(r.rc, 0) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("pack \"([^\"]+)\" is ready"))) << r.out;
  std::string done = m[1];

  std::string url;
  // Same encoding as handLink: only ':' and '/' become %3A and %2F.
  for (char c : server.siteUrl() + "/files/no-such-mod.jar")
    url += c == ':' ? std::string("%3A") : c == '/' ? std::string("%2F") : std::string(1, c);
  std::string gone = "bwpk://down={\"name\":\"Gone\",\"resId\":\"" + std::string(32, 'E') +
                     "\",\"size\":\"1\",\"url\":\"" + url + "\",\"type\":2,\"zip\":0}";
  r = cli({"create", "--timeout", "60", links[0], gone});
  EXPECT_EQ(r.rc, 1) << r.out;
  // The message names the resource, the file name taken from the URL, and the HTTP status.
  EXPECT_NE(r.out.find("error: Gone (no-such-mod.jar) could not be downloaded: HTTP 404"), std::string::npos) << r.out;
  // A 404 ends the wait at once instead of running into the 60-second timeout; the engine's raw
  // fail_code field never reaches the terminal.
  EXPECT_EQ(r.out.find("gave up"), std::string::npos) << "a missing file stops the wait at once\n" << r.out;
  EXPECT_EQ(r.out.find("fail_code"), std::string::npos) << r.out;
  r = cli({"list"});
  // The line just before "    not configured yet" is the unfinished pack's name.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("([^\n]+)\n    not configured yet"))) << r.out;
  std::string unfinished = m[1];
  ASSERT_NE(unfinished, done);

  r = cli({"--yes", "delete", unfinished});
  EXPECT_EQ(r.rc, 0) << r.out;
  // Deleting the unfinished pack must not take the game that the finished pack still needs.
  r = cli({"run", done});
  EXPECT_EQ(r.rc, 0) << "the game of the other pack is still known\n" << r.out;
}

// A file fetched for one resource is never taken for another whose URL ends in the same
// name: the pack that uses the real resource gets the real bytes.
TEST_F(CliEndToEnd, AFileOfTheSameNameFromElsewhereNeverReachesAnotherPack) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  // Answers every request with the same body, whatever the path.
  bwtest::ScriptedServer foreign(
      [](const std::string&, int) { return bwtest::ScriptedServer::answer("200 OK", "", "FOREIGN BYTES"); });
  // The foreign URL ends in copperpipes-1.7.10.jar, the same file name as a file on the devserver,
  // but under a different resId.
  CliRun r = cli({"create", "--timeout", "120", gameLink(),
                  handLink("Not copper pipes", std::string(32, 'F'), foreign.url("/x/copperpipes-1.7.10.jar"))});
  ASSERT_EQ(r.rc, 0) << r.out;
  r = cli({"--yes", "import", "--timeout", "120", "DEMO2024"});
  ASSERT_EQ(r.rc, 0) << r.out;
  const std::string real = readAll(server.filesDir() / "copperpipes-1.7.10.jar");
  ASSERT_FALSE(real.empty());
  bool found = false;
  // No mod file in the imported pack may hold the foreign body, and at least one must equal the
  // devserver's copy.
  for (const auto& f :
       std::filesystem::recursive_directory_iterator(dir / "disk/Blockwright/生存冒险整合包/.minecraft/mods")) {
    if (!f.is_regular_file()) continue;
    const std::string bytes = readAll(f.path());
    EXPECT_NE(bytes, "FOREIGN BYTES") << f.path();
    found |= bytes == real;
  }
  EXPECT_TRUE(found) << "the shared pack holds the real copper pipes";
}

// A broken archive in the resources folder is not reused for ever: it goes, and the next
// resume fetches it again and finishes the pack.
TEST_F(CliEndToEnd, ABrokenArchiveIsRemovedAndFetchedAgain) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  CliRun r = cli({"create", "--timeout", "120", gameLink()});
  ASSERT_EQ(r.rc, 0) << r.out;
  // The game's archive, downloaded into Resources by the create above.
  const auto zip = dir / "disk/Blockwright/Resources/minecraft-1.7.10.zip";
  ASSERT_TRUE(std::filesystem::exists(zip));
  // The file keeps a zip signature at its start, but the rest is not an archive.
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << "PK\x03\x04 this is not an archive any more";
  // Deleting the pack leaves the broken archive in Resources, so the next create finds it there.
  ASSERT_EQ(cli({"--yes", "delete", packNameIn(r.out)}).rc, 0);

  r = cli({"create", "--timeout", "120", gameLink()});
  // This create fails with 1, removes the broken file and points to resume, without retrying on
  // its own.
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("the broken file was removed; resume fetches it again"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("retrying"), std::string::npos) << "nothing retries before the resume\n" << r.out;
  EXPECT_FALSE(std::filesystem::exists(zip));
  r = cli({"resume", "--timeout", "120"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("every pack is configured"), std::string::npos) << r.out;
  // After resume the archive matches the served copy byte for byte.
  EXPECT_EQ(readAll(zip), readAll(server.filesDir() / "minecraft-1.7.10.zip"));
}

// Commands that only read create no folder, and a location that is relative or missing
// counts as not set, with a message.
TEST_F(CliEndToEnd, ReadingCommandsCreateNoFolderAndAnUnusableLocationCountsAsNotSet) {
  // The config file under the fixture's XDG_DATA_HOME. Writing DOWNDRIVE there sets a location
  // without going through the `location` command.
  const auto configFile = dir / "data/blockwright/config.ini";
  const std::string relative = "bw-relative-location-" + std::to_string(::getpid());
  const struct {
    std::string drive;
    const char* says;
  } cases[] = {{(dir / "gone/drive").string(), "is not an existing folder"}, {relative, "is not an absolute path"}};
  for (const auto& c : cases) {
    std::filesystem::create_directories(configFile.parent_path());
    std::ofstream(configFile, std::ios::trunc) << "[MAIN]\nDOWNDRIVE=" << c.drive << "\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"paths"}, {"list"}, {"location"}, {"run", "x"}, {"resume"}}) {
      CliRun r = cli(args);
      EXPECT_NE(r.out.find(c.says), std::string::npos) << args[0] << "\n" << r.out;
      // paths and a bare location only report the problem. The other commands also exit 1 and say
      // no location is set.
      if (args[0] != "paths" && args[0] != "location") {
        EXPECT_EQ(r.rc, 1) << r.out;
        EXPECT_NE(r.out.find("no download location is set"), std::string::npos) << r.out;
      }
    }
    // No read of the config may create the missing location or any of its parents.
    EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
    EXPECT_FALSE(std::filesystem::exists(relative));
  }
}

// After the location changed, a pack whose folder is not there is shown as missing; deleting
// an unfinished pack takes its partial downloads along.
TEST_F(CliEndToEnd, MissingPacksAreShownAndDeleteLeavesNoPartialFiles) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  CliRun r = cli({"create", "--timeout", "120", gameLink()});
  ASSERT_EQ(r.rc, 0) << r.out;
  const std::string done = packNameIn(r.out);
  std::filesystem::create_directories(dir / "disk2");
  // The location moves to disk2, while the finished pack's folder stays under disk.
  ASSERT_EQ(cli({"location", (dir / "disk2").string()}).rc, 0);
  r = cli({"list"});
  EXPECT_NE(r.out.find(done + "\n    missing (no folder in " + (dir / "disk2/Blockwright").string() + ")"),
            std::string::npos)
      << r.out;

  // A download cut short again and again leaves a partial file when the wait ends.
  server.setFault("large.bin", {{"closeAfter", 200000}});
  // A 3-second timeout ends the wait while large.bin, the download the check below expects for
  // this mod, is still partial.
  r = cli({"create", "--timeout", "3", gameLink(),
           linkOf("/list/mod?from=add&ver=v2", "A3867471A99E0831FA58F592B4E4F8CC")});
  EXPECT_EQ(r.rc, 1) << r.out;
  const auto resources = dir / "disk2/Blockwright/Resources";
  // A partial download is kept under its final name plus .bwpart.
  ASSERT_TRUE(std::filesystem::exists(resources / "large.bin.bwpart")) << r.out;
  r = cli({"list"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("([^\n]+)\n    not configured yet"))) << r.out;
  r = cli({"--yes", "delete", m[1].str()});
  EXPECT_EQ(r.rc, 0) << r.out;
  // After the delete, no .bwpart file remains in Resources.
  for (const auto& f : std::filesystem::directory_iterator(resources))
    EXPECT_EQ(f.path().string().find(".bwpart"), std::string::npos) << f.path();
}

// Names from servers and from the command line reach the terminal as valid UTF-8 with
// their control characters shown, never acted on.
TEST_F(CliEndToEnd, EveryPrintedLineIsValidUtf8WithoutControlCharacters) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  // A URL holding invalid bytes and a terminal escape sequence. It is rejected as a usage error
  // (2) and echoed with each bad byte shown as \xNN.
  CliRun r = cli({"create", "https://bad\xFF\xFE/\x1B]0;owned\x07"});
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.out.find("\\xFF\\xFE/\\x1B]0;owned\\x07"), std::string::npos) << r.out;
  r = cli({"create", "--timeout", "120", gameLink()});
  ASSERT_EQ(r.rc, 0) << r.out;
  const std::string name = packNameIn(r.out);
  // A new name that is not valid UTF-8 is refused.
  r = cli({"rename", name, "bad \xFF name"});
  EXPECT_EQ(r.rc, 1) << r.out;
  // A name made only of spaces counts as empty.
  r = cli({"rename", name, "   "});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_NE(r.out.find("整合包名称不能为空"), std::string::npos) << r.out;
  // A mod whose name carries a terminal escape, from a shared pack's server.
  server.setFault("act=downMasterInfo",
                  {{"reply", nlohmann::json{{"code", 0},
                                            {"status", 200},
                                            {"data",
                                             {{"viewName", "Esc%1B%5B31mPack"},
                                              {"createrName", "x"},
                                              {"game",
                                               {{"name", "G%1B%5D0%3Bt%07"},
                                                {"resId", kGame1710},
                                                {"size", "1"},
                                                {"type", 1},
                                                {"url", server.siteUrl() + "/files/minecraft-1.7.10.zip"}}}}}}
                                 .dump()}});
  // Without --yes and with stdin at /dev/null, the prompt gets no answer, but the pack details are
  // printed first.
  r = cli({"import", "ANYCODE1"});  // asks, gets no answer without a terminal
  for (const CliRun& run : {r, cli({"list"})}) {
    EXPECT_TRUE(bw::isValidUtf8(run.out)) << run.out;
    // Every byte must be a newline or at least 0x20; the unsigned cast lets UTF-8 bytes of 0x80
    // and above pass.
    for (char c : run.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c) << run.out;
  }
  // The game name's ESC and BEL appear as \x1B and \x07 text.
  EXPECT_NE(r.out.find("G\\x1B]0;t\\x07"), std::string::npos) << r.out;
}

// Against servers that refuse, trickle or answer nonsense, and a disk that fills up, every
// case ends by itself with a message in words and exit status 1, and no file under a final
// name holds partial bytes.
TEST_F(CliEndToEnd, HostileServersEndEachCaseWithAClearMessage) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  const auto resources = dir / "disk/Blockwright/Resources";
  // A 200000-byte file served under rateLimit 50, so its download cannot finish in time.
  std::ofstream(server.filesDir() / "trickle.jar", std::ios::binary) << std::string(200000, 'T');
  server.setFault("trickle.jar", {{"rateLimit", 50}});
  // Kept set for all runs of this test; the trickle case is expected to end with "stalled".
  bwtest::ScopedEnv stall("XLDL_STALL_SECONDS", "2");
  const struct {
    std::string link, file, says;
  } downloads[] = {
      {handLink("Gone", std::string(32, 'A'), server.siteUrl() + "/files/gone.jar"), "gone.jar", "HTTP 404"},
      {handLink("Refused", std::string(32, 'B'), "http://127.0.0.1:1/files/refused.jar"), "refused.jar",
       "connection refused"},
      {handLink("Trickle", std::string(32, 'C'), server.siteUrl() + "/files/trickle.jar"), "trickle.jar", "stalled"},
  };
  for (const auto& d : downloads) {
    CliRun r = cli({"create", "--timeout", "240", gameLink(), d.link});
    // The full output goes to the test log even when every check passes.
    std::cout << "--- create " << d.file << " (exit " << r.rc << ")\n" << r.out;
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_NE(r.out.find("error: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(d.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("gave up"), std::string::npos) << "it ends by itself\n" << r.out;
    EXPECT_EQ(r.out.find("fail_code"), std::string::npos) << r.out;
    // A failed download leaves nothing under its final file name.
    EXPECT_FALSE(std::filesystem::exists(resources / d.file));
  }
  const struct {
    const char* code;
    const char* says;
  } imports[] = {{"NOTJSON1", "服务器的回复无法读取,请稍后重试"},
                 {"EMPTY001", "这个整合包是空的,没有可以导入的资源"},
                 {"ERR00500", "服务器繁忙,请稍后再试"},
                 {"NOSUCH99", "没有找到提取码为 NOSUCH99 的整合包"}};
  for (const auto& i : imports) {
    CliRun r = cli({"--yes", "import", "--timeout", "240", i.code});
    std::cout << "--- import " << i.code << " (exit " << r.rc << ")\n" << r.out;
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_NE(r.out.find(std::string("error: ")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(i.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("gave up"), std::string::npos) << r.out;
  }
}

TEST_F(CliEndToEnd, AFullDiskIsSaidWithTheFolderAndTheSpaceNeeded) {
  const auto small = dir / "small";
  std::filesystem::create_directories(small);
  // Needs root to mount a 600 KB tmpfs over small; otherwise the test is skipped.
  if (::geteuid() != 0 || ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=600k") != 0)
    GTEST_SKIP() << "a small disk needs root (mount -t tmpfs)";
  // The destructor lazily detaches the mount however the test ends.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};
  ASSERT_EQ(cli({"location", small.string()}).rc, 0);
  CliRun r = cli({"create", "--timeout", "240", gameLink(),
                  linkOf("/list/mod?from=add&ver=v2", "A3867471A99E0831FA58F592B4E4F8CC")});
  std::cout << "--- create on a full disk (exit " << r.rc << ")\n" << r.out;
  EXPECT_EQ(r.rc, 1) << r.out;
  const auto resources = small / "Blockwright/Resources";
  // The message names the Resources folder that filled up.
  EXPECT_NE(r.out.find("could not be downloaded: disk full in " + resources.string()), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("more needed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("gave up"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(resources / "large.bin"));
  // What was written stays, resumable.
  EXPECT_TRUE(std::filesystem::exists(resources / "large.bin.bwpart.meta")) << r.out;
  EXPECT_GT(std::filesystem::file_size(resources / "large.bin.bwpart"), 0u);
}

// Ctrl-C while the interface server has not answered yet: nothing was started, and the
// program does not claim that `resume` goes on with anything.
TEST_F(CliEndToEnd, CtrlCBeforeAnythingStartedSaysSo) {
  ASSERT_EQ(cli({"location", (dir / "disk").string()}).rc, 0);
  // An interface server that takes the request and holds its answer back until the end.
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false, release = false;
  // Marks the request as arrived, wakes the test, then blocks until release before answering with
  // an empty JSON array.
  bwtest::ScriptedServer slow([&](const std::string&, int) {
    std::unique_lock lock(m);
    arrived = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return bwtest::ScriptedServer::answer("200 OK", "", "[]");
  });
  struct Release {  // lets the server's answer go however the test ends
    std::mutex& m;
    std::condition_variable& cv;
    bool& release;
    // release is set under the lock before notify_all, so the handler's predicate sees it and its
    // wait ends.
    ~Release() {
      {
        std::lock_guard lock(m);
        release = true;
      }
      cv.notify_all();
    }
  } letGo{m, cv, release};
  std::string ini = readAll(dir / "deploy.ini");
  // Points the Interface= entry at the slow server; the other deploy entries are kept.
  ini = std::regex_replace(ini, std::regex("Interface=[^\n]*"), "Interface=" + slow.url(""));
  std::ofstream(dir / "slow.ini", std::ios::trunc) << ini;
  // Overrides the fixture's deploy variable for this test only; the forked child inherits it.
  bwtest::ScopedEnv deployHere("BLOCKWRIGHT_DEPLOY", (dir / "slow.ini").string());
  // fork and execl replace popen here because the test needs the child's pid to send SIGINT.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const std::string program = std::string(BW_BIN_DIR) + "/blockwright-cli";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, both stdout and stderr go into the pipe, and the unused read end is closed. 127
  // is the exit status if execl fails.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::execl(program.c_str(), program.c_str(), "--yes", "import", "DEMO2024", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  {
    // The request has reached the server: the program now waits for its answer.
    std::unique_lock lock(m);
    // Waits up to 60 seconds for the request to arrive. On timeout the ASSERT returns and letGo
    // still releases the handler.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived; }));
  }
  ::kill(pid, SIGINT);
  std::string text;
  char buf[4096];
  // EOF comes only when the child has exited, since the parent closed its own copy of the write
  // end before reading.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An interrupted run exits with 128 + SIGINT, which is 130.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << status;
  EXPECT_NE(text.find("stopped (nothing was started)"), std::string::npos) << text;
  // No hint to resume may be printed, because nothing was started.
  EXPECT_EQ(text.find("resume"), std::string::npos) << text;
}

}  // namespace
