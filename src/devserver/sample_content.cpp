/*
 * Builds the sample files the dev server offers and records them in a SampleCatalog. plan() lists
 * every resource in page order, each with a generator that produces its bytes. Most generators
 * build an in-memory zip or tar.gz through buildArchive, with fixed entry times so the output is
 * the same on each run. prepareSampleContent writes each file under root only when the
 * content.json manifest is missing, has another version, or the file itself is gone. It then reads
 * each file's size into the catalog, and writes the manifest last.
 */
#include "devserver/sample_content.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "core/common/fs_util.h"
#include "core/common/util.h"

namespace devserver {
namespace fs = std::filesystem;

namespace {

// Bump when the files below change, so an old root is regenerated instead of reused.
constexpr int kContentVersion = 4;
// 2024-01-01 00:00:00 UTC: archive entries and files carry a fixed time, so ETag and
// Last-Modified stay the same across regenerations.
constexpr std::time_t kFixedTime = 1704067200;

// One archive entry; a folder entry ignores content and mode and is written with size 0 and
// permissions 0755.
struct ArchiveItem {
  std::string path;  // '/'-separated; a trailing '/' makes a folder
  std::string content;
  int mode = 0644;
};

enum class ArchiveKind { Zip, TarGz };

// Throws for any result below ARCHIVE_OK, so libarchive warnings fail the build as well as fatal
// errors.
void check(int rc, archive* a, const std::string& what) {
  if (rc < ARCHIVE_OK) {
    const char* msg = archive_error_string(a);
    throw std::runtime_error(what + ": " + (msg ? msg : "archive error"));
  }
}

// Collects the whole archive in a string through a write callback that appends each block, then
// returns it. Entries are written in the order given.
std::string buildArchive(const std::vector<ArchiveItem>& items, ArchiveKind kind) {
  archive* a = archive_write_new();
  std::string out;
  try {
    if (kind == ArchiveKind::Zip) {
      check(archive_write_set_format_zip(a), a, "zip format");
      // Entry names in UTF-8 with the language-encoding flag, so the Chinese world folder
      // comes out the same on every reader.
      check(archive_write_set_options(a, "zip:hdrcharset=UTF-8"), a, "zip options");
    } else {
      check(archive_write_set_format_pax_restricted(a), a, "tar format");
      check(archive_write_add_filter_gzip(a), a, "gzip filter");
      // No time in the gzip header, or every generation would give different bytes.
      check(archive_write_set_filter_option(a, "gzip", "timestamp", nullptr), a, "gzip options");
    }
    // Without this, libarchive pads the final block with zeros to its block size; 1 leaves the
    // output at its real length.
    archive_write_set_bytes_in_last_block(a, 1);
    check(archive_write_open(
              a, &out, nullptr,
              [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
                static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
                return static_cast<la_ssize_t>(n);
              },
              nullptr),
          a, "open archive");
    // A path is a folder only when it ends in '/', so "META-INF/" is a folder and
    // "META-INF/MANIFEST.MF" a file.
    for (const ArchiveItem& item : items) {
      archive_entry* e = archive_entry_new();
      const bool dir = !item.path.empty() && item.path.back() == '/';
      archive_entry_set_pathname_utf8(e, item.path.c_str());
      archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
      archive_entry_set_perm(e, dir ? 0755 : item.mode);
      archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(item.content.size()));
      archive_entry_set_mtime(e, kFixedTime, 0);
      int rc = archive_write_header(a, e);
      // The entry is freed before the result is checked, so a failing header does not leak it.
      archive_entry_free(e);
      check(rc, a, "entry " + item.path);
      if (!dir && !item.content.empty()) {
        // A short or failed data write returns a negative count; passing ARCHIVE_FATAL to check
        // turns it into an exception carrying libarchive's message.
        if (archive_write_data(a, item.content.data(), item.content.size()) < 0) check(ARCHIVE_FATAL, a, item.path);
      }
    }
    check(archive_write_close(a), a, "close archive");
  } catch (...) {
    archive_write_free(a);
    throw;
  }
  archive_write_free(a);
  return out;
}

// A plain mod: a jar is a zip with a manifest and the mod's description.
std::string modJar(const std::string& modId, const std::string& name, const std::string& version,
                   const std::string& gameVersion) {
  // mcmod.info holds a one-element array of the mod's fields, pretty-printed with two-space
  // indent.
  nlohmann::json info =
      nlohmann::json::array({{{"modid", modId}, {"name", name}, {"version", version}, {"mcversion", gameVersion}}});
  return buildArchive({{"META-INF/", ""},
                       {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nCreated-By: Blockwright devserver\r\n\r\n"},
                       {"mcmod.info", info.dump(2) + "\n"},
                       {"assets/" + modId + "/lang/en_US.lang", "itemGroup." + modId + "=" + name + "\n"}},
                      ArchiveKind::Zip);
}

// The game's launcher: leaves a marker beside itself and exits 0, so a test can prove the
// game was started (and with which arguments and from which folder).
std::string launcherScript(const std::string& gameName) {
  // Each quote in the name closes the shell string, adds an escaped quote and reopens it, so
  // "Steve's World" becomes 'Steve'\''s World' and echoes unchanged.
  std::string quoted;  // single-quoted for the shell: ' becomes '\''
  for (char c : gameName) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "#!/bin/sh\n"
         "# Sample game launcher: records that it ran, then ends.\n"
         "here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
         "{\n"
         "  echo 'started " +
         quoted +
         "'\n"
         "  echo \"cwd=$(pwd)\"\n"
         "  for a in \"$@\"; do echo \"arg=$a\"; done\n"
         "} > \"$here/game-started.txt\"\n"
         "exit 0\n";
}

// Lays out a game folder: the launcher script (mode 0755), a .minecraft tree with options and the
// version's JSON, and a README.
std::string gameArchive(const std::string& name, const std::string& version, const std::string& runExe) {
  nlohmann::json versionJson = {{"id", version}, {"type", "release"}, {"mainClass", "net.minecraft.client.main.Main"}};
  std::vector<ArchiveItem> items;
  // Folders of the launcher's own path come first, as real archives list them.
  for (std::size_t p = runExe.find('/'); p != std::string::npos; p = runExe.find('/', p + 1))
    items.push_back({runExe.substr(0, p + 1), ""});
  items.push_back({runExe, launcherScript(name), 0755});
  items.push_back({".minecraft/", ""});
  items.push_back({".minecraft/options.txt", "lang:zh_CN\nrenderDistance:8\n"});
  items.push_back({".minecraft/versions/", ""});
  items.push_back({".minecraft/versions/" + version + "/", ""});
  items.push_back({".minecraft/versions/" + version + "/" + version + ".json", versionJson.dump(2) + "\n"});
  items.push_back({"README.txt", name + " (" + version + ")\n"});
  return buildArchive(items, ArchiveKind::Zip);
}

// The top folder takes the map's display name, so names with Chinese characters rely on the UTF-8
// zip option set in buildArchive.
std::string mapArchive(const std::string& world) {
  // level.dat is gzip-compressed NBT in a real world; the content only has to be bytes the
  // placement step carries over unchanged.
  return buildArchive({{world + "/", ""},
                       {world + "/level.dat", "level data of " + world + "\n"},
                       {world + "/region/", ""},
                       {world + "/region/r.0.0.mca", std::string(4096, '\x01')}},
                      ArchiveKind::Zip);
}

// A minimal shader pack whose fragment shader carries the pack name in a comment, so each pack's
// bytes differ.
std::string shaderPack(const std::string& name) {
  return buildArchive({{"shaders/", ""},
                       {"shaders/final.fsh", "// " + name + "\nvoid main() { gl_FragColor = vec4(1.0); }\n"},
                       {"shaders/shaders.properties", "sunPathRotation=-40.0\n"}},
                      ArchiveKind::Zip);
}

// Writes a two-byte big-endian length of the UTF-8 bytes, then the bytes: "ip" gives 0x00 0x02 'i'
// 'p'. Chinese characters count three bytes each.
void putString(std::string& out, const std::string& s) {
  out.push_back(static_cast<char>((s.size() >> 8) & 0xFF));
  out.push_back(static_cast<char>(s.size() & 0xFF));
  out += s;
}

// servers.dat: the game's uncompressed NBT server list, with one entry on this machine.
std::string serverList() {
  std::string out;
  out += '\x0A';
  putString(out, "");
  out += '\x09';
  putString(out, "servers");
  out += '\x0A';
  // The list count is stored as four big-endian bytes; here it is one entry.
  out += std::string("\x00\x00\x00\x01", 4);
  out += '\x08';
  putString(out, "name");
  putString(out, "Blockwright 本地服务器");
  out += '\x08';
  putString(out, "ip");
  putString(out, "127.0.0.1:25565");
  out += '\x00';  // end of the server entry
  out += '\x00';  // end of the root compound
  return out;
}

// The same tar.gz is produced for both Java archive names. The bin/java script prints the version
// line to stderr for "-version" and to stdout otherwise.
std::string javaArchive() {
  const std::string home = kJavaHomeFolder;
  const std::string java = std::string(
                               "#!/bin/sh\n"
                               "# Stand-in runtime: answers like a Java 7 runtime and does nothing else.\n"
                               "if [ \"$1\" = \"-version\" ]; then echo '") +
                           kJavaVersionLine + "' >&2; else echo '" + kJavaVersionLine + "'; fi\nexit 0\n";
  return buildArchive({{home + "/", ""},
                       {home + "/bin/", ""},
                       {home + "/bin/java", java, 0755},
                       {home + "/release", "JAVA_VERSION=\"1.7.0_60\"\n"},
                       {home + "/lib/", ""},
                       {home + "/lib/rt.jar", "stand-in\n"}},
                      ArchiveKind::TarGz);
}

// The MD5 of a prefixed file name, uppercased to 32 hex characters, gives each resource an id that
// stays the same across runs as long as its file name does.
std::string idFor(const std::string& fileName) {
  std::string id = bw::md5Hex("blockwright-sample:" + fileName);
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return id;
}

// Pairs a catalog entry with the function that makes its file.
struct Planned {
  SampleResource res;
  std::string (*make)(const SampleResource&);  // null: the large file, served from a formula
};

std::vector<Planned> plan() {
  auto game = [](const SampleResource& r) { return gameArchive(r.name, r.version, r.runExe); };
  // The mod id is the file name before its first '-': "copperpipes-1.7.10.jar" gives
  // "copperpipes". fits.front() requires at least one game version, which every entry here has.
  auto jar = [](const SampleResource& r) {
    return modJar(r.fileName.substr(0, r.fileName.find('-')), r.name, r.version, r.fits.front());
  };
  auto shader = [](const SampleResource& r) { return shaderPack(r.name); };
  auto map = [](const SampleResource& r) { return mapArchive(r.name); };
  std::vector<Planned> p;
  // Fills an empty resId from the file name; a preset id, as for the fixed-name mod, is kept.
  auto add = [&](SampleResource r, std::string (*make)(const SampleResource&)) {
    if (r.resId.empty()) r.resId = idFor(r.fileName);
    p.push_back({std::move(r), make});
  };
  // Within a type the order is the pages' order; new entries go after the old ones, since
  // players (and tests) find the first of each list where it always was.
  // Games.
  add({"",
       1,
       0,
       "1.7.10",
       "minecraft-1.7.10.zip",
       "play-1.7.10.sh",
       "经典的1.7.10版本,模组最多",
       "1.7.10",
       false,
       {"1.7.10"}},
      game);
  add({"",
       1,
       0,
       "我的世界 1.8.9 中文版",
       "minecraft-1.8.9-zh.zip",
       "启动游戏.sh",
       "带中文界面的1.8.9",
       "1.8.9",
       true,
       {"1.8.9"}},
      game);
  // A version of 20 characters: the program keeps the first 15.
  add({"",
       1,
       0,
       "Steve's World",
       "steves-world-1.12.2.zip",
       "launcher/start.sh",
       "Steve's favourite 1.12.2 setup",
       "1.12.2-forge-14.23",
       false,
       {"1.12.2"}},
      game);
  // Mods.
  add({"", 2, 0, "Copper Pipes", "copperpipes-1.7.10.jar", "", "铜管道:物品运输", "1.4.2", false, {"1.7.10"}}, jar);
  add({"",
       2,
       0,
       "Lantern Lights",
       "lanternlights-2.1.jar",
       "",
       "Lanterns & warm light",
       "2.1",
       true,
       {"1.8.9", "1.12.2"}},
      jar);
  // Uses "ic2" as the mod id instead of deriving it from the file name.
  add({kFixedNameModId,
       2,
       0,
       "工业时代2 实验版",
       kFixedNameModFile,
       "",
       "机器、电力与核能",
       "2.2.827",
       false,
       {"1.7.10"}},
      [](const SampleResource& r) { return modJar("ic2", r.name, r.version, r.fits.front()); });
  // One zip holding two mod jars, each built by modJar and stored as a file inside the outer
  // archive.
  add({"", 2, 1, "Tech Bundle 科技合集", "techbundle-pack.zip", "", "一个压缩包里的两个模组", "1.0", true, {"1.7.10"}},
      [](const SampleResource& r) {
        return buildArchive(
            {{"TechBundle/", ""},
             {"TechBundle/techcore-1.0.jar", modJar("techcore", "Tech Core", "1.0", r.fits.front())},
             {"TechBundle/techmachines-1.0.jar", modJar("techmachines", "Tech Machines", "1.0", r.fits.front())}},
            ArchiveKind::Zip);
      });
  // A null maker: no file is written, and its size comes from prepareSampleContent's largeFileSize
  // argument.
  add({"", 2, 0, "Big Texture Mod", kLargeFileName, "", "大文件,用来看下载进度", "1.0", true, {"1.12.2"}}, nullptr);
  add({"", 2, 0, "小地图 MiniMap", "minimap-1.8.9.jar", "", "在屏幕一角显示周围的地形和方向", "3.0", false, {"1.8.9"}},
      jar);
  add({"",
       2,
       0,
       "Iron Backpacks 铁背包",
       "ironbackpacks-1.12.2.jar",
       "",
       "能升级的背包,多装几组方块",
       "2.2.3",
       true,
       {"1.12.2"}},
      jar);
  add({"",
       2,
       0,
       "Fast Leaves 快速落叶",
       "fastleaves-1.8.9.jar",
       "",
       "砍倒树干后树叶很快落光",
       "1.4",
       false,
       {"1.8.9", "1.12.2"}},
      jar);
  // Maps: the archive holds a world folder named like the map.
  add({"", 7, 0, "空岛生存", "skyblock-survival.zip", "", "在空中的小岛上生存", "1.0", false, {"1.7.10"}}, map);
  add({"", 7, 0, "Castle Siege", "castle-siege.zip", "", "Attack or defend the castle", "2.0", true, {"1.12.2"}}, map);
  add({"", 7, 0, "红石实验室", "redstone-lab.zip", "", "一步一步学会红石电路", "1.1", false, {"1.7.10"}}, map);
  add({"", 7, 0, "Parkour Run 跑酷挑战", "parkour-run.zip", "", "三十关跑酷,越往后越难", "1.0", true, {"1.8.9"}}, map);
  // Shader packs.
  add({"",
       6,
       0,
       "Soft Light Shaders",
       "softlight-shaders.zip",
       "",
       "Soft shadows, low cost",
       "1.3",
       false,
       {"1.7.10", "1.12.2"}},
      shader);
  add({"", 6, 0, "极光光影", "aurora-shaders.zip", "", "北极光和水面反射", "0.9", true, {"1.8.9"}}, shader);
  add({"", 6, 0, "夕阳光影 Sunset", "sunset-shaders.zip", "", "暖色的黄昏和长长的影子", "1.0", false, {"1.7.10"}},
      shader);
  add({"",
       6,
       0,
       "Clear Water 清水光影",
       "clearwater-shaders.zip",
       "",
       "清澈见底的水和柔和的天空",
       "2.4",
       true,
       {"1.8.9", "1.12.2"}},
      shader);
  return p;
}

// A failed write throws; a failed timestamp change is only recorded in ec and ignored, so the file
// stays usable.
void writeFixed(const fs::path& file, const std::string& bytes) {
  if (!bw::writeFileAtomically(file, bytes)) throw std::runtime_error("cannot write " + file.string());
  std::error_code ec;
  fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(kFixedTime)),
                      ec);
}

}  // namespace

fs::path filesFolder(const fs::path& root) { return root / "files"; }
fs::path javaFolder(const fs::path& root) { return root / "java"; }

// Linear search that returns the first entry with that id, or null when none matches.
const SampleResource* SampleCatalog::find(const std::string& resId) const {
  for (const auto& r : resources)
    if (r.resId == resId) return &r;
  return nullptr;
}

// Collects the versions of the game entries (type 1 in plan()) in first-seen order without
// duplicates: 1.7.10, 1.8.9, 1.12.2 for the current list.
std::vector<std::string> SampleCatalog::gameVersions() const {
  std::vector<std::string> out;
  for (const SampleResource* g : ofType(1))
    for (const auto& v : g->fits)
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  return out;
}

// The pointers refer into resources and become invalid if that vector is changed afterwards.
std::vector<const SampleResource*> SampleCatalog::ofType(int type) const {
  std::vector<const SampleResource*> out;
  for (const auto& r : resources)
    if (r.type == type) out.push_back(&r);
  return out;
}

SampleCatalog prepareSampleContent(const fs::path& root, std::uint64_t largeFileSize) {
  const fs::path files = filesFolder(root);
  const fs::path java = javaFolder(root);
  fs::create_directories(files);
  fs::create_directories(java);

  const fs::path manifest = root / "content.json";
  std::string text;
  bool reuse = false;
  // Parsing without exceptions turns bad JSON into a non-object value, so a damaged manifest
  // simply means regenerating.
  if (bw::readFile(manifest, text)) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    reuse = j.is_object() && j.value("version", 0) == kContentVersion;
  }

  SampleCatalog catalog;
  for (Planned& p : plan()) {
    SampleResource r = p.res;
    if (p.make == nullptr) {
      r.bytes = largeFileSize;
    } else {
      const fs::path file = files / r.fileName;
      std::error_code ec;
      // Under reuse only the file's existence is checked, not its content; r.bytes is always read
      // back from disk.
      if (!reuse || !fs::is_regular_file(file, ec)) writeFixed(file, p.make(r));
      r.bytes = fs::file_size(file);
    }
    catalog.resources.push_back(std::move(r));
  }
  // The same reuse rule applies to the files that are not catalog entries.
  auto ensure = [&](const fs::path& file, std::string (*make)()) {
    std::error_code ec;
    if (!reuse || !fs::is_regular_file(file, ec)) writeFixed(file, make());
  };
  ensure(files / kServerListFileName, serverList);
  ensure(java / kJavaArchive64, javaArchive);
  ensure(java / kJavaArchive32, javaArchive);

  // The manifest is written only after every file has succeeded, so an interrupted generation
  // leaves no new manifest and the next start regenerates everything.
  if (!reuse) {
    nlohmann::json j = {{"version", kContentVersion}, {"note", "generated by devserver; delete to regenerate"}};
    if (!bw::writeFileAtomically(manifest, j.dump(2) + "\n"))
      throw std::runtime_error("cannot write " + manifest.string());
  }
  return catalog;
}

}  // namespace devserver
