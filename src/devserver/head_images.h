#pragma once
// Head pictures for the login page, in the four formats the program must draw.
#include <optional>
#include <string>

namespace devserver {

struct Image {
  std::string contentType;
  std::string bytes;
};

// "png", "jpg" (or "jpeg"), "gif", "bmp": a 64x64 blocky face; nullopt for other names.
std::optional<Image> headImage(const std::string& format);

}  // namespace devserver
