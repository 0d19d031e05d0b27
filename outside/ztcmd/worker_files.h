// The hidden files of the program we started (platform/pending_watch.h): the program hands us
// the folders it writes them in and a shared table of their names, and when it ends without
// having removed them (killed outright, by the out-of-memory killer or kill -9) we remove them.
#pragma once

#include <ctime>
#include <map>

class WorkerFiles {
 public:
  WorkerFiles() = default;
  WorkerFiles(const WorkerFiles&) = delete;
  WorkerFiles& operator=(const WorkerFiles&) = delete;
  ~WorkerFiles();

  // Makes the channel. False with errno set.
  bool Open();
  // The program's end, to be inherited by it and named in its environment; closed by us once
  // the program is started.
  int ProgramEnd() const { return programEnd_; }
  void CloseProgramEnd();
  // Ours, to wait on for messages; -1 before Open.
  int Fd() const { return socket_; }
  // Takes the messages that are there, without waiting.
  void Receive();
  // Once the program has ended: removes every hidden file its table still names.
  void RemoveLeftovers();

 private:
  void Take(unsigned kind, unsigned folder, int fd);

  int socket_ = -1;
  int programEnd_ = -1;
  int table_ = -1;
  std::map<unsigned, int> folders_;  // the folder number -> our descriptor of it
  struct timespec startedAt_ {};
};
