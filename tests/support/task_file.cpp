/*
 * Puts a zero byte after each character, which is UTF-16LE for ASCII text only: "A" becomes 41 00,
 * and CR LF becomes 0D 00 0A 00.
 */
#include "support/task_file.h"

#include <sys/stat.h>

#include "support/fixture_tree.h"

namespace testsupport {

void WriteTaskFile(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    for (const char c : line + "\r\n") {
      bytes += c;
      bytes += '\0';
    }
  }
  WriteFileBytes(path, bytes);
  ::chmod(path.c_str(), 0600);
}

}  // namespace testsupport
