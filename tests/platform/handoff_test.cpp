/*
 * Checks how a start argument becomes the fixed-size record handed to a running instance. Only
 * share links are carried, in the case given; every other argument yields an all-zero record. The
 * text is cut at 1025 bytes measured in GBK without splitting a character, and the reader stops at
 * 1025 bytes even when no terminator follows.
 */
#include "platform/handoff.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/common/codec.h"

namespace {

// Compares every byte of the record with a value-initialised one, so stray bytes anywhere, not
// just in the text, make a record count as non-zero.
bool allZero(const bw::THandoffRecord& r) {
  static const bw::THandoffRecord zero{};
  return std::memcmp(&r, &zero, sizeof r) == 0;
}

TEST(HandoffRecord, ShareLinksTravelOthersSendAZeroRecord) {
  struct Case {
    const char* arg;
    bool share;
  } cases[] = {
      {"bwpk://share=ABC", true}, {"BWPK://Share=ABC", true},  // the sender ignores case; the receiver later does not
      {"bwpk://jump=x", false},   {"bwpk://down={}", false},  {"", false}, {"bwpk://share", false},
  };
  for (const auto& c : cases) {
    auto r = bw::makeHandoffRecord(c.arg);
    if (c.share) {
      EXPECT_EQ(r.kind, 1) << c.arg;
      EXPECT_EQ(bw::handoffText(r), c.arg) << "sent unchanged, not lower-cased";
    } else {
      EXPECT_TRUE(allZero(r)) << c.arg;
      EXPECT_EQ(bw::handoffText(r), "");
    }
  }
}

TEST(HandoffRecord, LongLinkIsCutTo1025BytesWithoutSplittingACharacter) {
  std::string link = "bwpk://share=" + std::string(2000, 'A');
  auto r = bw::makeHandoffRecord(link);
  EXPECT_EQ(bw::handoffText(r), link.substr(0, 1025));
  EXPECT_EQ(r.text[1025], '\0');

  // 14 ASCII bytes then two-byte GBK characters: the last whole character ends at byte 1024,
  // and half a character is never sent.
  std::string chinese = "bwpk://share=X";
  for (int i = 0; i < 600; ++i) chinese += "码";
  auto c = bw::makeHandoffRecord(chinese);
  std::string back = bw::handoffText(c);
  // Measured in GBK: 14 ASCII bytes plus 505 two-byte characters make 1024, since a 506th would
  // need bytes 1024 and 1025.
  EXPECT_EQ(bw::utf8ToGbk(back).size(), 1025u - 1u);
  EXPECT_TRUE(bw::isValidUtf8(back));
  EXPECT_EQ(back.rfind("码"), back.size() - std::strlen("码"));
}

TEST(HandoffRecord, ReceiverReadsAtMost1025BytesEvenWithoutATerminator) {
  bw::THandoffRecord r;
  // Every text byte is 'x' and none is zero, so only the 1025-byte limit stops the read.
  std::memset(r.text, 'x', sizeof r.text);
  EXPECT_EQ(bw::handoffText(r).size(), 1025u);
}

}  // namespace
