// Catalog records, the selection and pack creation, over a real database file and a real
// resources folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/util.h"
#include "core/store/catalog.h"
#include "core/store/pack_records.h"
#include "support/fixed_clock.h"
#include "support/temp_dir.h"

using namespace bw;
using nlohmann::json;

namespace {

const std::string kGameId = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1";
const std::string kModId = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB2";
const std::string kMapId = "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC7";

json record(const std::string& id, int type, const std::string& name, json size = "12") {
  return {{"name", name},
          {"resId", id},
          {"runexe", type == 1 ? "bin%2Fstart.sh" : ""},
          {"shortDres", "A+short+one"},
          {"size", size},
          {"url", "http://files.test/res/" + id + ".zip"},
          {"version", "1.7.10"},
          {"type", type},
          {"zip", type == 2 ? 1 : 0}};
}

struct PackTest : ::testing::Test {
  bwtest::TempDir dir;
  ScriptedPrompt prompt;
  AppContext ctx;
  std::unique_ptr<TDM> db;

  void SetUp() override {
    ctx.dataDir = dir.path();
    ctx.packsRoot = dir / "Blockwright";
    ctx.resourcesDir = ctx.packsRoot / "Resources";
    std::filesystem::create_directories(ctx.resourcesDir);
    db = std::make_unique<TDM>(ctx.databasePath(), prompt);
    ASSERT_TRUE(db->ConnectDatabase());
    beginSelection();
  }

  void beginSelection() {
    ctx.currentPackId = newPackId();
    MutexLock lock(ctx.listsMutex);
    ctx.selectedResources.clear();
    ctx.downloadList.clear();
    ctx.downloadBytes = ctx.localMB = 0;
  }

  void pick(const json& r) { ASSERT_TRUE(parseResourceJson(ctx, r, true)); }

  // A fresh pack of one game, recorded.
  std::string createGamePack(const std::string& gameName = "1.7.10") {
    beginSelection();
    pick(record(kGameId, 1, gameName));
    EXPECT_TRUE(createPackRecords(ctx, *db, "user1"));
    return ctx.currentPackId;
  }

  RowSet query(const std::string& sql, const SqlParams& params = {}) {
    RowSet rows;
    db->OpenTable(rows, sql, params);
    return rows;
  }
  int count(const std::string& sql, const SqlParams& params = {}) { return query(sql, params).count(); }

  // A resource the program already knows: a catalog row, an entry in knownResources and,
  // when `onDisk`, its file in the resources folder.
  void knowResource(const std::string& id, int type, bool onDisk) {
    auto e = std::make_shared<TResInfo>();
    e->resID = id;
    e->resType = type;
    e->viewName = "Known " + id.substr(0, 4);
    e->resName = id + ".zip";
    e->resSize = 5;
    ASSERT_TRUE(
        db->ExecSQL("insert into tbl_localResource (resID, resType, viewName, resName, isDown) values (?, ?, ?, ?, 0)",
                    {id, type, e->viewName, e->resName}));
    if (onDisk) bwtest::writeText(ctx.resourcesDir / e->resName, "archive");
    MutexLock lock(ctx.listsMutex);
    ctx.knownResources.push_back(e);
  }
};

TEST_F(PackTest, RecordIsReadDecodedAndSelected) {
  json r = record(kModId, 2, "%CE%D2%B5%C4%CA%C0%BD%E7+mod");
  r["version"] = "1.7.10-forge-10.13.4.1614";
  r["url"] = "http://files.test/res/my%20mod.zip";
  CatalogRecord values;
  ASSERT_TRUE(parseResourceJson(ctx, r, true, &values));
  EXPECT_EQ(values.viewName, "我的世界 mod");
  EXPECT_EQ(values.shortDesc, "A short one");
  EXPECT_EQ(values.version, "1.7.10-forge-10.13.4.1614");

  MutexLock lock(ctx.listsMutex);
  ASSERT_EQ(ctx.downloadList.size(), 1u);
  ASSERT_EQ(ctx.selectedResources.size(), 1u);
  const TResInfo& e = *ctx.downloadList[0];
  EXPECT_EQ(e.resName, "my mod.zip");
  EXPECT_EQ(e.version, "1.7.10-forge-10");  // cut to 15
  EXPECT_EQ(e.resSize, 12);
  EXPECT_EQ(e.isDown, 1);
  EXPECT_EQ(e.zip, 1);
  EXPECT_EQ(e.imID, ctx.currentPackId);
  EXPECT_EQ(e.savePath, ctx.resourcesDir.string());
  EXPECT_EQ(ctx.downloadBytes, 12 * 1048576);

  ASSERT_EQ(ctx.importedItems.size(), 1u);
  EXPECT_EQ(ctx.importedItems[0].typeName, "MOD");
  EXPECT_EQ(ctx.importedItems[0].sizeLabel, "12MB");
  EXPECT_EQ(ctx.importedItems[0].version, "1.7.10-forge-10.13.4.1614");
}

TEST_F(PackTest, MalformedRecordsAddNothingToTheSelection) {
  struct Case {
    const char* what;
    std::string text;
    bool displayRow;  // the display row comes before the checks of the selection step
  };
  auto withKey = [](const std::string& key, json value) {
    json r = record(kModId, 2, "mod");
    r[key] = value;
    return r.dump();
  };
  const Case cases[] = {
      {"size 12.5", withKey("size", 12.5), true},
      {"size text 12.5", withKey("size", "12.5"), true},
      {"size missing",
       [] {
         json r = record(kModId, 2, "m");
         r.erase("size");
         return r.dump();
       }(),
       true},
      {"negative size", withKey("size", "-3"), true},
      {"empty url", withKey("url", ""), true},
      {"url naming the folder above", withKey("url", "http://files.test/res/.."), true},
      {"file name longer than the file system takes",
       withKey("url", "http://files.test/res/" + std::string(10000, 'n') + ".zip"), true},
      // The id becomes part of file names; only a type with a place in the pack is placed.
      {"id with a slash", withKey("resId", "a/b"), true},
      {"id longer than 64", withKey("resId", std::string(65, 'A')), true},
      {"type of the Java installer", withKey("type", 0), true},
      {"type without a place", withKey("type", 99), true},
      {"malformed escape", withKey("name", "bad%G1"), false},
      {"not JSON", "{\"name\": ", false},
      {"not an object", "[1, 2]", false},
  };
  for (const auto& c : cases) {
    {
      MutexLock lock(ctx.listsMutex);
      ctx.importedItems.clear();
    }
    EXPECT_FALSE(parseResourceJson(ctx, c.text, true)) << c.what;
    MutexLock lock(ctx.listsMutex);
    EXPECT_EQ(ctx.importedItems.size(), c.displayRow ? 1u : 0u) << c.what;
  }
  // A record built from a server reply may carry a value that cannot even be written out as
  // text (bytes that are not UTF-8 inside a list): refused, not thrown at the reading thread.
  json odd = record(kModId, 2, "mod");
  odd["name"] = json::array({std::string("\xFF\xFE")});
  EXPECT_FALSE(parseResourceJson(ctx, odd, true));
  {
    MutexLock lock(ctx.listsMutex);
    EXPECT_TRUE(ctx.selectedResources.empty());
    EXPECT_TRUE(ctx.downloadList.empty());
    EXPECT_EQ(ctx.downloadBytes, 0);
  }

  // A JSON number size is its decimal text; without the selection step an empty record is
  // read with empty texts and zeros.
  EXPECT_TRUE(parseResourceJson(ctx, record(kModId, 2, "mod", 12), true));
  CatalogRecord empty;
  EXPECT_TRUE(parseResourceJson(ctx, "{}", false, &empty));
  EXPECT_EQ(empty.resType, 0);
  EXPECT_EQ(empty.viewName, "");
  MutexLock lock(ctx.listsMutex);
  EXPECT_EQ(ctx.downloadList.back()->resSize, 12);
  EXPECT_EQ(ctx.selectedResources.size(), 1u);
}

TEST_F(PackTest, NewPackWritesEveryRowOnce) {
  pick(record(kGameId, 1, "1.7.10"));
  pick(record(kModId, 2, "Steve's World"));
  pick(record(kMapId, 7, "Castle"));
  pick(record(kMapId, 7, "Castle"));  // a shared pack may list a resource twice
  {
    MutexLock lock(ctx.listsMutex);
    EXPECT_EQ(ctx.selectedResources[1]->viewName, "Steve's World");
  }
  ASSERT_TRUE(createPackRecords(ctx, *db, "user1"));

  RowSet pack = query("select * from tbl_IntegrationList");
  ASSERT_EQ(pack.count(), 1);
  EXPECT_EQ(pack[0].text("imID"), ctx.currentPackId);
  EXPECT_EQ(pack[0].text("imName"), "1.7.10-整合包");
  EXPECT_EQ(pack[0].text("creater"), "user1");
  EXPECT_EQ(pack[0].text("gameID"), kGameId);
  EXPECT_EQ(pack[0].integer("imStatus"), 0);
  EXPECT_EQ(pack[0].integer("server"), 0);
  EXPECT_EQ(pack[0].text("invode"), "");
  EXPECT_EQ(pack[0].text("dbgTime"), "");
  EXPECT_EQ(pack[0].text("inTime").size(), std::string("yyyy-MM-dd hh:mm:ss").size());

  EXPECT_EQ(count("select * from tbl_IntegrationInfo where imID = ? and resStatus = 1", {ctx.currentPackId}), 3);
  EXPECT_EQ(count("select * from tbl_localResource where isDown = 1"), 3);
  EXPECT_EQ(count("select * from tbl_localResource where viewName = ?", {"Steve's World"}), 1);
  RowSet queue = query("select * from tbl_downloading where resID = ?", {kModId});
  ASSERT_EQ(queue.count(), 1);
  EXPECT_EQ(queue[0].text("resName"), "Steve's World");  // the queue keeps the display name here
  EXPECT_EQ(queue[0].text("fileName"), kModId + ".zip");
  EXPECT_EQ(queue[0].text("URL"), "http://files.test/res/" + kModId + ".zip");
  EXPECT_EQ(queue[0].text("savePath"), ctx.resourcesDir.string());
  EXPECT_TRUE(queue[0].isNull("ErrCount"));
  EXPECT_EQ(count("select * from tbl_downloading"), 3);

  // Adding resources to the same pack later writes only what is new.
  pick(record("DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD6", 6, "Shader"));
  ASSERT_TRUE(createPackRecords(ctx, *db, ""));
  EXPECT_EQ(count("select * from tbl_IntegrationInfo"), 4);
  EXPECT_EQ(count("select * from tbl_downloading"), 4);
  EXPECT_EQ(count("select * from tbl_IntegrationList where creater = 'user1'"), 1);
}

TEST_F(PackTest, ResourceAlreadyOnDiskIsSharedNotQueued) {
  knowResource(kModId, 2, true);
  pick(record(kGameId, 1, "1.7.10"));
  pick(record(kModId, 2, "Mod"));
  {
    MutexLock lock(ctx.listsMutex);
    EXPECT_EQ(ctx.localMB, 12);
    EXPECT_EQ(ctx.downloadBytes, 12 * 1048576);  // the game only
    ASSERT_EQ(ctx.downloadList.size(), 1u);
    EXPECT_EQ(ctx.selectedResources[1], ctx.knownResources[0]);  // the same entry, shared
    EXPECT_EQ(ctx.knownResources[0]->imID, ctx.currentPackId);
  }

  ASSERT_TRUE(createPackRecords(ctx, *db, "user1"));
  EXPECT_EQ(count("select * from tbl_IntegrationInfo where resID = ?", {kModId}), 1);
  EXPECT_EQ(count("select * from tbl_localResource where resID = ?", {kModId}), 1);
  EXPECT_EQ(count("select * from tbl_downloading where resID = ?", {kModId}), 0);
}

// One id fetched from another address is another file: sharing the file on disk would put
// one server's bytes into every pack that asked for the other's.
TEST_F(PackTest, TheSameIdFromAnotherAddressNeverSharesTheFile) {
  knowResource(kModId, 2, true);
  const std::string here = "http://files.test/res/" + kModId + ".zip";
  const std::string elsewhere = "http://elsewhere.test/res/" + kModId + ".zip";
  ResInfoPtr known;
  {
    MutexLock lock(ctx.listsMutex);
    known = ctx.knownResources[0];
  }
  known->url = here;
  EXPECT_EQ(findReusableResource(ctx, kModId, here), known);
  EXPECT_EQ(findReusableResource(ctx, kModId, elsewhere), nullptr);

  json other = record(kModId, 2, "Mod");
  other["url"] = elsewhere;
  pick(other);
  MutexLock lock(ctx.listsMutex);
  EXPECT_EQ(ctx.localMB, 0);
  ASSERT_EQ(ctx.downloadList.size(), 1u);
  EXPECT_NE(ctx.downloadList[0]->resName, kModId + ".zip") << "the other download must not land on the known file";
  EXPECT_NE(ctx.downloadList[0], ctx.knownResources[0]);
}

// A name that stays taken whatever is put in front of it (an id that is not one plain name)
// ends the search instead of running it for ever on the UI thread.
TEST_F(PackTest, AFileNameSearchThatCannotSucceedEnds) {
  bwtest::writeText(ctx.resourcesDir / "taken.jar", "someone's");
  EXPECT_EQ(resourceFileName(ctx, "a/b", "http://files.test/res/taken.jar"), "");
  EXPECT_EQ(resourceFileName(ctx, kModId, "http://files.test/res/taken.jar"), kModId + "-taken.jar");
}

TEST_F(PackTest, ResourceKnownButMissingOnDiskIsQueuedAgain) {
  knowResource(kModId, 2, false);
  pick(record(kGameId, 1, "1.7.10"));
  pick(record(kModId, 2, "Mod"));
  {
    MutexLock lock(ctx.listsMutex);
    EXPECT_EQ(ctx.localMB, 0);
    EXPECT_EQ(ctx.downloadList.size(), 2u);
  }
  ASSERT_TRUE(createPackRecords(ctx, *db, "user1"));
  EXPECT_EQ(count("select * from tbl_localResource where resID = ?", {kModId}), 1);
  EXPECT_EQ(count("select * from tbl_downloading where resID = ?", {kModId}), 1);

  // A second pack needing the same missing file does not queue it twice.
  beginSelection();
  pick(record(kGameId, 1, "1.7.10"));
  pick(record(kModId, 2, "Mod"));
  ASSERT_TRUE(createPackRecords(ctx, *db, "user1"));
  EXPECT_EQ(count("select * from tbl_downloading where resID = ?", {kModId}), 1);
  EXPECT_EQ(count("select * from tbl_IntegrationInfo where resID = ?", {kModId}), 2);
}

TEST_F(PackTest, PacksOfOneGameGetNumberedUniqueNames) {
  std::string first = createGamePack();
  createGamePack();
  createGamePack();
  RowSet names = query("select imName from tbl_IntegrationList order by inTime, imName");
  std::vector<std::string> got;
  for (auto row : names) got.push_back(row.text("imName"));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"1.7.10-整合包", "1.7.10-整合包1", "1.7.10-整合包2"}));

  // After a deletion the count no longer names a free slot: "…2" is still taken.
  ASSERT_TRUE(db->ExecSQL("delete from tbl_IntegrationList where imID = ?", {first}));
  createGamePack();
  EXPECT_EQ(count("select * from tbl_IntegrationList where imName = ?", {"1.7.10-整合包3"}), 1);

  // A folder left under the packs root is not taken over either.
  std::filesystem::create_directories(ctx.packsRoot / "1.20-整合包");
  EXPECT_EQ(makePackName(ctx, *db, "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE", "1.20"), "1.20-整合包1");
  // An id that is not 32 characters names no game.
  EXPECT_EQ(makePackName(ctx, *db, "short", "1.20"), "整合包");
}

TEST_F(PackTest, ImportedPacksKeepTheirNameAndServerDetails) {
  ctx.importing = true;
  ctx.importName = "Steve's World";
  ctx.shareCode = "ABC123";
  ctx.serverFileUrl = "http://files.test/servers.dat";
  createGamePack();
  createGamePack();
  RowSet rows = query("select imName, server, invode from tbl_IntegrationList order by imName");
  ASSERT_EQ(rows.count(), 2);
  EXPECT_EQ(rows[0].text("imName"), "Steve's World");
  EXPECT_EQ(rows[1].text("imName"), "Steve's World1");
  EXPECT_EQ(rows[0].integer("server"), 1);
  EXPECT_EQ(rows[0].text("invode"), "ABC123");

  ctx.importName = "../..";
  createGamePack();
  EXPECT_EQ(count("select * from tbl_IntegrationList where imName = ?", {".._.."}), 1);
}

TEST_F(PackTest, FailedCreationLeavesNothingAndIsLogged) {
  knowResource(kModId, 2, false);
  ASSERT_TRUE(db->ExecSQL("drop table tbl_IntegrationInfo"));
  pick(record(kGameId, 1, "1.7.10"));
  pick(record(kModId, 2, "Mod"));
  EXPECT_FALSE(createPackRecords(ctx, *db, "user1"));
  EXPECT_EQ(count("select * from tbl_localResource"), 1);
  EXPECT_EQ(count("select * from tbl_downloading"), 0);
  EXPECT_EQ(count("select * from tbl_IntegrationList"), 0);
  std::string log = bwtest::readText(dir / "error_log.txt");
  EXPECT_NE(log.find(" ExecSQL failed!!\r\n"), std::string::npos);
  // The connection is free again for the next statement.
  EXPECT_TRUE(db->ExecSQL("delete from tbl_localResource"));
}

TEST(PackName, IsAlwaysOneSafeFolderName) {
  const std::string longName(300, 'x');
  std::string longChinese;
  for (int i = 0; i < 100; ++i) longChinese += "界";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"1.7.10-整合包", "1.7.10-整合包"},
      {"Steve's World", "Steve's World"},
      {"", "整合包"},
      {".", "_"},
      {"..", "__"},
      {"a/b\\c", "a_b_c"},
      {"tab\there\n", "tab_here_"},
      {"...x", "...x"},
      {longName, std::string(kPackNameMaxBytes, 'x')},
      {longChinese, longChinese.substr(0, 198)},  // cut between characters
  };
  for (const auto& c : cases) {
    std::string safe = makeSafePackName(c.in);
    EXPECT_EQ(safe, c.out) << c.in;
    EXPECT_TRUE(isSafeFileName(safe)) << c.in;
  }
}

TEST(ResourceRow, DescribesTheFirstEntryWithTheId) {
  auto a = std::make_shared<TResInfo>();
  a->imID = "P";
  a->resID = "R";
  a->resType = kResShader;
  a->viewName = "Shader";
  a->version = "2.0";
  a->resSize = 7;
  auto b = std::make_shared<TResInfo>(*a);
  b->viewName = "Later copy";
  ResInfoList list{a, b};
  bwtest::FixedClock clock;
  auto row = makeResourceRow(list, "R", 0);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->rowKind, 2);
  EXPECT_EQ(row->typeName, "光影");
  EXPECT_EQ(row->viewName, "Shader");
  EXPECT_EQ(row->sizeLabel, "7M");
  EXPECT_EQ(row->addDate, "2024-03-05");
  EXPECT_FALSE(row->enabled);
  EXPECT_TRUE(makeResourceRow(list, "R", 1)->enabled);
  EXPECT_FALSE(makeResourceRow(list, "X", 1));
}

}  // namespace
