// bwsign: signs a finished installer so that the updater of this build will start it.
//
//   bwsign --key PRIVATE.pem [--allow-development-key] INSTALLER
//   bwsign --trusted-key      prints which key this build trusts: none, development or release
//
// Writes INSTALLER.sig. Refuses a key whose public half is not the one built into this
// build's programs (their updater would refuse the package), and the development key of
// the source tree unless --allow-development-key says that is meant.
#include <iostream>
#include <string>

#include "core/common/fs_util.h"
#include "installer/signature.h"

namespace {

int fail(const std::string& text) {
  std::cerr << "bwsign: " << text << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bw::installer;
  std::string keyFile, installer;
  bool allowDevelopmentKey = false;
  if (argc == 2 && std::string(argv[1]) == "--trusted-key") {
    switch (builtInUpdateKeyKind()) {
      case UpdateKeyKind::None: std::cout << "none\n"; break;
      case UpdateKeyKind::Development: std::cout << "development\n"; break;
      case UpdateKeyKind::Release: std::cout << "release\n"; break;
    }
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--key" && i + 1 < argc)
      keyFile = argv[++i];
    else if (a == "--allow-development-key")
      allowDevelopmentKey = true;
    else if (installer.empty() && a.rfind("--", 0) != 0)
      installer = a;
    else
      return fail("usage: bwsign --key PRIVATE.pem [--allow-development-key] INSTALLER");
  }
  if (keyFile.empty() || installer.empty())
    return fail("usage: bwsign --key PRIVATE.pem [--allow-development-key] INSTALLER");

  if (builtInUpdateKey().empty())
    return fail(
        "this build takes no updates, so nothing could check the signature: configure it with "
        "BW_UPDATE_PUBLIC_KEY (or BW_TRUST_DEV_KEY=ON for a package that stays on this machine)");
  std::string pem;
  if (!bw::readFile(keyFile, pem)) return fail("cannot read the key " + keyFile);
  std::string publicPem = publicKeyOf(pem);
  if (publicPem.empty()) return fail(keyFile + " is not an ed25519 private key in PEM form");
  if (publicPem == developmentUpdateKey() && !allowDevelopmentKey)
    return fail(keyFile +
                " is the development key from the source tree; a release needs the maker's key "
                "(allow the development key only for a package that stays on this machine)");
  if (publicPem != builtInUpdateKey())
    return fail(
        "this build's programs accept updates only from the key they were configured with "
        "(BW_UPDATE_PUBLIC_KEY); " +
        keyFile + " is another");

  std::string signature;
  if (std::string why = signFile(installer, pem, signature); !why.empty()) return fail(why);
  if (std::string why = verifyFile(installer, signature, builtInUpdateKey()); !why.empty())
    return fail("the new signature does not check: " + why);
  if (!bw::writeFileAtomically(signaturePath(installer), signature))
    return fail("cannot write " + signaturePath(installer).string());
  return 0;
}
