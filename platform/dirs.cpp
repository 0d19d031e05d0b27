/*
 * Finds the user's folders by trying an environment variable first and then a fallback. The
 * lookups work on UTF-8 strings, where an empty string means "not found" and moves the caller to
 * its next choice; the public functions convert the final result to UTF-16. Nothing is cached, so
 * each call reads the environment again.
 */
#include "platform/dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/utf.h"

namespace platform {
namespace {

// The size check keeps the root: "/home/a//" becomes "/home/a", but "/" stays "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An environment value that names an absolute folder; the XDG rules ignore relative ones.
std::string AbsoluteEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return WithoutTrailingSlash(value);
}

std::string HomeDir8() {
  std::string home = AbsoluteEnv("HOME");
  if (!home.empty()) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // A missing user also returns 0, with `found` left null. The strings of `entry` point into
  // `buffer`, so the path must be copied before returning.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return WithoutTrailingSlash(found->pw_dir);
  return {};
}

std::string ConfigDir8() {
  std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
  if (!config.empty()) return config;
  const std::string home = HomeDir8();
  // A home of "/" is dropped before joining, giving "/.config" rather than "//.config".
  return home.empty() ? std::string() : (home == "/" ? "" : home) + "/.config";
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: a shell-quoted "$HOME/..." or absolute path.
std::string DocumentsFromUserDirs(const std::string& config, const std::string& home) {
  std::ifstream file(config + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(file, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    // The first matching line decides: a malformed value ends the search, and DocumentsDir falls
    // back to the home folder.
    if (value.size() < 2 || value.front() != '"') return {};
    const size_t close = value.find('"', 1);
    if (close == std::string::npos) return {};
    value = value.substr(1, close - 1);
    if (value.rfind("$HOME", 0) == 0) {
      if (home.empty()) return {};
      // Skips the five characters of "$HOME": with home "/home/a", "$HOME/Docs" becomes
      // "/home/a/Docs".
      value = home + value.substr(5);
    }
    if (value.empty() || value[0] != '/') return {};
    return WithoutTrailingSlash(value);
  }
  return {};
}

}  // namespace

std::u16string HomeDir() { return Utf8ToUtf16(HomeDir8()); }

std::u16string UserConfigDir() { return Utf8ToUtf16(ConfigDir8()); }

std::u16string DocumentsDir() {
  const std::string home = HomeDir8();
  const std::string documents = DocumentsFromUserDirs(ConfigDir8(), home);
  return Utf8ToUtf16(documents.empty() ? home : documents);
}

std::u16string TempDir() {
  const std::string temp = AbsoluteEnv("TMPDIR");
  return Utf8ToUtf16(temp.empty() ? "/tmp" : temp);
}

}  // namespace platform
