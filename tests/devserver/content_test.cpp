// The sample content: catalog pages carry records the program can read, archives unpack
// into what the placement step expects, launchers and the runtime actually run.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <map>
#include <regex>
#include <set>

#include "core/common/codec.h"
#include "core/common/util.h"
#include "support/devserver_process.h"
#include "support/temp_dir.h"

namespace {

using bwtest::DevServer;
using bwtest::httpRequest;
using nlohmann::json;

// Entities are replaced one kind at a time, with "&amp;" last so an escaped entity survives one
// level: "&amp;lt;" becomes "&lt;", not "<".
std::string htmlUnescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (std::size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::strlen(from), to);
  return s;
}

// The records behind every "bwpk://down=" link of a page, as the program receives them.
std::vector<json> downRecords(const std::string& html) {
  std::vector<json> out;
  std::regex link("href=\"bwpk://down=([^\"]*)\"");
  // Each match is unescaped and then parsed, so a record that is not valid JSON makes json::parse
  // throw and fails the calling test.
  for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it)
    out.push_back(json::parse(htmlUnescape((*it)[1].str())));
  return out;
}

// Decodes a percent-escaped GBK string field to UTF-8. Because it uses value(), an undecodable
// field stops the test with an exception instead of giving substitute text.
std::string dec(const json& j) { return bw::percentDecodeGbk(j.get<std::string>()).value(); }

// Unpacks with libarchive's secure flags (entries are placed under `dest`, so absolute names
// are refused by hand).
void extract(const std::string& bytes, const std::filesystem::path& dest) {
  // Entry names are UTF-8; libarchive writes them to disk through the C library's locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // The archive's top-level folders land directly under `dest`, so callers look for their files as
  // `dest / <entry name>`.
  std::filesystem::create_directories(dest);
  archive* a = archive_read_new();
  archive_read_support_format_all(a);
  archive_read_support_filter_all(a);
  // ASSERT_* in a void helper only returns from this function; the calling test records the
  // failure and goes on to its own checks.
  ASSERT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive* w = archive_write_disk_new();
  // ARCHIVE_EXTRACT_PERM keeps the mode bits, so launchers and the java binary stay executable
  // after unpacking.
  archive_write_disk_set_options(
      w, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    // An absolute name would replace `dest` entirely when joined with operator/ (dest / "/x" is
    // "/x"), so it is rejected before the join.
    ASSERT_NE(archive_entry_pathname_utf8(e)[0], '/');
    std::string path = (dest / archive_entry_pathname_utf8(e)).string();
    // Rewrites the entry's name so the disk writer creates it inside `dest` rather than relative
    // to the working directory.
    archive_entry_set_pathname_utf8(e, path.c_str());
    ASSERT_EQ(archive_write_header(w, e), ARCHIVE_OK) << path;
    const void* buf;
    size_t size;
    la_int64_t off;
    while (archive_read_data_block(a, &buf, &size, &off) == ARCHIVE_OK) archive_write_data_block(w, buf, size, off);
    // Blocks are copied until archive_read_data_block stops returning ARCHIVE_OK, which includes
    // ARCHIVE_EOF at the end of the entry; only then is the entry closed.
    archive_write_finish_entry(w);
  }
  archive_write_free(w);
  archive_read_free(a);
}

// Each test gets its own temporary root and its own server on it. `dir` is declared first, so it
// is created before the server and removed after it.
class ContentTest : public ::testing::Test {
 protected:
  bwtest::TempDir dir;
  DevServer server{dir.path()};
  // Uses EXPECT rather than ASSERT, so a wrong status is reported and the body is still returned
  // for the remaining checks.
  std::string get(const std::string& path) {
    auto r = httpRequest("GET", server.siteUrl() + path);
    EXPECT_EQ(r.status, 200) << path;
    return r.body;
  }
};

TEST_F(ContentTest, GameListLinksCarryCatalogRecords) {
  auto records = downRecords(get("/list/game?ver=v2"));
  // The checks below need at least three game records to mean anything.
  ASSERT_GE(records.size(), 3u);
  std::set<std::string> names;
  // Set by a ternary on the two lvalues, so records must include both a quoted size and a numeric
  // size for the final check to pass.
  bool sizeString = false, sizeNumber = false;
  for (const auto& r : records) {
    SCOPED_TRACE(r.dump());
    for (const char* key : {"name", "resId", "runexe", "shortDres", "size", "url", "version", "type", "zip"})
      EXPECT_TRUE(r.contains(key)) << key;
    EXPECT_EQ(r["type"], 1);
    // resId is a 32-character identifier; the same length is what the mod-list card regex expects.
    EXPECT_EQ(r["resId"].get<std::string>().size(), 32u);
    EXPECT_FALSE(dec(r["runexe"]).empty());
    names.insert(dec(r["name"]));
    (r["size"].is_string() ? sizeString : sizeNumber) = true;
    // HEAD is enough to prove the download exists without transferring the pack.
    EXPECT_EQ(httpRequest("HEAD", dec(r["url"])).status, 200);
  }
  EXPECT_TRUE(names.count("Steve's World"));
  // The names are compared after GBK decoding, so this checks both the catalog and the encoding of
  // a non-ASCII name.
  EXPECT_TRUE(names.count("我的世界 1.8.9 中文版"));
  EXPECT_TRUE(sizeString && sizeNumber);
}

TEST_F(ContentTest, AddResourcePageOffersModsMapsAndShaderPacks) {
  auto records = downRecords(get("/list/mod?from=add&ver=v2"));
  // std::map's operator[] starts missing types at zero, which is what makes the perType[1] == 0
  // check possible.
  std::map<int, int> perType;
  bool zipped = false, fixedName = false, chineseMap = false;
  for (const auto& r : records) {
    perType[r["type"].get<int>()]++;
    zipped = zipped || (r["type"] == 2 && r["zip"] == 1);
    // Only this one resource has its file name checked; its URL's last segment must match the name
    // exactly.
    if (r["resId"] == "D75CA1F70D6A7C14BCF5BAE869D06887")
      fixedName = bw::lastUrlSegment(dec(r["url"])) == "brickyard1.7.10Industrial-Craft-2-Mod-Experimentalmod.jar";
    chineseMap = chineseMap || (r["type"] == 7 && dec(r["name"]) == "空岛生存");
  }
  EXPECT_GE(perType[2], 3);
  EXPECT_GE(perType[7], 2);
  EXPECT_GE(perType[6], 2);
  // Type 1 is a game pack, which the add-resource page must not offer.
  EXPECT_EQ(perType[1], 0);
  EXPECT_TRUE(zipped);
  EXPECT_TRUE(fixedName);
  EXPECT_TRUE(chineseMap);
}

TEST_F(ContentTest, ArchivesUnpackIntoWhatPlacementExpects) {
  auto records = downRecords(get("/list/mod?from=add&ver=v2"));
  for (const auto& r : records) {
    // Zipped mods (type 2, zip 1) must unpack into a TechBundle folder that holds both jars.
    if (r["type"] == 2 && r["zip"] == 1) {
      bwtest::TempDir out;
      extract(httpRequest("GET", dec(r["url"])).body, out.path());
      EXPECT_TRUE(std::filesystem::is_regular_file(out / "TechBundle/techcore-1.0.jar"));
      EXPECT_TRUE(std::filesystem::is_regular_file(out / "TechBundle/techmachines-1.0.jar"));
    }
    // Each map (type 7) unpacks into a folder named after its decoded name, with level.dat inside
    // it.
    if (r["type"] == 7) {
      bwtest::TempDir out;
      extract(httpRequest("GET", dec(r["url"])).body, out.path());
      EXPECT_TRUE(std::filesystem::is_regular_file(out.path() / dec(r["name"]) / "level.dat")) << dec(r["name"]);
    }
  }
}

TEST_F(ContentTest, GameLaunchersRunAndLeaveAMarker) {
  for (const auto& r : downRecords(get("/list/game?ver=v2"))) {
    SCOPED_TRACE(dec(r["name"]));
    bwtest::TempDir pack;
    // The game pack is unpacked and runexe is resolved relative to the unpack root.
    extract(httpRequest("GET", dec(r["url"])).body, pack.path());
    const auto exe = pack.path() / dec(r["runexe"]);
    ASSERT_TRUE(std::filesystem::is_regular_file(exe));
    // Running from / proves the launcher does not depend on the working directory; std::system
    // gives 0 only when the shell and launcher exit with status 0.
    ASSERT_EQ(std::system(("cd / && '" + exe.string() + "' --demo").c_str()), 0);
    // The marker sits next to the launcher, not in the working directory, and records the pack
    // name and the argument it was given.
    const std::string marker = bwtest::readText(exe.parent_path() / "game-started.txt");
    EXPECT_NE(marker.find("started " + dec(r["name"])), std::string::npos);
    EXPECT_NE(marker.find("arg=--demo"), std::string::npos);
  }
}

TEST_F(ContentTest, JavaRuntimePrintsItsVersion) {
  bwtest::TempDir home;
  extract(httpRequest("GET", server.javaUrl() + "/jre-7u60-linux-x64.tar.gz").body, home.path());
  const auto java = home.path() / "jre1.7.0_60/bin/java";
  ASSERT_TRUE(std::filesystem::is_regular_file(java));
  // 2>&1 routes stderr into the pipe, since the check expects the version line to be readable
  // here; only the first line is read.
  FILE* p = popen(("'" + java.string() + "' -version 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  // pclose returns the command's wait status, so 0 means the runtime exited normally with status
  // 0.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_STREQ(line, "java version \"1.7.0_60\"\n");
}

TEST_F(ContentTest, ContentIsDeterministicAndReused) {
  bwtest::TempDir other;
  DevServer second(other.path());
  // A second server on a fresh root regenerates the whole content, so equal files show that
  // generation is deterministic.
  std::size_t compared = 0;
  for (const char* folder : {"files", "java"})
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / folder)) {
      // The == inside EXPECT_TRUE keeps a mismatch from printing both file bodies in full.
      SCOPED_TRACE(entry.path().string());
      const auto twin = other.path() / folder / entry.path().filename();
      EXPECT_TRUE(bwtest::readText(entry.path()) == bwtest::readText(twin));
      ++compared;
    }
  // At least 14 generated files must have been compared, so an empty folder cannot pass.
  EXPECT_GE(compared, 14u);
  const auto file = server.filesDir() / "minecraft-1.7.10.zip";
  // A root that already holds the content is used as it is.
  bwtest::writeText(file, "changed by hand");
  // After the restart, the hand-edited file is served unchanged instead of being regenerated.
  server.restart();
  EXPECT_EQ(httpRequest("GET", server.siteUrl() + "/files/minecraft-1.7.10.zip").body, "changed by hand");
}

TEST_F(ContentTest, PagesAndTheirContracts) {
  const std::string detail = get("/ziyuan/D75CA1F70D6A7C14BCF5BAE869D06887");
  EXPECT_NE(detail.find("target=\"_blank\""), std::string::npos);
  // Unknown resource ids get a 404 rather than an empty page.
  EXPECT_EQ(httpRequest("GET", server.siteUrl() + "/ziyuan/NOSUCHID").status, 404);

  const std::string wish = get("/wish/u1");
  EXPECT_NE(wish.find("href=\"bwpk://close_wishing_tree/\""), std::string::npos);
  EXPECT_NE(wish.find("window.close()"), std::string::npos);

  // The cloud page must echo the `t` query value it was given.
  EXPECT_NE(get("/cloud/u1?t=20261211120000").find("20261211120000"), std::string::npos);
  EXPECT_NE(get("/work").find("bwpk://share=DEMO2024"), std::string::npos);
  get("/homepage/server.html");
  EXPECT_NE(get("/feedback/1.0.0.1").find("1.0.0.1"), std::string::npos);
  EXPECT_NE(get("/test/script-error").find("undefinedObject"), std::string::npos);

  const std::string login = get("/qqLogin.do?act=login&encodePath=deskclient");
  EXPECT_NE(login.find("window.external.OnQQLogined(openIdFor(nick), nick, pic, String(count))"), std::string::npos);
  // Each avatar format is recognised by its leading signature bytes, compared against as many
  // bytes of the body as the signature has.
  const std::pair<const char*, std::string> pictures[] = {
      {"png", "\x89PNG"}, {"jpg", "\xFF\xD8\xFF"}, {"gif", "GIF89a"}, {"bmp", "BM"}};
  for (const auto& [ext, magic] : pictures) {
    auto r = httpRequest("GET", server.siteUrl() + "/head/avatar." + ext);
    EXPECT_EQ(r.status, 200) << ext;
    EXPECT_EQ(r.body.substr(0, magic.size()), magic) << ext;
  }
  // No page pulls anything from elsewhere.
  for (const char* path :
       {"/list/game?ver=v2", "/list/mod?from=add&ver=v2", "/qqLogin.do?act=login&encodePath=deskclient"})
    EXPECT_EQ(get(path).find("src=\"http"), std::string::npos) << path;
}

TEST_F(ContentTest, EveryGameVersionOffersModsShaderPacksAndMapsToFilter) {
  // Each card says which game versions it is made for; its link follows in the same card.
  auto fitsById = [](const std::string& html) {
    std::map<std::string, std::string> out;
    // Only cards with a 32-hex-digit id followed directly by data-mc are recognised.
    std::regex card("data-resid=\"([0-9A-F]{32})\" data-mc=\"([^\"]*)\"");
    // The version list is stored with a space on each side, so " 1.8.9 " matches a whole token in
    // " 1.7.10 1.8.9 " while "1.8" would not.
    for (std::sregex_iterator it(html.begin(), html.end(), card), end; it != end; ++it)
      out[(*it)[1].str()] = " " + (*it)[2].str() + " ";
    return out;
  };
  const std::string list = get("/list/mod?ver=v2");
  const auto fits = fitsById(list);
  const auto records = downRecords(list);
  std::set<std::string> versions;
  // Each game card names one version; the padding added by fitsById is stripped again before the
  // version is stored.
  for (const auto& [id, mc] : fitsById(get("/list/game?ver=v2"))) versions.insert(mc.substr(1, mc.size() - 2));
  ASSERT_EQ(versions, (std::set<std::string>{"1.7.10", "1.8.9", "1.12.2"}));
  for (const auto& v : versions) {
    SCOPED_TRACE(v);
    std::map<int, int> fitting;
    int other = 0;
    for (const auto& r : records) {
      // Every downloadable record must have a card, or the version filter would have no data for
      // it.
      ASSERT_TRUE(fits.count(r["resId"].get<std::string>())) << r.dump();
      if (fits.at(r["resId"].get<std::string>()).find(" " + v + " ") != std::string::npos)
        fitting[r["type"].get<int>()]++;
      else
        other++;
    }
    EXPECT_GE(fitting[2], 2);
    EXPECT_GE(fitting[6], 1);
    EXPECT_GE(fitting[7], 1);
    // At least one record must fall outside each version, so filtering by it changes the list.
    EXPECT_GT(other, 0) << "the filter would hide nothing";
  }
  // Every entry has a file to download; the huge one only answers its head here.
  for (const auto& r : records) EXPECT_EQ(httpRequest("HEAD", dec(r["url"])).status, 200) << dec(r["name"]);
  // The selected version is marked in the filter's drop-down.
  EXPECT_NE(get("/list/mod?ver=v2&mc=1.8.9").find("<option value=\"1.8.9\" selected>"), std::string::npos);
  // The mc value is reflected into the page, so an injected quote and tag must not appear
  // unescaped.
  EXPECT_EQ(get("/list/mod?ver=v2&mc=%22%3E%3Cb%3E").find("\"><b>"), std::string::npos);
}

TEST_F(ContentTest, EveryLinkOfThePagesLeadsSomewhere) {
  // A player's upload, with a name that must stay text on every page.
  const std::string name = "<b>Tom & Jerry's</b>";
  const std::string game = "F40D01CD91DB5CAB6B1CD7991BEC9EF4", mod = "24C5B13829C2F247E2672FB4B8D52A39";
  // The pack name is pre-encoded and then form-encoded, as the program sends it; the mod list
  // starts with an encoded '|'.
  auto up = httpRequest("POST", server.siteUrl() + "/interface.do?",
                        "act=upload&openId=uLinks&gameId=" + game + "&modIds=%7C" + mod +
                            "&mapIds=&gyIds=&masterId=0123456789ABCDEF0123456789ABCDEF&viewName=" +
                            bw::formEncodeBytes(bw::preEncodeViewName(name)) + "&size=3&createrId=uLinks&",
                        {"Content-Type: application/x-www-form-urlencoded"}, true);
  ASSERT_EQ(up.body, "ok");
  // The upload's code is read from the server log rather than from the reply, which is only "ok".
  const std::string code = server.log().back()["uploadCode"];

  const std::string works = get("/work"), cloud = get("/cloud/uLinks");
  for (const std::string* page : {&works, &cloud}) {
    // The name must show up escaped on both pages and never raw.
    EXPECT_NE(page->find("&lt;b&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(page->find(name), std::string::npos);
    EXPECT_NE(page->find("bwpk://share=" + code), std::string::npos);
    EXPECT_NE(page->find("Copper Pipes"), std::string::npos);
  }
  // The featured packs appear on the works page; the apostrophe in one name is expected in escaped
  // form.
  for (const char* featured : {"DEMO2024", "SRVLIST1", "NOMAP001", "生存冒险整合包", "Steve&#39;s 服务器整合包"})
    EXPECT_NE(works.find(featured), std::string::npos) << featured;

  std::set<std::string> followed;
  const std::vector<std::string> pages = {"/",
                                          "/list/game?ver=v2",
                                          "/list/mod?from=add&ver=v2",
                                          "/work",
                                          "/cloud/uLinks",
                                          "/homepage/server.html",
                                          "/ziyuan/" + mod};
  for (const auto& path : pages) {
    // The works page is reused instead of fetched again.
    const std::string html = path == "/work" ? works : get(path);
    std::regex href("href=\"([^\"]*)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), href), end; it != end; ++it) {
      const std::string link = htmlUnescape((*it)[1].str());
      SCOPED_TRACE(path + " -> " + link.substr(0, 80));
      if (link.rfind("bwpk://down=", 0) == 0) {
        EXPECT_EQ(httpRequest("HEAD", dec(json::parse(link.substr(12))["url"])).status, 200);
      } else if (link.rfind("bwpk://share=", 0) == 0) {
        auto reply = httpRequest("POST", server.siteUrl() + "/interface.do?",
                                 "act=downMasterInfo&incode=" + link.substr(13) + "&",
                                 {"Content-Type: application/x-www-form-urlencoded"}, true);
        EXPECT_TRUE(json::parse(reply.body)["data"].contains("game")) << reply.body;
      } else if (link.rfind("/test/", 0) == 0 || link.rfind("/files/", 0) == 0) {
        // Pages that fail on purpose, and downloads (one of them is large).
        if (link.rfind("/files/", 0) == 0) {
          // Download links are only checked with HEAD; links under /test/ are not followed at all.
          EXPECT_EQ(httpRequest("HEAD", server.siteUrl() + link).status, 200);
        }
      } else {
        // ASSERT stops the test at the first link that is not site-relative, since nothing after
        // it could be trusted to resolve.
        ASSERT_EQ(link.rfind('/', 0), 0u) << "a link that leaves the site or goes nowhere";
        // A link seen on several pages is fetched only once; the set also counts how many distinct
        // pages were reached.
        if (followed.insert(link).second) {
          EXPECT_EQ(httpRequest("GET", server.siteUrl() + link).status, 200);
        }
      }
    }
  }
  // At least 15 distinct site links must have been followed.
  EXPECT_GE(followed.size(), 15u);
  // The game page fetches its second step from the mod page.
  EXPECT_NE(get("/list/game?ver=v2").find("fetch('/list/mod?ver=v2')"), std::string::npos);
  // The mod list must contain an element with the browser class.
  EXPECT_NE(get("/list/mod?ver=v2").find("class=\"browser\""), std::string::npos);
}

// Every test stops its server right after using it: a stop that comes before all three
// servers have settled must still end the process at once and cleanly.
TEST(DevServerLifecycle, EndsCleanlyOnSigtermRightAfterStarting) {
  // The first server only generates the content; each later start reuses it and so reaches the
  // terminate call sooner.
  bwtest::TempDir dir;
  DevServer(dir.path()).terminate();  // generates the content once
  for (int i = 0; i < 10; ++i) {
    DevServer server(dir.path());
    // terminate returns the process's exit status, which must be 0 on each of the ten quick stop
    // cycles.
    EXPECT_EQ(server.terminate(), 0) << "run " << i;
  }
}

TEST_F(ContentTest, ReportServerRecordsWhatArrives) {
  json run = {{"service", "KO_USERIFSV"}, {"product", 105}, {"user", "u1"}, {"version", "1.0.0.1"}};
  // A run report posted as JSON is answered with "ok" and logged whole.
  auto r = httpRequest("POST", server.reportUrl() + "/report/run", run.dump(), {"Content-Type: application/json"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  json e = server.log().back();
  EXPECT_EQ(e["server"], "report");
  EXPECT_EQ(e["kind"], "run");
  // The logged report must equal the posted object, not a reformatted or partial copy.
  EXPECT_EQ(e["report"], run);
  // A body that does not parse as JSON is refused with 400.
  EXPECT_EQ(httpRequest("POST", server.reportUrl() + "/report/run", "not json").status, 400);
  // The fault is keyed by the server name "report" and has no count, so it stays in effect for the
  // next post.
  server.setFault("report", {{"status", 500}});
  EXPECT_EQ(httpRequest("POST", server.reportUrl() + "/report/run", run.dump()).status, 500);
}

}  // namespace
