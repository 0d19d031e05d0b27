// A plain HTTP server on the loopback interface serving a folder (Python's http.server), for the
// tests of what the program fetches. It runs while the object lives.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace testsupport {

class LoopbackServer {
 public:
  explicit LoopbackServer(const std::filesystem::path& root);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  // "http://127.0.0.1:PORT"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool running() const { return pid_ > 0; }

 private:
  FILE* pipe_ = nullptr;
  int pid_ = 0;
  int port_ = 0;
};

}  // namespace testsupport
