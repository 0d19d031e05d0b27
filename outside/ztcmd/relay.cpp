#include "relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <functional>
#include <span>
#include <string_view>

#include "echo_markers.h"
#include "worker_files.h"
#include "terminal_echo.h"

namespace {

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody reads our output any more; the program's exit code still counts
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// One read takes whatever the program sent since the last one, however many lines that is, so
// relaying costs a few system calls per burst of output rather than per line.
constexpr size_t kRelayBuffer = 256 * 1024;

// How often we look whether the program has ended while its output keeps coming.
constexpr auto kExitCheckInterval = std::chrono::milliseconds(100);

// One buffer for every stream, in the program's zero-fill data: only the pages a read fills are
// touched, so a short command's output costs one page, and no mapping is made or undone for it.
std::span<char> RelayBuffer() {
  static char buffer[kRelayBuffer];
  return {buffer, kRelayBuffer};
}

// Reads what is there; false at the end of the stream (or an error).
bool Pump(int from, const std::function<void(std::string_view)>& sink) {
  const std::span<char> buffer = RelayBuffer();
  ssize_t n;
  do {
    n = ::read(from, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EAGAIN) return true;
  if (n <= 0) return false;
  sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// After the program ended: what it wrote is in the socket; take it up to the end, but do not
// wait for anyone else who may have inherited the socket.
void Drain(int& fd, const std::function<void(std::string_view)>& sink) {
  if (fd < 0) return;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const std::span<char> buffer = RelayBuffer();
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  CloseFd(fd);
}

}  // namespace

int RelayConsole(pid_t child, int out, int in, int err, int endedStatus, WorkerFiles* files) {
  EchoMarkerFilter filter([](std::string_view text) { WriteAll(STDOUT_FILENO, text); },
                          [](bool on) { terminal_echo::Set(on); });
  auto toStdout = [&filter](std::string_view bytes) { filter.Feed(bytes); };
  auto toStderr = [](std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); };
  // What we read from our input and the program has not taken yet. We read more only when it
  // is empty, so that a program that does not read never makes us stop relaying its output.
  std::string pendingInput;
  auto toPending = [&pendingInput](std::string_view bytes) { pendingInput.append(bytes); };

  bool inputOpen = true;
  bool inputShut = false;
  int status = endedStatus;
  bool ended = endedStatus != -1;
  if (ended) {
    Drain(out, toStdout);
    Drain(err, toStderr);
  }
  // What the program tells of its hidden files is taken as it comes, so that it never waits on
  // a full socket; the socket stays quiet once the program's end is closed.
  bool watching = files != nullptr && files->Fd() >= 0;
  auto lastExitCheck = std::chrono::steady_clock::now();
  while (out >= 0 || err >= 0) {
    const bool wantInput = inputOpen && pendingInput.empty();
    const bool wantSend = in >= 0 && !pendingInput.empty();
    std::array<pollfd, 5> fds{{{out, POLLIN, 0},
                               {err, POLLIN, 0},
                               {wantInput ? STDIN_FILENO : -1, POLLIN, 0},
                               {wantSend ? in : -1, POLLOUT, 0},
                               {watching ? files->Fd() : -1, POLLIN, 0}}};
    int ready = ::poll(fds.data(), fds.size(), 200);
    if (ready < 0 && errno != EINTR) break;
    if (fds[4].revents) {
      files->Receive();
      if ((fds[4].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) watching = false;
    }
    if (fds[0].revents && !Pump(out, toStdout)) CloseFd(out);
    if (fds[1].revents && !Pump(err, toStderr)) CloseFd(err);
    if (fds[2].revents) {
      const bool more = (fds[2].revents & POLLNVAL) == 0 && Pump(STDIN_FILENO, toPending);
      if (!more) inputOpen = false;
      if (in < 0) pendingInput.clear();  // nobody to give it to
    }
    if (fds[3].revents) {
      ssize_t n = ::send(in, pendingInput.data(), pendingInput.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        pendingInput.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        CloseFd(in);  // the program stopped reading for good
        pendingInput.clear();
      }
    }
    if (!inputOpen && pendingInput.empty() && in >= 0 && !inputShut) {
      // End of our input: the program sees the end of its own at its next question.
      ::shutdown(in, SHUT_WR);
      inputShut = true;
    }
    // Not after every read: a quiet spell, a closed stream or the interval passing is enough.
    const auto now = std::chrono::steady_clock::now();
    const bool lookForExit = ready == 0 || out < 0 || err < 0 || now - lastExitCheck >= kExitCheckInterval;
    if (lookForExit) lastExitCheck = now;
    if (!ended && lookForExit && ::waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      // Whatever the program wrote is in the sockets; take it, but do not wait for anyone who
      // may have inherited them.
      Drain(out, toStdout);
      Drain(err, toStderr);
    }
  }
  filter.Finish();
  terminal_echo::Restore();
  CloseFd(out);
  CloseFd(err);
  CloseFd(in);
  if (!ended) ::waitpid(child, &status, 0);
  return status;
}
