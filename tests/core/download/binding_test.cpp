#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "core/download/engine_binding.h"

namespace bw {
namespace {

const std::string kEngine = std::string(BW_BIN_DIR) + "/xldl.so";

std::string textAt(const EngineTaskParams& p, std::size_t at, std::size_t end) {
  std::string s;
  for (std::size_t i = at; i + 1 < end; i += 2) {
    const char16_t u = static_cast<char16_t>(p.bytes[i] | (p.bytes[i + 1] << 8));
    if (u == 0) break;
    s += static_cast<char>(u);  // ASCII fixtures only
  }
  return s;
}

TEST(TaskRecords, InitTaskParamsWritesOnlyTheFixedValues) {
  EngineTaskParams p;
  std::memset(&p, 0xAB, sizeof p);
  InitTaskParams(p);
  for (std::size_t i = 0; i < sizeof p.bytes; ++i) {
    std::uint8_t want = 0;
    if (i == 18360) want = 5;
    if (i >= 18364 && i < 18372) want = 0xFF;
    ASSERT_EQ(p.bytes[i], want) << "byte " << i;
  }
}

TEST(TaskRecords, InitTaskInfoLeavesOnlyTheStatusFive) {
  EngineTaskInfo info;
  std::memset(&info, 0x5A, sizeof info);
  InitTaskInfo(info);
  EXPECT_EQ(taskStatus(info), 5);
  for (std::size_t i = 1; i < sizeof info.bytes; ++i) ASSERT_EQ(info.bytes[i], 0) << "byte " << i;
}

TEST(TaskRecords, TextsLandInTheirFieldsAsUtf16) {
  EngineTaskParams p;
  ASSERT_TRUE(prepareTaskParams(p, "http://h/a.zip", "a.zip", "/res/"));
  EXPECT_EQ(textAt(p, 4, 16532), "http://h/a.zip");
  EXPECT_EQ(textAt(p, 16532, 17572), "a.zip");
  EXPECT_EQ(textAt(p, 17572, 18096), "/res/");
  EXPECT_EQ(p.bytes[18360], 5);

  // Non-ASCII text: "整" is U+6574, one UTF-16 unit; "𝄞" needs a surrogate pair.
  ASSERT_TRUE(setTaskParamText(p, TaskParamField::FileName, "整𝄞"));
  const std::uint8_t want[] = {0x74, 0x65, 0x34, 0xD8, 0x1E, 0xDD, 0, 0};
  EXPECT_EQ(std::memcmp(p.bytes + 16532, want, sizeof want), 0);
}

TEST(TaskRecords, TextThatDoesNotFitIsRefusedAndNothingIsWritten) {
  struct Case {
    TaskParamField field;
    std::size_t units;  // capacity of the field in UTF-16 units
    std::size_t next;   // first byte after the field
  } cases[] = {{TaskParamField::Url, 8264, 16532},
               {TaskParamField::FileName, 520, 17572},
               {TaskParamField::TargetDir, 262, 18096}};
  for (const auto& c : cases) {
    EngineTaskParams p;
    InitTaskParams(p);
    // Exactly full: accepted, no terminator, the next field untouched.
    EXPECT_TRUE(setTaskParamText(p, c.field, std::string(c.units, 'x')));
    EXPECT_EQ(p.bytes[c.next - 2], 'x');
    EXPECT_EQ(p.bytes[c.next], 0);  // the next field is untouched
    const EngineTaskParams before = p;
    EXPECT_FALSE(setTaskParamText(p, c.field, std::string(c.units + 1, 'y')));
    EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
  }
  EngineTaskParams p;
  InitTaskParams(p);
  EXPECT_FALSE(setTaskParamText(p, TaskParamField::FileName, std::string("\xC3", 1)));  // cut UTF-8
  EXPECT_FALSE(setTaskParamText(p, TaskParamField::FileName, std::string("a\0b", 3)));
}

TEST(EngineBindingTest, LoadsEveryNameOfTheEngineAndUnloads) {
  EngineBinding b;
  b.UnloadEngine();  // unloaded: nothing happens
  EXPECT_FALSE(b.LoadEngine(std::string(BW_BIN_DIR) + "/no-such-engine.so", false));
  EXPECT_FALSE(b.loaded());
  ASSERT_TRUE(b.LoadEngine(kEngine, false));
  const void* const* slots = reinterpret_cast<const void* const*>(&b.api());
  for (std::size_t i = 0; i < kEngineEntryNames.size(); ++i) EXPECT_NE(slots[i], nullptr) << kEngineEntryNames[i];
  void* first = b.moduleHandle();
  EXPECT_TRUE(b.LoadEngine(kEngine, false));  // already loaded: untouched
  EXPECT_EQ(b.moduleHandle(), first);
  b.UnloadEngine();
  EXPECT_FALSE(b.loaded());
  EXPECT_EQ(b.api().XL_Init, nullptr);
}

TEST(EngineBindingTest, MissingNamesStayNullAndReloadFreesTheFirstModule) {
  EngineBinding b;
  ASSERT_TRUE(b.LoadEngine(PARTIAL_ENGINE, false));
  EXPECT_NE(b.api().XL_Init, nullptr);
  EXPECT_NE(b.api().XL_StartTask, nullptr);
  EXPECT_EQ(b.api().XL_CreateTask, nullptr);
  EXPECT_EQ(b.api().XL_QueryTaskInfoEx, nullptr);
  EXPECT_EQ(b.api().XL_Init(), 1);
  EXPECT_EQ(b.api().XL_Init(), 2);
  // A reload goes through unloaded: the library's state starts afresh.
  ASSERT_TRUE(b.LoadEngine(PARTIAL_ENGINE, true));
  EXPECT_EQ(b.api().XL_Init(), 1);
}

// Every failure the engine reports reaches the player in the program's own words: one reason
// per kind of failure, never the engine's English, and a full disk says how much is missing.
TEST(FailureReasons, EachEngineFailureHasItsOwnWords) {
  const struct {
    std::int32_t code;
    std::int64_t needed;
    const char* said;
  } cases[] = {
      {404, 0, "服务器上没有这个文件"},
      {410, 0, "服务器上没有这个文件"},
      {403, 0, "服务器拒绝了下载"},
      {500, 0, "服务器拒绝了下载"},
      {2006, 0, "服务器拒绝了下载"},
      {1006, 0, "无法连接服务器"},
      {1007, 0, "无法连接服务器"},
      {1028, 0, "下载停滞,长时间没有收到数据"},
      {1018, 0, "下载停滞,长时间没有收到数据"},
      {kFailDiskFull, 3 * 1048576 + 104858, "下载位置的磁盘空间不足,还需 3.1 MB"},
      {kFailDiskFull, 0, "下载位置的磁盘空间不足"},
      {2002, 0, "文件无法写入下载位置"},
      {77, 0, "下载出错(代码 77)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureReason(c.code, c.needed), c.said) << c.code;
  // Nothing of the engine's own wording, whatever the code.
  for (std::int32_t code = 0; code < 2100; ++code) {
    std::string said = failureReason(code, 1048576);
    if (auto unit = said.find(" MB"); unit != std::string::npos) said.erase(unit, 3);
    for (char ch : said) ASSERT_FALSE(std::isalpha(static_cast<unsigned char>(ch))) << code << ": " << said;
  }
}

}  // namespace
}  // namespace bw
