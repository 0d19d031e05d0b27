#include "operations/send_mail.h"

#include <string>
#include <vector>

#include "platform/spawn.h"
#include "platform/utf.h"

bool SendFileByEmail(std::u16string_view path, const std::function<int(pid_t)>& wait) {
  std::vector<std::string> argv{"xdg-email"};
  if (!path.empty()) {
    std::string file = platform::Utf16ToUtf8(path);
    // A name starting with "-" must reach the composer as a file, not as an option.
    if (file.front() == '-') file.insert(0, "./");
    argv.push_back("--attach");
    argv.push_back(std::move(file));
  }
  const pid_t pid = platform::SpawnProgram(argv);
  if (pid < 0) return false;
  return wait(pid) == 0;
}
