// The running program's own path. Apart from the other folders (dirs.cpp) because the console
// front end needs only this, and links statically: the password database must stay out of it.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dirs.h"
#include "platform/last_error.h"
#include "platform/utf.h"

namespace platform {
namespace {

std::string ExecutablePath8() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      SetLastSystemErrorFromErrno();
      return {};
    }
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::u16string ExecutablePath() { return Utf8ToUtf16(ExecutablePath8()); }

std::u16string ExecutableDir() {
  const std::string path = ExecutablePath8();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return Utf8ToUtf16(slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace platform
