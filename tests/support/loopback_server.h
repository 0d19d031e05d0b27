// A web server on the loopback interface serving a folder (Python's http.server), for the tests
// of what the program fetches: plain HTTP, or HTTPS with a certificate and key given in PEM
// files. It runs while the object lives.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace testsupport {

class LoopbackServer {
 public:
  explicit LoopbackServer(const std::filesystem::path& root, const std::filesystem::path& certificate = {},
                          const std::filesystem::path& key = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  // "http://127.0.0.1:PORT", or "https://..." with a certificate
  std::string url() const { return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_); }
  bool running() const { return pid_ > 0; }

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace testsupport
