#include "support/loopback_server.h"

#include <signal.h>

namespace testsupport {

namespace {

// The folder, certificate and key go to the script as arguments; the shell sees them quoted.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

LoopbackServer::LoopbackServer(const std::filesystem::path& root, const std::filesystem::path& certificate,
                               const std::filesystem::path& key)
    : tls_(!certificate.empty()) {
  // The server tells its pid and port on its first line; the pipe is read until then. A TLS
  // handshake that fails (the client refused the certificate) only ends that connection.
  const std::string command =
      "exec python3 -c 'import http.server,functools,os,sys,ssl\n"
      "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1])\n"
      "s=http.server.ThreadingHTTPServer((\"127.0.0.1\",0),h)\n"
      "if len(sys.argv)>2:\n"
      " c=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      " c.load_cert_chain(sys.argv[2],sys.argv[3])\n"
      " s.socket=c.wrap_socket(s.socket,server_side=True)\n"
      "print(os.getpid(),s.server_address[1],flush=True)\n"
      "s.serve_forever()' " +
      Quoted(root.string()) + (tls_ ? " " + Quoted(certificate.string()) + " " + Quoted(key.string()) : "") + " 2>/dev/null";
  pipe_ = ::popen(command.c_str(), "r");
  if (pipe_ == nullptr || std::fscanf(pipe_, "%d %d", &pid_, &port_) != 2) pid_ = 0;
}

LoopbackServer::~LoopbackServer() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  if (pipe_ != nullptr) ::pclose(pipe_);
}

}  // namespace testsupport
