// Reading the information section and refusing damaged payloads.
#include "installer/payload.h"

#include <gtest/gtest.h>

#include <atomic>

#include "installer/install_files.h"
#include "installer_fixture.h"
#include "support/temp_dir.h"

namespace {

using namespace bw::installer;
using bwtest::FileSpec;
using bwtest::RawPayload;

TEST(TailData, ItemsInAnyOrderAndFileNameRule) {
  struct Case {
    const char* data;  // nullptr: no data, the file name decides
    const char* fileName;
    const char* channel;
    bool run;
  };
  // Items come in any order, "|" separated; a t09 item is ignored. Present data, even empty,
  // decides alone: the empty case gets no channel though its file name carries 9999.
  const Case cases[] = {
      {"t03:1|t01:0042", "setup.run", "0042", true},
      {"t01:1234|t03:0|t09:x", "setup-9999_1.run", "1234", false},
      {"", "setup-9999_1.run", "", false},
      {nullptr, "setup-1234_1.exe", "1234", true},
      {nullptr, "setup-1234_0.exe", "1234", false},
      {nullptr, "setup-5678.exe", "5678", true},
      {nullptr, "setup-56789", "5678", true},  // no extension to drop
      {nullptr, "setup.exe", "", false},
  };
  for (const auto& c : cases) {
    TGameKOInfo info;
    if (c.data)
      parseTailData(info, std::string_view(c.data));
    else
      parseTailData(info, std::nullopt, c.fileName);
    // The file name or the data is printed with a failing case to tell them apart.
    EXPECT_EQ(info.channel, c.channel) << (c.data ? c.data : c.fileName);
    EXPECT_EQ(info.runAfterInstall, c.run) << (c.data ? c.data : c.fileName);
  }
}

TEST(TailData, SectionsAreFoundFromTheEnd) {
  bwtest::TempDir tmp;
  std::vector<FileSpec> files{{"a.txt", "app", "hello"}};
  struct Case {
    std::string info;
    std::string marker;
    std::string channel;
    bool run;
    std::uint64_t length;
  };
  // The section lengths follow from these cases: 12 data bytes make 22, and 14 data bytes with the
  // 10-byte marker make 34, so a section adds ten bytes besides its data and marker. With no
  // section at all the file name is not used.
  const Case cases[] = {
      {"", "", "", false, 0},
      {"ROROVURA:2", "ROROVURA:2", "1234", true, 10},  // channel and start from the file name
      {formatInfoSection(0, "t01:77|t03:0"), "", "77", false, 22},
      {formatInfoSection('2', "t03:1|t01:0042"), "ROROVURA:2", "0042", true, 34},
  };
  for (const auto& c : cases) {
    auto file = tmp / "setup-1234_1.exe";
    bwtest::writeInstaller(file, files, c.info);
    TailRead t = readTail(file);
    EXPECT_EQ(t.error, "") << c.info;
    EXPECT_EQ(t.info.marker, c.marker) << c.info;
    EXPECT_EQ(t.info.channel, c.channel) << c.info;
    EXPECT_EQ(t.info.runAfterInstall, c.run) << c.info;
    EXPECT_EQ(t.sectionLength, c.length) << c.info;
    // Given the section's length, the payload is still found just before it.
    EXPECT_TRUE(readPayload(file, t.sectionLength).ok()) << c.info;
  }
}

// Every damage is refused before a single folder or file is made.
TEST(DamagedPayload, RefusedWithNothingWritten) {
  const std::vector<FileSpec> good{{"a.txt", "app", "hello"}, {"sub\\b.txt", "appdata", "abc"}};
  // The date field as it appears in a list line.
  const std::string dos = std::to_string(bwtest::kDosTime);
  struct Case {
    const char* what;
    std::function<void(RawPayload&)> damage;
  };
  // Headers are two right-aligned 10-character numbers, 20 bytes in all.
  const Case cases[] = {
      {"header not decimal", [](RawPayload& p) { p.header = "      12ab        20"; }},
      {"header negative", [](RawPayload& p) { p.header = "       -40        20"; }},
      {"A beyond the file", [](RawPayload& p) { p.header = "9999999999        20"; }},
      {"B beyond A",
       [](RawPayload& p) { p.header = formatPayloadHeader(p.list.size() + 4 + p.stream.size() + 20, 9999); }},
      {"info length over 1024", [](RawPayload& p) { p.info = "kolen:2000"; }},
      {"info length not decimal", [](RawPayload& p) { p.info = "kolen:12x4"; }},
      {"info longer than the file", [](RawPayload& p) { p.info = "kolen:1000"; }},
      {"stream cut short", [](RawPayload& p) { p.stream.resize(p.stream.size() / 2); }},
      {"stream corrupt",
       [](RawPayload& p) {
         // Bytes in the middle and near the start are changed, so the stream no longer unpacks.
         p.stream[p.stream.size() / 2] ^= 0x5A;
         p.stream[3] ^= 0x33;
       }},
      {"bytes after the stream", [](RawPayload& p) { p.stream += "junk"; }},
      {"unpacks to less than U",
       [&](RawPayload& p) {
         // The list claims 6 + 3 = 9 bytes and U says 9, but the stream holds only "hello" and
         // "abc", 8 bytes.
         p.list = "a.txt|app|6|" + dos + "\r\nsub\\b.txt|appdata|3|" + dos + "\r\n";
         // 9 matches the list's sizes, but the stream unpacks to 8 bytes.
         p.unpacked = 9;
       }},
      {"U negative", [](RawPayload& p) { p.unpacked = -1; }},
      {"sizes do not add up to U", [](RawPayload& p) { p.unpacked = 9; }},
      {"absolute path", [&](RawPayload& p) { p.list = "\\tmp\\evil.txt|app|5|" + dos + "\r\nb|appdata|3|" + dos; }},
      {"climbing path", [&](RawPayload& p) { p.list = "..\\..\\evil.txt|app|5|" + dos + "\r\nb|appdata|3|" + dos; }},
      {"missing field", [](RawPayload& p) { p.list = "a.txt|app|5\r\nb|appdata|3|1"; }},
      {"size not decimal", [&](RawPayload& p) { p.list = "a.txt|app|5x|" + dos + "\r\nb|appdata|3|" + dos; }},
      {"date not a date", [&](RawPayload& p) { p.list = "a.txt|app|5|0\r\nb|appdata|3|" + dos; }},
  };
  for (const auto& c : cases) {
    bwtest::TempDir tmp;
    RawPayload p = bwtest::rawPayload(good);
    c.damage(p);
    bwtest::writeText(tmp / "setup", bwtest::assemble(p));
    bw::ScriptedPrompt prompt;
    std::atomic<bool> cancelled{false};
    auto r = installFiles(tmp / "setup", tmp / "inst", tmp / "data", prompt, {}, cancelled);
    // Each damage is refused, not installed in part.
    EXPECT_EQ(r.status, InstallFilesResult::Status::Refused) << c.what;
    // The error names the installation package by a fixed word.
    EXPECT_NE(r.error.find("安装包"), std::string::npos) << c.what << ": " << r.error;
    // Neither folder is created before the payload is checked.
    EXPECT_FALSE(std::filesystem::exists(tmp / "inst")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(tmp / "data")) << c.what;
    // Refusal is reported only through the result, never as a prompt.
    EXPECT_TRUE(prompt.shown().empty()) << c.what;
  }
}

TEST(DamagedPayload, FileWithoutPayloadIsRefused) {
  bwtest::TempDir tmp;
  // Five bytes are too few to hold a payload header.
  bwtest::writeText(tmp / "setup", "short");
  bw::ScriptedPrompt prompt;
  std::atomic<bool> cancelled{false};
  auto r = installFiles(tmp / "setup", tmp / "inst", tmp / "data", prompt, {}, cancelled);
  EXPECT_EQ(r.status, InstallFilesResult::Status::Refused);
  EXPECT_FALSE(std::filesystem::exists(tmp / "inst"));
}

}  // namespace
