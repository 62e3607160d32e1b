/*
 * Checks extractArchive and its helpers against archives made by the fixtures: a normal unpack
 * with progress reports, several reader threads, hostile names, links and sizes, corrupt or short
 * data, and links planted in or swapped into the destination. Most tests build a Sandbox, snapshot
 * the whole packs folder with listTree, run one extraction and compare the snapshot afterwards, so
 * a refused archive must leave no trace, not even the good entries placed before the bad one. The
 * remaining tests drive safeEntryPath, percentHalfEven, copyIntoPlace and deleteFolder directly
 * from tables of inputs and expected results.
 */
#include "core/assembly/archive_extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "archive_fixtures.h"
#include "support/temp_dir.h"

using namespace bw;
using namespace bwtest;
namespace fs = std::filesystem;

namespace {

// Every path below `root`, relative, links included (not followed).
std::set<std::string> listTree(const fs::path& root) {
  std::set<std::string> out;
  // With the error-code overload a missing root does not throw; the iterator then equals the end
  // and the set comes back empty.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), root).generic_string());
  return out;
}

// A sandbox: pack/ is the destination (holding one file of its own), outside/ lies beside it.
struct Sandbox {
  // Members are initialized in declaration order, so tmp exists before the paths below are derived
  // from it; pack and outside are siblings under packs/, which is why a name such as
  // ../outside/x.txt inside pack aims at outside.
  TempDir tmp;
  fs::path pack = tmp / "packs/pack";
  fs::path outside = tmp / "packs/outside";
  fs::path archive = tmp / "in/archive.zip";
  Sandbox() {
    // keep.txt is the file every refused or failed extraction must leave as it was; outside starts
    // empty, so any escape shows up as a new entry there.
    writeText(pack / "keep.txt", "mine");
    fs::create_directories(outside);
  }
};

// Writes `text` over the bytes at `at`, keeping the rest of the file.
void overwriteAt(const fs::path& file, off_t at, const std::string& text) {
  // No O_TRUNC, so the bytes around the written range stay; pwrite places the text at the given
  // offset.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  // A failed ASSERT here returns only from overwriteAt, not from the calling test.
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// Whether the volume reports any extent of `file` as shared with another file.
bool sharesBlocks(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened counts as not shared.
  if (fd < 0) return false;
  // Room for the fiemap header plus 32 extents, zeroed so fm_start is 0 and the request covers the
  // file from its first byte.
  alignas(fiemap) char buf[sizeof(fiemap) + 32 * sizeof(fiemap_extent)] = {};
  auto* map = reinterpret_cast<fiemap*>(buf);
  map->fm_length = FIEMAP_MAX_OFFSET;
  // FIEMAP_FLAG_SYNC flushes dirty data first, so just-written blocks are mapped before the query.
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = 32;
  bool shared = false;
  // Only the first 32 extents are looked at; if the ioctl fails, as on a volume without FIEMAP
  // support, the answer is false.
  if (::ioctl(fd, FS_IOC_FIEMAP, map) == 0)
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
      shared = shared || (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
  ::close(fd);
  return shared;
}

}  // namespace

TEST(ArchiveExtract, UnpacksTreeReplacesSameNamesAndReportsBytes) {
  Sandbox sb;
  // A file already in place under an archive name, to show extraction replaces it.
  writeText(sb.pack / "config/options.txt", "old");
  writeArchive(sb.archive, {{"config/", "", true},
                            {"config/options.txt", "new options"},
                            {"versions/1.7.10/1.7.10.jar", fillerText(70000, 1)},
                            {"empty/", "", true},
                            {"zero.bin", ""}});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  auto r = extractArchive(sb.archive, sb.pack, [&](std::uint64_t d, std::uint64_t t) { seen.emplace_back(d, t); });
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(readText(sb.pack / "config/options.txt"), "new options");
  EXPECT_EQ(readText(sb.pack / "versions/1.7.10/1.7.10.jar"), fillerText(70000, 1));
  EXPECT_EQ(readText(sb.pack / "keep.txt"), "mine");
  EXPECT_TRUE(fs::is_directory(sb.pack / "empty"));
  // The exact tree: keep.txt survives beside the new entries, and the empty folder and the
  // zero-byte file are both created.
  EXPECT_EQ(listTree(sb.pack),
            (std::set<std::string>{"keep.txt", "config", "config/options.txt", "versions", "versions/1.7.10",
                                   "versions/1.7.10/1.7.10.jar", "empty", "zero.bin"}));
  ASSERT_FALSE(seen.empty());
  // Only file bytes count: "new options" is 11 bytes and the jar 70000, while folders and the
  // empty file add 0, so reports run from (0, 70011) to (70011, 70011) and the done figure never
  // falls.
  const std::uint64_t total = 11 + 70000;
  EXPECT_EQ(seen.front(), std::make_pair(std::uint64_t{0}, total));
  EXPECT_EQ(seen.back(), std::make_pair(total, total));
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);
}

TEST(ArchiveExtract, SeveralReadersGiveTheSameTree) {
  TempDir tmp;
  // 60 files spread over 7 folders by i % 7, each about 200 KB and distinct by seed, then a 61st
  // entry that repeats assets/0/f0.dat with short text.
  std::vector<ArchiveItem> items;
  for (int i = 0; i < 60; ++i)
    items.push_back({"assets/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat", fillerText(200000 + i, i)});
  items.push_back({"assets/0/f0.dat", "the later duplicate wins"});
  writeArchive(tmp / "big.zip", items);
  for (unsigned threads : {1u, 2u, 3u}) {
    fs::path dest = tmp / ("out" + std::to_string(threads));
    // No progress callback, default limits, and the last argument sets the number of readers,
    // tried here with 1, 2 and 3.
    auto r = extractArchive(tmp / "big.zip", dest, {}, {}, threads);
    ASSERT_TRUE(r.ok()) << r.message;
    for (int i = 1; i < 60; ++i)
      ASSERT_EQ(readText(dest / ("assets/" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat")),
                fillerText(200000 + i, i));
    EXPECT_EQ(readText(dest / "assets/0/f0.dat"), "the later duplicate wins");
    // 60 files (the duplicate lands on f0.dat), 7 numbered folders and assets itself: 68 paths.
    EXPECT_EQ(listTree(dest).size(), 60u + 7u + 1u);
  }
}

// Hostile archives: each is refused whole. The good entry placed before the bad one must not
// appear, the pack keeps its own file, and nothing lands beside the pack.
TEST(ArchiveExtract, HostileArchivesAreRefusedWhole) {
  struct Case {
    const char* what;
    // Exactly one of zip and tar is filled; a non-empty tar selects a pax archive built through
    // libarchive, otherwise the raw ZIP writer is used, since only it can emit these names, modes
    // and sizes.
    std::vector<ZipItem> zip;
    std::vector<ArchiveItem> tar;
    ExtractCode code;
  };
  Sandbox probe;  // only for the absolute path below
  // absTarget lies in the probe sandbox, which lives through the whole loop, so each case can
  // check that nothing was written there.
  const std::string absTarget = (probe.outside / "abs.txt").string();
  std::vector<ZipItem> many;
  // 100,000 empty entries exceed 0xFFFF, so writeRawZip adds zip64 end records; the count alone
  // must be refused as TooLarge.
  for (int i = 0; i < 100000; ++i) many.push_back({"f" + std::to_string(i), ""});
  // 0120777 is a symlink mode and 020644 a character-device mode in the top bits of the external
  // attributes; 1 << 40 declares 1 TiB for 4 real bytes and forces zip64 size fields.
  const Case cases[] = {
      {"dot-dot", {{"good.txt", "g"}, {"../outside/x.txt", "bad"}}, {}, ExtractCode::Unsafe},
      {"absolute", {{"good.txt", "g"}, {absTarget, "bad"}}, {}, ExtractCode::Unsafe},
      {"inner dot-dot", {{"good.txt", "g"}, {"a/../../outside/x.txt", "bad"}}, {}, ExtractCode::Unsafe},
      {"backslash dot-dot", {{"good.txt", "g"}, {"a\\..\\..\\outside\\x.txt", "bad"}}, {}, ExtractCode::Unsafe},
      {"drive letter", {{"good.txt", "g"}, {"C:\\x.txt", "bad"}}, {}, ExtractCode::Unsafe},
      {"control character", {{"good.txt", "g"}, {"a\x01.txt", "bad"}}, {}, ExtractCode::Unsafe},
      {"symlink out", {{"good.txt", "g"}, {"link", "../outside", false, 0120777}}, {}, ExtractCode::Unsafe},
      {"symlink then file through it",
       {{"good.txt", "g"}, {"link", "../outside", false, 0120777}, {"link/x.txt", "bad"}},
       {},
       ExtractCode::Unsafe},
      {"file then file through it", {{"good.txt", "g"}, {"a", "file"}, {"a/x.txt", "bad"}}, {}, ExtractCode::Unsafe},
      {"device", {{"good.txt", "g"}, {"dev", "", false, 020644}}, {}, ExtractCode::Unsafe},
      {"huge declared size",
       {{"good.txt", "g"}, {"huge.bin", "tiny", false, 0, std::uint64_t{1} << 40}},
       {},
       ExtractCode::TooLarge},
      {"100,000 entries", many, {}, ExtractCode::TooLarge},
      {"hard link", {}, {{"good.txt", "g"}, {"hard", "", false, "/etc/passwd"}}, ExtractCode::Unsafe},
      {"tar dot-dot", {}, {{"good.txt", "g"}, {"../outside/t.txt", "bad"}}, ExtractCode::Unsafe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    if (!c.tar.empty()) {
      sb.archive = sb.tmp / "in/archive.tar";
      writeArchive(sb.archive, c.tar, "pax");
    } else {
      writeRawZip(sb.archive, c.zip);
    }
    // The snapshot covers pack and outside together, so both a partial unpack and a write beside
    // the pack would change it.
    const auto before = listTree(sb.tmp / "packs");
    auto r = extractArchive(sb.archive, sb.pack);
    EXPECT_EQ(r.code, c.code) << r.message;
    // Every refusal must carry a message as well as its code.
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(listTree(sb.tmp / "packs"), before);
    EXPECT_FALSE(fs::exists(absTarget));
  }
}

// Runtime archives may keep links: one to a file of the archive becomes a copy, any other is
// passed over, and no link reaches the disk. A file through a link is still refused whole.
TEST(ArchiveExtract, InnerLinksBecomeCopiesWhenAllowed) {
  Sandbox sb;
  // A gzipped pax archive, as tar.gz is pax plus a gzip filter in writeArchive.
  sb.archive = sb.tmp / "in/runtime.tar.gz";
  writeArchive(sb.archive,
               {{"jre/lib/amd64/libjsig.so", "jsig", false, "", 0755},
                {"jre/lib/amd64/server/libjsig.so", "", false, "", 0, "../libjsig.so"},
                {"jre/lib/hard.so", "", false, "jre/lib/amd64/libjsig.so"},
                {"jre/man/ja_JP.UTF-8/", "", true},
                {"jre/man/ja", "", false, "", 0, "ja_JP.UTF-8"},
                {"jre/out", "", false, "", 0, "../../outside"},
                {"jre/abs", "", false, "", 0, "/etc/passwd"},
                {"jre/dangling", "", false, "", 0, "nothing"}},
               "tar.gz");
  ExtractLimits allow;
  allow.copyInnerLinks = true;
  auto r = extractArchive(sb.archive, sb.pack, {}, allow);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(readText(sb.pack / "jre/lib/amd64/server/libjsig.so"), "jsig");
  EXPECT_EQ(readText(sb.pack / "jre/lib/hard.so"), "jsig");
  // The copy made for the link must be executable, as its target was stored with 0755.
  EXPECT_EQ(fs::status(sb.pack / "jre/lib/amd64/server/libjsig.so").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // Of the six links, only server/libjsig.so and hard.so appear: ja points at a folder, out and
  // abs leave the archive, and dangling names nothing, so all four are dropped.
  EXPECT_EQ(listTree(sb.pack / "jre"),
            (std::set<std::string>{"lib", "lib/amd64", "lib/amd64/libjsig.so", "lib/amd64/server",
                                   "lib/amd64/server/libjsig.so", "lib/hard.so", "man", "man/ja_JP.UTF-8"}));
  for (const auto& p : listTree(sb.pack)) EXPECT_FALSE(fs::is_symlink(sb.pack / p)) << p;
  EXPECT_TRUE(fs::is_empty(sb.outside));

  // Rewrites the same archive path: l links to the archive's own folder lib, yet a file written
  // through l is still refused whole and packs stays unchanged.
  writeArchive(sb.archive, {{"jre/lib/", "", true}, {"jre/l", "", false, "", 0, "lib"}, {"jre/l/x.so", "bad"}},
               "tar.gz");
  const auto before = listTree(sb.tmp / "packs");
  EXPECT_EQ(extractArchive(sb.archive, sb.pack, {}, allow).code, ExtractCode::Unsafe);
  EXPECT_EQ(listTree(sb.tmp / "packs"), before);
}

TEST(ArchiveExtract, DataErrorHalfWayLeavesThePackAsItWas) {
  // The pack already holds mods/a.jar, which the archive's first, valid entry would replace.
  Sandbox sb;
  writeText(sb.pack / "mods/a.jar", "old a");
  // The CRC is computed over the real data; the second entry's bytes are then changed.
  writeRawZip(sb.archive, {{"mods/a.jar", "new a"}, {"mods/b.jar", "bbbbbbbb"}, {"x/c.jar", "c"}});
  // Stored entries keep their bytes literally in the file, so the payload can be found and changed
  // in place; the length stays 8, and only the CRC check can catch it.
  std::string bytes = readText(sb.archive);
  bytes.replace(bytes.find("bbbbbbbb"), 8, "BBBBBBBB");
  writeText(sb.archive, bytes);
  const auto before = listTree(sb.tmp / "packs");
  auto r = extractArchive(sb.archive, sb.pack);
  EXPECT_EQ(r.code, ExtractCode::Corrupt) << r.message;
  // a.jar still reads "old a" although its own entry was sound, so nothing replaces pack files
  // before every entry checks out.
  EXPECT_EQ(readText(sb.pack / "mods/a.jar"), "old a");
  EXPECT_EQ(listTree(sb.tmp / "packs"), before);
}

TEST(ArchiveExtract, EntryShorterThanDeclaredLeavesNothingBehind) {
  Sandbox sb;
  // The headers claim 100 bytes while only 3 follow; the CRC covers those 3, so the length is the
  // entry's only fault.
  writeRawZip(sb.archive, {{"mods/new.jar", "fine"}, {"short.bin", "abc", false, 0, 100}});
  const auto before = listTree(sb.tmp / "packs");
  auto r = extractArchive(sb.archive, sb.pack);
  EXPECT_EQ(r.code, ExtractCode::Corrupt) << r.message;
  EXPECT_EQ(listTree(sb.tmp / "packs"), before);
}

TEST(ArchiveExtract, LinkPlantedInTheDestinationIsNotFollowed) {
  Sandbox sb;
  // A link to outside already sits in the pack under the name the archive uses.
  fs::create_directory_symlink("../outside", sb.pack / "mods");
  writeRawZip(sb.archive, {{"mods/x.jar", "x"}});
  auto r = extractArchive(sb.archive, sb.pack);
  // Writing through the planted link must fail as WriteFailed with outside still empty, rather
  // than following it.
  EXPECT_EQ(r.code, ExtractCode::WriteFailed) << r.message;
  EXPECT_TRUE(fs::is_empty(sb.outside));
}

// A folder of the pack swapped for a link while the pack is put together (here as the run
// reports its start) must not lead the archive's files out of the pack, however deep the
// destination lies in it.
TEST(ArchiveExtract, AFolderSwappedForALinkDuringTheRunLeadsNowhere) {
  // Swaps either the pack's .minecraft or its .minecraft/saves, one and two levels above the
  // destination, for a link to the matching outside folder.
  for (const char* swap : {".minecraft", ".minecraft/saves"}) {
    SCOPED_TRACE(swap);
    Sandbox sb;
    fs::create_directories(sb.pack / ".minecraft/saves");
    fs::create_directories(sb.outside / "saves");
    writeRawZip(sb.archive, {{"world/level.dat", "x"}});
    bool swapped = false;
    // Runs on the first progress report only, while the run is under way.
    auto swapOnce = [&](std::uint64_t, std::uint64_t) {
      if (swapped) return;
      swapped = true;
      fs::remove_all(sb.pack / swap);
      fs::create_directory_symlink(std::string(swap) == ".minecraft" ? sb.outside : sb.outside / "saves",
                                   sb.pack / swap);
    };
    // The destination sits below the pack root passed last, so the guard must cover every folder
    // between the root and the destination.
    auto r = extractArchive(sb.archive, sb.pack / ".minecraft/saves", swapOnce, {}, 1, sb.pack);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(r.code, ExtractCode::WriteFailed) << r.message;
    // outside keeps only the saves folder it started with, so world/level.dat landed nowhere
    // outside the pack.
    EXPECT_EQ(listTree(sb.outside), std::set<std::string>{"saves"});
  }
}

TEST(ArchiveExtract, MissingOrBrokenArchiveCannotOpen) {
  Sandbox sb;
  // A path that does not exist gives CannotOpen.
  EXPECT_EQ(extractArchive(sb.tmp / "nope.zip", sb.pack).code, ExtractCode::CannotOpen);
  // For plain text only some failure is required, and the pack must still hold nothing but
  // keep.txt.
  writeText(sb.archive, "this is not an archive at all");
  EXPECT_NE(extractArchive(sb.archive, sb.pack).code, ExtractCode::Ok);
  EXPECT_EQ(listTree(sb.pack), std::set<std::string>{"keep.txt"});
}

TEST(ArchiveExtract, EntryNamesDecodeByFlagThenGbkThenCp437) {
  Sandbox sb;
  // Flagged names are read as UTF-8, unflagged ones as GBK when they parse, otherwise as CP437;
  // the 0x5C trail byte must stay part of its character and not split a folder.
  writeRawZip(sb.archive, {
                              {"\xD6\xD0\xCE\xC4.txt", "gbk"},              // 中文 in GBK, no flag
                              {"光影/说明.txt", "utf8", true},              // flagged UTF-8
                              {"\x81\x5C\xB0\xA1.txt", "trail backslash"},  // GBK with a 0x5C trail byte
                              {"\x80\xFF.txt", "cp437"},                    // not GBK
                          });
  auto r = extractArchive(sb.archive, sb.pack);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(readText(sb.pack / "中文.txt"), "gbk");
  // The folder in the flagged name shows its slash still divides folders.
  EXPECT_EQ(readText(sb.pack / "光影/说明.txt"), "utf8");
  EXPECT_EQ(readText(sb.pack / ("\xE4\xB9\x97\xE5\x95\x8A.txt")), "trail backslash");  // 乗啊
  EXPECT_EQ(readText(sb.pack / "Ç\u00A0.txt"), "cp437");
}

TEST(ArchiveExtract, SafeEntryPathRules) {
  // Dots, doubled slashes, backslashes and a trailing slash are normalized; anything that climbs,
  // starts at a root, has a one-letter drive prefix or holds a control character gives an empty
  // string, while ab:c shows a longer prefix before a colon is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"./a//b.txt", "a/b.txt"},
      {"a\\b.txt", "a/b.txt"},
      {"dir/", "dir"},
      {"../x", ""},
      {"a/../x", ""},
      {"/etc/x", ""},
      {"\\x", ""},
      {"C:x", ""},
      {"..", ""},
      {".", ""},
      {"a\tb", ""},
      {"c:/x", ""},
      {"ab:c", "ab:c"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(safeEntryPath(in), out) << in;
}

TEST(ArchiveExtract, PercentRoundsHalfToEven) {
  // A zero total gives 0 and done above total gives 100; 3/200 is 1.5 and rounds to 2, 5/200 is
  // 2.5 and rounds to even 2, 7/200 is 3.5 and rounds to 4; 2^62 times 100 does not fit 64 bits,
  // yet 2^62 of 2^63 must still give 50.
  const std::tuple<std::uint64_t, std::uint64_t, int> cases[] = {
      {0, 0, 0},   {5, 0, 0},     {0, 10, 0},    {1, 200, 0},
      {3, 200, 2}, {5, 200, 2},   {7, 200, 4},   {1, 3, 33},
      {2, 3, 67},  {10, 10, 100}, {11, 10, 100}, {std::uint64_t{1} << 62, std::uint64_t{1} << 63, 50},
  };
  for (auto [d, t, p] : cases) EXPECT_EQ(percentHalfEven(d, t), p) << d << "/" << t;
}

TEST(ArchiveExtract, CopyIntoPlaceNeverReplaces) {
  TempDir tmp;
  writeText(tmp / "src/a.jar", "payload");
  // The mods folders do not exist yet and are created for the target.
  auto r = copyIntoPlace(tmp / "src/a.jar", tmp / "pack/.minecraft/mods/a.jar");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(readText(tmp / "pack/.minecraft/mods/a.jar"), "payload");
  // Only a.jar is present, so no leftover scratch file remains beside it.
  EXPECT_EQ(listTree(tmp / "pack/.minecraft/mods"), std::set<std::string>{"a.jar"});

  writeText(tmp / "src/a.jar", "changed");
  // An existing target is refused with Exists and keeps its old bytes, even when the source has
  // changed.
  EXPECT_EQ(copyIntoPlace(tmp / "src/a.jar", tmp / "pack/.minecraft/mods/a.jar").code, ExtractCode::Exists);
  EXPECT_EQ(readText(tmp / "pack/.minecraft/mods/a.jar"), "payload");
  // A missing source gives CannotOpen and leaves no partial target.
  EXPECT_EQ(copyIntoPlace(tmp / "src/none.jar", tmp / "pack/b.jar").code, ExtractCode::CannotOpen);
  EXPECT_FALSE(fs::exists(tmp / "pack/b.jar"));
}

// Placed files may share their blocks with the stored original (a clone); each must still
// change alone. Runs in the temporary folder and, when BW_TEST_REFLINK_DIR names a folder on a
// volume that can clone (XFS with reflink, btrfs), there too, where the blocks must be shared.
TEST(ArchiveExtract, APlacedFileAndItsSourceChangeIndependently) {
  TempDir tmp;
  std::vector<std::pair<fs::path, bool>> places = {{tmp.path(), false}};
  if (const char* d = std::getenv("BW_TEST_REFLINK_DIR")) places.emplace_back(d, true);
  // 3 * 65536 + 123 bytes span several 64 KiB blocks and end part-way into the last one; the
  // pattern differs byte by byte, so a stray change shows in the comparison.
  std::string bytes(3 * 65536 + 123, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  for (const auto& [where, mustShare] : places) {
    SCOPED_TRACE(where.string());
    // The process id keeps parallel runs in one shared clone folder apart, and Cleanup removes the
    // folder even when an ASSERT returns early.
    const fs::path sub = where / ("bw-clone-" + std::to_string(::getpid()));
    struct Cleanup {
      fs::path p;
      ~Cleanup() { fs::remove_all(p); }
    } cleanup{sub};
    const fs::path src = sub / "Resources/big.jar", dst = sub / "pack/.minecraft/mods/big.jar";
    writeText(src, bytes);
    ASSERT_TRUE(copyIntoPlace(src, dst).ok());
    if (mustShare) {
      // Sharing is required only on the volume named by BW_TEST_REFLINK_DIR; in the temporary
      // folder a plain copy also passes.
      EXPECT_TRUE(sharesBlocks(dst));
    }
    // Each file is changed at a different offset, and each must show only its own change
    // afterwards.
    overwriteAt(dst, 65536, "placed");
    overwriteAt(src, 2 * 65536, "source");
    std::string wantDst = bytes, wantSrc = bytes;
    wantDst.replace(65536, 6, "placed");
    wantSrc.replace(2 * 65536, 6, "source");
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both strings of about 196
    // KB.
    EXPECT_TRUE(readText(dst) == wantDst);
    EXPECT_TRUE(readText(src) == wantSrc);
  }
}

TEST(ArchiveExtract, DeleteFolderStaysInsidePacksRoot) {
  TempDir tmp;
  const fs::path root = tmp / "Blockwright";
  writeText(root / "pack/.minecraft/x.txt", "x");
  writeText(tmp / "elsewhere/precious.txt", "p");
  // One link sits inside a pack and another stands as a pack itself, both aimed at the folder that
  // must survive.
  fs::create_directory_symlink(tmp / "elsewhere", root / "pack/link");
  fs::create_directory_symlink(tmp / "elsewhere", root / "linkedpack");

  // Refused: the root itself, any path whose .. leads out of the root, a folder elsewhere, a path
  // beneath a linked pack, and any call with an empty root.
  EXPECT_FALSE(deleteFolder(root, root));
  EXPECT_FALSE(deleteFolder(root, root / ".."));
  EXPECT_FALSE(deleteFolder(root, root / "pack/../../elsewhere"));
  EXPECT_FALSE(deleteFolder(root, tmp / "elsewhere"));
  EXPECT_FALSE(deleteFolder(root, root / "linkedpack/sub"));
  EXPECT_FALSE(deleteFolder({}, root / "pack"));
  EXPECT_TRUE(deleteFolder(root, root / "pack"));
  EXPECT_FALSE(fs::exists(root / "pack"));
  EXPECT_EQ(readText(tmp / "elsewhere/precious.txt"), "p");
  EXPECT_TRUE(deleteFolder(root, root / "linkedpack"));  // the link itself goes
  EXPECT_EQ(readText(tmp / "elsewhere/precious.txt"), "p");
  // A folder that does not exist counts as deleted.
  EXPECT_TRUE(deleteFolder(root, root / "gone"));
}
