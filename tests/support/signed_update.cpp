/*
 * Makes a throwaway Ed25519 key pair and publishes version files signed with it. The constructor
 * must have filled the keys before Publish signs; the public key is also kept as hex text.
 */
#include "support/signed_update.h"

#include <zlib.h>

#include "support/fixture_tree.h"

namespace testsupport {

namespace {

std::string Hex(const unsigned char* bytes, size_t size) {
  // sodium_bin2hex also writes a terminating NUL: 32 bytes need 65 characters, and pop_back leaves
  // 64.
  std::string hex(2 * size + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

}  // namespace

UpdateSigner::UpdateSigner() {
  // A negative result alone means failure; sodium_init returns 1 when the library was already
  // initialised.
  if (sodium_init() < 0) std::abort();
  crypto_sign_keypair(publicKey, secretKey);
  publicKeyHex = Hex(publicKey, sizeof publicKey);
}

VersionInfo UpdateSigner::Publish(const std::filesystem::path& folder, const std::string& number, const std::string& installer,
                                  const std::string& url) const {
  VersionInfo info;
  info.number = number;
  info.date = "2026-12-01";
  info.url = url;
  info.crc = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(installer.data()), static_cast<uInt>(installer.size())));
  info.size = installer.size();
  unsigned char hash[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(installer.data()), installer.size());
  info.sha256 = Hex(hash, sizeof hash);
  // The signed text is built from `info`, so the fields above must be filled first. The same
  // string goes into the file unchanged, between the section header and the SIG line.
  const std::string message = SignedVersionText(info);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), secretKey);
  info.signature = Hex(signature, sizeof signature);
  WriteFileBytes(folder / "velmorabinder.ini", "[Version]\r\n" + message + "SIG=" + info.signature + "\r\n");
  return info;
}

}  // namespace testsupport
