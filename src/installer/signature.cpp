/*
 * Makes and checks ed25519 signatures of installer files. Keys arrive as PEM text and are parsed
 * through a memory BIO by readKey, which accepts only ed25519 keys. signedMessage streams the file
 * through SHA-512 and puts the context string in front of the digest. signFile and verifyFile sign
 * or verify that message in one call. unique_ptr deleters free every OpenSSL object on each return
 * path.
 */
#include "installer/signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <vector>

#include "installer/update_keys.h"

namespace bw::installer {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The PEM text is read from memory without copying to disk. No password callback is passed, so an
// encrypted private key fails to load and yields null.
Key readKey(std::string_view pem, bool privateKey) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Key key(privateKey ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                     : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  // Only ed25519: a key of another kind would let a weaker scheme through.
  if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

// kSignatureContext + SHA-512(file), or "" with `error` set.
std::string signedMessage(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.string();
    return {};
  }
  std::unique_ptr<EVP_MD_CTX, MdFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha512(), nullptr) != 1) {
    error = "no SHA-512";
    return {};
  }
  // The file is read in 64 KiB chunks, so memory use stays the same for installers of any size.
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // gcount covers a short last chunk. The loop ends when eof or fail is set.
    if (in.gcount() > 0) EVP_DigestUpdate(md.get(), buf.data(), static_cast<std::size_t>(in.gcount()));
  }
  // bad, not fail, tells a read error apart from the normal end of the file.
  if (in.bad()) {
    error = "cannot read " + file.string();
    return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  // Message layout: the context bytes, then the raw 64-byte digest. signFile and verifyFile must
  // build it the same way.
  std::string message(kSignatureContext);
  message.append(reinterpret_cast<const char*>(digest), len);
  return message;
}

}  // namespace

std::string_view developmentUpdateKey() { return kDevelopmentUpdateKeyPem; }

std::filesystem::path signaturePath(const std::filesystem::path& installer) {
  // Appends to the whole file name instead of replacing an extension: "setup.run" becomes
  // "setup.run.sig".
  std::filesystem::path p = installer;
  p += ".sig";
  return p;
}

std::string signFile(const std::filesystem::path& file, const std::string& privateKeyPem, std::string& signature) {
  Key key = readKey(privateKeyPem, true);
  if (!key) return "not an ed25519 private key";
  std::string error;
  std::string message = signedMessage(file, error);
  if (!error.empty()) return error;
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  // len goes in as the buffer size and comes back as the length written. Anything other than 64
  // counts as failure.
  std::size_t len = kSignatureSize;
  signature.assign(kSignatureSize, '\0');
  // Ed25519 in OpenSSL takes no digest type (null) and must be signed in one EVP_DigestSign call,
  // not through Update and Final.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != kSignatureSize)
    return "signing failed";
  return {};
}

std::string verifyFile(const std::filesystem::path& file, std::string_view signature, std::string_view publicKeyPem) {
  // The length is checked before any key parsing or file reading, so an empty or truncated .sig
  // fails at once.
  if (signature.size() != kSignatureSize) return "the signature is missing or damaged";
  Key key = readKey(publicKeyPem, false);
  if (!key) return "no usable public key";
  std::string error;
  std::string message = signedMessage(file, error);
  if (!error.empty()) return error;
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return "no usable public key";
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // Anything other than 1, including negative error codes, is reported as a mismatch.
  return ok == 1 ? std::string() : "the signature does not match";
}

std::string publicKeyOf(const std::string& privateKeyPem) {
  Key key = readKey(privateKeyPem, true);
  if (!key) return {};
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return {};
  char* data = nullptr;
  // Memory BIO data is not NUL-terminated, so the returned length bounds the copy.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace bw::installer
