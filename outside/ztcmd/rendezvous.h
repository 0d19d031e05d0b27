// The meeting place of the front end and the program it starts, in the per-user runtime folder:
// the lock file "qeto_sem_<pid>" that the front end holds (exclusive flock) while it relays, and
// the three listening sockets "<pid>cout", "<pid>cin" and "<pid>cerr", pid being the started
// program's process id. Names left behind by a front end that was killed are swept away.
#pragma once

#include <sys/types.h>

#include <array>
#include <string>

class Rendezvous {
 public:
  enum Channel { kOut = 0, kIn = 1, kErr = 2 };

  Rendezvous(std::string dir, pid_t child) : dir_(std::move(dir)), child_(child) {}
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;
  ~Rendezvous();

  // Takes the lock, then listens on the three sockets. False with errno set on failure.
  bool Open();

  // Accepts one connection per socket whose peer is the child running as our user; others are
  // closed. True when all three are there. When the child ended meanwhile, *childEnded is true
  // and *childStatus its wait status (also with true: it connected before it ended). False
  // when `timeoutMs` passed.
  bool AcceptAll(int timeoutMs, bool* childEnded, int* childStatus);

  // The accepted connection of a channel (-1 before), and taking it over.
  int Connection(Channel channel) const { return connections_[channel]; }
  int ReleaseConnection(Channel channel);

  // Removes the socket names (no longer needed once connected).
  void RemoveSocketNames();

 private:
  // Takes the connections waiting now (or within waitMs); true when all three are there.
  bool AcceptPending(int waitMs);
  std::string SocketPath(Channel channel) const;
  std::string LockPath() const;

  std::string dir_;
  pid_t child_;
  int lockFd_ = -1;
  std::array<int, 3> listeners_{-1, -1, -1};
  std::array<int, 3> connections_{-1, -1, -1};
};

// Removes the names of front ends that no longer hold their lock.
void SweepStaleNames(const std::string& dir);
