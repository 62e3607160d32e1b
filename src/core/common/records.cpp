/*
 * Maps resource type numbers to display names and to folders inside a pack, checks resource ids
 * and cuts version text. isRecordType relies on resTypePlace, so a type given a place there also
 * becomes a record type.
 */
#include "core/common/records.h"

namespace bw {

std::string resTypeName(std::int32_t resType) {
  switch (resType) {
    case kResGame: return "游戏";
    case kResMod: return "MOD";
    case kResShader: return "光影";
    case kResMap: return "地图";
    default: return {};
  }
}

bool resTypePlace(std::int32_t resType, std::string& place) {
  switch (resType) {
    case kResGame: place = ""; return true;
    case kResMod: place = ".minecraft/mods/"; return true;
    case kResShader: place = ".minecraft/shaderpacks/"; return true;
    case kResMap: place = ".minecraft/saves/"; return true;
    default: return false;
  }
}

bool isRecordType(std::int32_t resType) {
  std::string place;
  return resType != kResJavaInstaller && resTypePlace(resType, place);
}

bool isPlainResourceId(std::string_view resID) {
  // Bytes above 127 fail the test, so a non-ASCII id is refused.
  if (resID.empty() || resID.size() > 64) return false;
  for (unsigned char c : resID)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
      return false;
  return true;
}

// Each round of the loop steps past one lead byte and its continuation bytes (10xxxxxx). A
// 20-letter ASCII text keeps its first 15 bytes, while "版本" counts as 2 characters and is kept
// whole.
void TResInfo::setVersion(const std::string& text) {
  // Count characters, not bytes, so a cut never splits a UTF-8 sequence.
  std::size_t chars = 0, i = 0;
  while (i < text.size() && chars < kVersionWidth) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  version = text.substr(0, i);
}

}  // namespace bw
