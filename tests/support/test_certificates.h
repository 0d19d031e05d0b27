// Certificates for the tests of HTTPS fetches, made at test time by openssl: a certificate
// authority the tests trust, and server certificates that a client must accept or refuse.
#pragma once

#include <filesystem>

namespace testsupport {

struct ServerCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

struct TestCertificates {
  std::filesystem::path authority;  // the authority's certificate, to be trusted
  ServerCertificate loopback;       // for 127.0.0.1, issued by the authority
  ServerCertificate otherHost;      // for another host name, issued by the authority
  ServerCertificate selfSigned;     // for 127.0.0.1, issued by nobody the client trusts
};

// Makes the files under `folder`; false when openssl failed.
bool MakeTestCertificates(const std::filesystem::path& folder, TestCertificates* made);

}  // namespace testsupport
