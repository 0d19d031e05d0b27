// The back end's side of the console front end's channel. The front end (ztcmd) listens on three
// Unix stream sockets named "<pid>cout", "<pid>cin" and "<pid>cerr" in the per-user runtime
// folder, pid being this program's own process id, and holds an exclusive flock on the lock file
// "qeto_sem_<pid>" beside them for as long as it relays. This program connects the three, in
// that order, and makes them its standard output, input and error.
//
// Only the process that started us may be the front end: every socket's peer must run as our
// user and be our parent process, so another local program cannot read or answer our console.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "core/services.h"

namespace console_channel {

// The socket and lock-file names for a process id, in the runtime folder `dir`.
std::string SocketPath(const std::string& dir, int pid, const char* suffix);  // "cout", "cin", "cerr"
std::string LockPath(const std::string& dir, int pid);

// When the front end that started us asked us to wait for its sockets (console_release.h):
// waits for its word and takes the variable out of our environment. Ends the process with exit
// code 127 when the front end gave up instead. Returns at once for any other start.
void AwaitFrontEndRelease();

// Connects cout, cin and cerr and puts them on fds 1, 0 and 2. False, with nothing changed,
// when any of them is missing or refused: then this is no console run.
bool ConnectConsoleChannel();

// True when the front end still holds the lock file of process `pid` in `dir`.
bool IsFrontEndHoldingLock(const std::string& dir, int pid);

// True when the front end this process connected to still holds its lock; false also when no
// channel was connected.
bool IsFrontEndAlive();

// The console transport of a console run: writes to fd 1, reads fd 0, and ends the process with
// exit code 0 when the front end is gone (its lock released, or its socket closed).
//
// Output is gathered and sent in large writes: at once after a quiet spell, else when 64 KB are
// held, when 100 ms have passed, before a line is read and at the end of the program. The lock
// file is looked at no more than every 100 ms; a front end that dies in between is noticed at
// the next write, which fails with EPIPE.
class SocketConsoleServices final : public ConsoleServices {
 public:
  void Write(std::string_view utf8) override;
  bool ReadLine(std::string* line) override;
  void CheckFrontEnd() override;
  void Flush() override;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kHeldBytes = 65536;
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(100);

  // Sends the held bytes; the caller holds lock_. Ends the program when nobody reads them.
  void SendHeldLocked();

  std::mutex lock_;
  std::string held_;
  Clock::time_point lastSend_{};
  Clock::time_point lastCheck_{};
  bool checked_ = false;
  std::atomic<bool> gone_{false};
};

// Registers the transport above with the core's console services and ignores SIGPIPE, so that a
// closed socket shows as a failed write.
void InstallSocketConsole();

}  // namespace console_channel
