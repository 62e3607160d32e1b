#pragma once
// Signatures of installers. An update is started only when its installer carries a valid
// ed25519 signature made with the maker's private key; the public half is built into every
// program of a build (keys/ in the source tree holds a development pair, a release build
// is configured with the maker's own public key).
//
// The signature lives in a file beside the installer, "<installer>.sig": 64 raw bytes, the
// ed25519 signature of kSignatureContext followed by the SHA-512 digest of the installer's
// bytes. Signing the digest keeps a large installer out of memory; the context keeps a
// signature made for anything else from passing as one of ours.
#include <filesystem>
#include <string>
#include <string_view>

namespace bw::installer {

inline constexpr std::string_view kSignatureContext = "Blockwright installer signature 1\n";
inline constexpr std::size_t kSignatureSize = 64;

// The public key (PEM) the programs of this build accept updates from: the maker's key of a
// release build, the development key of a test or demo build, or "" for a build that takes
// no updates. (update_key.cpp, linked by the programs that check or make signatures.)
std::string_view builtInUpdateKey();
// The public half of the development key pair kept in the source tree.
std::string_view developmentUpdateKey();

enum class UpdateKeyKind { None, Development, Release };
UpdateKeyKind builtInUpdateKeyKind();

// "<installer>.sig".
std::filesystem::path signaturePath(const std::filesystem::path& installer);

// Signs `file` with an ed25519 private key in PEM form. Returns "" and sets `signature`,
// or the reason it could not.
std::string signFile(const std::filesystem::path& file, const std::string& privateKeyPem, std::string& signature);

// "" when `signature` is a valid signature of `file` by `publicKeyPem`, else why not.
std::string verifyFile(const std::filesystem::path& file, std::string_view signature, std::string_view publicKeyPem);

// The public half (PEM) of an ed25519 private key in PEM form; "" when it is not one.
std::string publicKeyOf(const std::string& privateKeyPem);

}  // namespace bw::installer
