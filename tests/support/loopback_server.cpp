#include "support/loopback_server.h"

#include <signal.h>

namespace testsupport {

LoopbackServer::LoopbackServer(const std::filesystem::path& root) {
  // The server tells its pid and port on its first line; the pipe is read until then.
  const std::string command =
      "exec python3 -c 'import http.server,functools,os,sys\n"
      "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1])\n"
      "s=http.server.ThreadingHTTPServer((\"127.0.0.1\",0),h)\n"
      "print(os.getpid(),s.server_address[1],flush=True)\n"
      "s.serve_forever()' '" + root.string() + "' 2>/dev/null";
  pipe_ = ::popen(command.c_str(), "r");
  if (pipe_ == nullptr || std::fscanf(pipe_, "%d %d", &pid_, &port_) != 2) pid_ = 0;
}

LoopbackServer::~LoopbackServer() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  if (pipe_ != nullptr) ::pclose(pipe_);
}

}  // namespace testsupport
