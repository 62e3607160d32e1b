#include "core/common/codec.h"

#include <gtest/gtest.h>

using namespace bw;

TEST(Codec, ChineseRoundTripsThroughGbk) {
  for (std::string text : {"我的世界Blockwright", "光影 MOD 地图", "Steve's World", "", "正在创建整合包,请稍后再试"}) {
    std::string gbk = utf8ToGbk(text);
    EXPECT_EQ(gbkToUtf8(gbk), text);
  }
  EXPECT_EQ(utf8ToGbk("中"), "\xD6\xD0");
}

TEST(Codec, UnconvertibleInputGetsDocumentedReplacement) {
  // An emoji has no GBK form; a stray continuation byte is not UTF-8.
  EXPECT_EQ(utf8ToGbk("a\xF0\x9F\x98\x80"
                      "b"),
            "a?b");
  EXPECT_EQ(utf8ToGbk("a\x80"
                      "b"),
            "a?b");
  // 0xFF is never a GBK lead byte; a lead byte cut short at the end is also replaced.
  EXPECT_EQ(gbkToUtf8("a\xFF"
                      "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(gbkToUtf8("a\xD6"), "a\xEF\xBF\xBD");
}

TEST(Codec, StrictGbkRefusesAndCp437MapsEveryByte) {
  EXPECT_EQ(gbkToUtf8Strict("\xD6\xD0"), "中");
  EXPECT_EQ(gbkToUtf8Strict("a\xFF"), std::nullopt);
  EXPECT_EQ(gbkToUtf8Strict("a\xD6"), std::nullopt);
  // 0x81 0x5C is one GBK character whose second byte is a backslash.
  EXPECT_EQ(gbkToUtf8Strict("\x81\x5C").value_or("").find('\\'), std::string::npos);
  EXPECT_EQ(cp437ToUtf8("\x80\xE1 \xFF"), "Çß \u00A0");
}

TEST(Codec, PercentDecodeRules) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"a+b", "a b"},      {"%41%42", "AB"},     {"100%%", "100%"},     {"%d6%D0", "\xD6\xD0"}, {"plain", "plain"},
      {"%", std::nullopt}, {"%4", std::nullopt}, {"%4G", std::nullopt}, {"ab%", std::nullopt},  {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
  EXPECT_EQ(percentDecodeGbk("%D6%D0%CE%C4+x"), "中文 x");
}

TEST(Codec, FormEncodingMatchesHandWorkedExamples) {
  EXPECT_EQ(formEncodeValue("v2"), "v2");
  EXPECT_EQ(formEncodeValue("a b"), "a+b");
  EXPECT_EQ(formEncodeValue("a-b.c_d"), "a%2Db%2Ec%5Fd");
  EXPECT_EQ(formEncodeValue("中"), "%D6%D0");
  EXPECT_EQ(formEncodeValue("|AB"), "%7CAB");
}

TEST(Codec, ViewNameIsEncodedTwiceOnTheWire) {
  // First the program's own encoding, then the form encoding of every value.
  std::string once = preEncodeViewName("我的 pack!");
  EXPECT_EQ(once, "%CE%D2%B5%C4+pack!");
  std::string twice = formEncodeBytes(once);
  EXPECT_EQ(twice, "%25CE%25D2%25B5%25C4%2Bpack%21");
  // A server decoding twice gets the name back.
  auto first = formDecodeBytes(twice);
  ASSERT_TRUE(first);
  auto second = formDecodeBytes(*first);
  ASSERT_TRUE(second);
  EXPECT_EQ(gbkToUtf8(*second), "我的 pack!");
}

TEST(Codec, PrintableTextIsValidUtf8WithControlsEscaped) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"生存冒险整合包 v1", "生存冒险整合包 v1"},
      {"\x1B]0;owned\x07title", "\\x1B]0;owned\\x07title"},  // a title change stays text
      {"red\x1B[31m", "red\\x1B[31m"},
      {"a\nb\tc\x7F", "a\\x0Ab\\x09c\\x7F"},
      {"cut \xE6\x95", "cut \\xE6\\x95"},            // a character cut in half
      {"\xC0\xAF overlong", "\\xC0\\xAF overlong"},  // not the shortest form
      {"\xED\xA0\x80 surrogate", "\\xED\\xA0\\x80 surrogate"},
      {"c1 \xC2\x9B", "c1 \\u{9B}"},  // the 8-bit control introducer
      {"\xF0\x9F\x99\x82", "\xF0\x9F\x99\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printableText(c.in), c.out) << c.in;
    EXPECT_TRUE(isValidUtf8(printableText(c.in)));
  }
  EXPECT_EQ(printableText("line one\nline two", true), "line one\nline two");
}
