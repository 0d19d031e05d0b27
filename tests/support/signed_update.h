// Update servers for tests: a key pair made at test time and version files signed with it.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <string>

#include "operations/update_check.h"

namespace testsupport {

struct UpdateSigner {
  UpdateSigner();
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  std::string publicKeyHex;

  // Writes `folder`/velmorabinder.ini announcing `number` with the installer bytes `installer`
  // at `url`, signed with this key; the fields written.
  VersionInfo Publish(const std::filesystem::path& folder, const std::string& number, const std::string& installer,
                      const std::string& url) const;
};

}  // namespace testsupport
