/*
 * Builds and reads the record a second start passes to the running instance: only share links are
 * carried, converted to GBK and cut at a character boundary, and the reader stops at the first
 * zero byte and converts back to UTF-8.
 */
#include "platform/handoff.h"

#include <cctype>
#include <cstring>

#include "core/common/codec.h"

namespace bw {

namespace {

bool startsWithShareLinkNoCase(std::string_view s) {
  static constexpr std::string_view kPrefix = "bwpk://share=";
  if (s.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != kPrefix[i]) return false;
  return true;
}

// Length of the longest prefix of GBK bytes within `max` that ends on a character boundary.
std::size_t gbkCut(std::string_view gbk, std::size_t max) {
  std::size_t i = 0;
  while (i < gbk.size()) {
    // A lead byte of 0x81 or above takes two bytes unless it is the last byte. Example: max 3 over
    // the bytes A, 0x81 x, 0x81 y gives 1, then 3, and stops at 3 because the next pair would
    // reach 5.
    std::size_t width = static_cast<unsigned char>(gbk[i]) >= 0x81 && i + 1 < gbk.size() ? 2 : 1;
    if (i + width > max) break;
    i += width;
  }
  return i;
}

}  // namespace

THandoffRecord makeHandoffRecord(std::string_view argumentUtf8) {
  THandoffRecord record;
  if (!startsWithShareLinkNoCase(argumentUtf8)) return record;
  record.kind = 1;
  std::string gbk = utf8ToGbk(argumentUtf8);
  std::size_t n = gbkCut(gbk, kHandoffTextMax);
  std::memcpy(record.text, gbk.data(), n);
  return record;
}

std::string handoffText(const THandoffRecord& record) {
  std::size_t n = 0;
  while (n < kHandoffTextMax && record.text[n] != '\0') ++n;
  return gbkToUtf8(std::string_view(record.text, n));
}

}  // namespace bw
