// An X server (Xvfb) for one test program alone, for tests that drive windows with real X input
// or start the real program on a display of its own.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class VirtualDisplay {
 public:
  VirtualDisplay() = default;
  ~VirtualDisplay() { Stop(); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Empty when the server runs, else why there is none: Xvfb is not installed, or it named no
  // display within 20 seconds (a machine that cannot run an X server).
  std::string Start();
  void Stop();
  // ":N"; empty until started.
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace testsupport
