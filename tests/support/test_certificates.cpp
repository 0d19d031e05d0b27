/*
 * Drives the openssl command line to make one authority and three server certificates. The
 * authority comes first because its key signs two of the servers; the third signs itself. The
 * chain of calls stops at the first failure, and the resulting paths are handed back through the
 * caller's struct.
 */
#include "support/test_certificates.h"

#include <fstream>
#include <string>
#include <vector>

#include "support/tools.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// P-256 keys: made in a moment, unlike RSA keys.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};

bool Run(std::vector<std::string> argv) { return RunTool(argv).exitCode == 0; }

// Takes `first` by value, so the shared kNewKey list is copied and stays unchanged.
std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A certificate for `subjectAltName` signed by the authority (or by itself, with no authority).
bool MakeServer(const fs::path& folder, const std::string& name, const std::string& altName, const fs::path& authority,
                const fs::path& authorityKey, ServerCertificate* made) {
  made->certificate = folder / (name + ".pem");
  made->key = folder / (name + ".key");
  const fs::path request = folder / (name + ".csr");
  const fs::path extensions = folder / (name + ".ext");
  // The signing step below reads the alternative name from this file, since `openssl x509 -req`
  // does not by default carry over extensions from a request.
  std::ofstream(extensions) << "subjectAltName=" << altName << "\n";
  if (authority.empty()) {
    // With -x509, req writes a self-signed certificate directly, so there is no request to sign
    // and -addext can supply the name.
    return Run(Joined({"openssl", "req", "-x509"}, Joined(kNewKey, {"-keyout", made->key.string(), "-out", made->certificate.string(),
                                                                     "-days", "2", "-subj", "/CN=" + name, "-addext",
                                                                     "subjectAltName=" + altName})));
  }
  // Two steps: make a key and a request, then have the authority sign the request. A failed
  // request skips the signing. -CAcreateserial makes the authority's serial file if it does not
  // exist yet.
  return Run(Joined({"openssl", "req"}, Joined(kNewKey, {"-keyout", made->key.string(), "-out", request.string(), "-subj", "/CN=" + name}))) &&
         Run({"openssl", "x509", "-req", "-in", request.string(), "-CA", authority.string(), "-CAkey", authorityKey.string(),
              "-CAcreateserial", "-out", made->certificate.string(), "-days", "2", "-extfile", extensions.string()});
}

}  // namespace

// Paths are filled in before openssl runs, so a path in `made` does not prove that its file
// exists; rely on them only after a true result.
bool MakeTestCertificates(const fs::path& folder, TestCertificates* made) {
  fs::create_directories(folder);
  made->authority = folder / "authority.pem";
  const fs::path authorityKey = folder / "authority.key";
  // The certificates last two days, so they have to be made for the test run and not kept as
  // fixtures.
  return Run(Joined({"openssl", "req", "-x509"}, Joined(kNewKey, {"-keyout", authorityKey.string(), "-out", made->authority.string(),
                                                                   "-days", "2", "-subj", "/CN=Test Authority"}))) &&
         MakeServer(folder, "loopback", "IP:127.0.0.1", made->authority, authorityKey, &made->loopback) &&
         MakeServer(folder, "other-host", "DNS:elsewhere.invalid", made->authority, authorityKey, &made->otherHost) &&
         MakeServer(folder, "self-signed", "IP:127.0.0.1", {}, {}, &made->selfSigned);
}

}  // namespace testsupport
