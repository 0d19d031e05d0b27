#include "rendezvous.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kSuffixes[] = {"cout", "cin", "cerr"};
constexpr const char* kLockPrefix = "qeto_sem_";

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int ListenOn(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // A name of this pid can only be a leftover: the pid is our child's now.
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// True when nobody holds the lock file of `pid` (or there is none).
bool IsLockAbandoned(const std::string& dir, const std::string& pid, bool removeIt) {
  const std::string path = dir + "/" + kLockPrefix + pid;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  bool abandoned = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (abandoned && removeIt) ::unlink(path.c_str());
  ::close(fd);
  return abandoned;
}

}  // namespace

Rendezvous::~Rendezvous() {
  RemoveSocketNames();
  for (int& fd : listeners_) CloseFd(fd);
  for (int& fd : connections_) CloseFd(fd);
  if (lockFd_ >= 0) {
    // Removed while still held, so that no other front end can mistake it for its own.
    ::unlink(LockPath().c_str());
    CloseFd(lockFd_);
  }
}

std::string Rendezvous::SocketPath(Channel channel) const {
  return dir_ + "/" + std::to_string(child_) + kSuffixes[channel];
}

std::string Rendezvous::LockPath() const { return dir_ + "/" + kLockPrefix + std::to_string(child_); }

bool Rendezvous::Open() {
  // The lock file appears under its name already locked (made under a hidden name and renamed),
  // so a sweeping front end never finds it unheld while we live.
  std::string temp = dir_ + "/." + kLockPrefix + std::to_string(child_) + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX) != 0 || ::rename(temp.c_str(), LockPath().c_str()) != 0) {
    int saved = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    errno = saved;
    return false;
  }
  lockFd_ = fd;
  for (Channel channel : {kOut, kIn, kErr}) {
    listeners_[channel] = ListenOn(SocketPath(channel));
    if (listeners_[channel] < 0) return false;
  }
  return true;
}

bool Rendezvous::AcceptPending(int waitMs) {
  std::vector<pollfd> fds;
  std::vector<Channel> channels;
  for (Channel channel : {kOut, kIn, kErr}) {
    if (connections_[channel] >= 0) continue;
    fds.push_back({listeners_[channel], POLLIN, 0});
    channels.push_back(channel);
  }
  if (fds.empty()) return true;
  int ready = ::poll(fds.data(), fds.size(), waitMs);
  for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
    if (!(fds[i].revents & POLLIN)) continue;
    int conn = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.pid != child_ || peer.uid != ::getuid()) {
      ::close(conn);  // not the program we started
      continue;
    }
    connections_[channels[i]] = conn;
  }
  for (int fd : connections_) {
    if (fd < 0) return false;
  }
  return true;
}

bool Rendezvous::AcceptAll(int timeoutMs, bool* childEnded, int* childStatus) {
  *childEnded = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (AcceptPending(100)) return true;
    if (::waitpid(child_, childStatus, WNOHANG) == child_) {
      *childEnded = true;
      // A program that ran quickly may have connected, written everything and ended before
      // we took its connections: they wait in the queue, and what it wrote with them.
      return AcceptPending(0);
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

int Rendezvous::ReleaseConnection(Channel channel) {
  int fd = connections_[channel];
  connections_[channel] = -1;
  return fd;
}

void Rendezvous::RemoveSocketNames() {
  for (Channel channel : {kOut, kIn, kErr}) {
    if (listeners_[channel] >= 0) {
      ::unlink(SocketPath(channel).c_str());
      CloseFd(listeners_[channel]);
    }
  }
}

void SweepStaleNames(const std::string& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return;
  std::vector<std::string> pids;
  while (dirent* item = ::readdir(folder)) {
    std::string_view name = item->d_name;
    if (name.starts_with(kLockPrefix) && AllDigits(name.substr(std::strlen(kLockPrefix)))) {
      pids.emplace_back(name.substr(std::strlen(kLockPrefix)));
      continue;
    }
    for (const char* suffix : kSuffixes) {
      if (name.ends_with(suffix) && AllDigits(name.substr(0, name.size() - std::strlen(suffix)))) {
        pids.emplace_back(name.substr(0, name.size() - std::strlen(suffix)));
      }
    }
  }
  ::closedir(folder);
  for (const std::string& pid : pids) {
    // A live front end made its lock before its sockets and removes its sockets first, so
    // sockets without a held lock are left over.
    if (!IsLockAbandoned(dir, pid, false)) continue;
    for (const char* suffix : kSuffixes) ::unlink((dir + "/" + pid + suffix).c_str());
    IsLockAbandoned(dir, pid, true);
  }
}
