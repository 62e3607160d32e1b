#pragma once
// The record a second start hands to the running instance: 1032 bytes, little-endian,
// `kind` (1 for a share link, 0 otherwise) followed by the link as GBK text, zero-terminated.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bw {

struct THandoffRecord {
  std::int32_t kind = 0;
  char text[1028] = {};
};
static_assert(sizeof(THandoffRecord) == 1032, "the hand-off record is 1032 bytes on the wire");
static_assert(offsetof(THandoffRecord, text) == 4);

// At most this many GBK bytes of the link travel; a longer link arrives cut.
inline constexpr std::size_t kHandoffTextMax = 1025;

// The record a second start sends for its first argument: all zero unless the argument
// starts with "bwpk://share=" (compared without regard to case), then kind 1 and the
// argument as it stands, in GBK, cut to 1025 bytes without splitting a character.
THandoffRecord makeHandoffRecord(std::string_view argumentUtf8);

// The link the receiver reads: `text` up to its first zero byte, at most 1025 bytes,
// back in UTF-8. `kind` is not looked at.
std::string handoffText(const THandoffRecord& record);

}  // namespace bw
