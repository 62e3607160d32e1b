/*
 * Returns the update key built into the program, or an empty one when built without it, and
 * classes it as None, as Development when it equals the development key, or as Release for any
 * other key.
 */
#include "installer/signature.h"
#include "installer/update_keys.h"

namespace bw::installer {

std::string_view builtInUpdateKey() {
#ifdef BW_BUILT_WITHOUT_UPDATE_KEY
  return {};
#else
  return kBuiltInUpdateKeyPem;
#endif
}

UpdateKeyKind builtInUpdateKeyKind() {
  std::string_view key = builtInUpdateKey();
  if (key.empty()) return UpdateKeyKind::None;
  return key == developmentUpdateKey() ? UpdateKeyKind::Development : UpdateKeyKind::Release;
}

}  // namespace bw::installer
