#pragma once
// The bytes of the large download file. Every aligned 4-byte word holds its own index
// (little-endian) mixed with a constant, so a byte served from the wrong offset, a repeated
// or a skipped block never matches: resume tests can compare byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>

namespace devserver {

inline std::uint8_t largeFileByte(std::uint64_t offset) {
  const std::uint32_t word = static_cast<std::uint32_t>(offset / 4) * 2654435761u ^ 0x5A17C0DEu;
  return static_cast<std::uint8_t>(word >> (8 * (offset % 4)));
}

inline void largeFileBytes(std::uint64_t offset, char* out, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<char>(largeFileByte(offset + i));
}

inline std::string largeFileBytes(std::uint64_t offset, std::size_t length) {
  std::string s(length, '\0');
  largeFileBytes(offset, s.data(), length);
  return s;
}

}  // namespace devserver
