/*
 * Builds a small tree of modes and links, packs it with an outside tool, extracts an archive with
 * another, and describes the result as text. The tree and what comes back from an archive can both
 * be read by ReadTreeModes, so a test compares two maps.
 */
#include "support/unix_modes.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "support/tools.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string Describe(const fs::path& path) {
  struct stat info {};
  // lstat looks at the link itself; stat would report the target's kind and mode.
  if (::lstat(path.c_str(), &info) != 0) return "?";
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    return "l " + fs::read_symlink(path, error).string();
  }
  char permissions[8];
  // The mask drops the file type bits but keeps setuid, setgid and sticky: 0100755 gives "0755".
  // At most four digits and a NUL are written, which fit in the 8 bytes.
  std::snprintf(permissions, sizeof(permissions), "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return std::string(S_ISDIR(info.st_mode) ? "d " : S_ISREG(info.st_mode) ? "f " : "? ") + permissions;
}

void Write(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream(path, std::ios::binary) << text;
  // Set explicitly because the mode of a newly created file depends on the umask.
  fs::permissions(path, perms, fs::perm_options::replace);
}

}  // namespace

TreeModes ReadTreeModes(const fs::path& root) {
  TreeModes modes;
  std::error_code error;
  if (!fs::is_directory(root, error)) return modes;
  // Links to folders are not followed by default, so "dlink" is one entry and nothing below it is
  // listed. An error ends the walk and keeps the entries read so far.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end; !error && it != end;
       it.increment(error)) {
    // lexically_relative works on the path text alone, so a link keeps its own name instead of
    // being resolved to its target.
    modes[it->path().lexically_relative(root).generic_string()] = Describe(it->path());
  }
  return modes;
}

void MakeUnixModesTree(const fs::path& root) {
  fs::create_directories(root / "sub");
  Write(root / "target.txt", "the target\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                  fs::perms::others_read);
  Write(root / "run.sh", "#!/bin/sh\necho run\n", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                       fs::perms::others_read | fs::perms::others_exec);
  Write(root / "sub" / "in.txt", "inside\n", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(root / "sub", fs::perms::owner_all, fs::perm_options::replace);
  // Both link targets are relative, so they still resolve inside the tree wherever it is
  // extracted.
  fs::create_symlink("target.txt", root / "link.txt");
  fs::create_symlink("sub", root / "dlink");
}

std::string PackUnixTree(const fs::path& root, const fs::path& archive, const std::string& kind) {
  // zip and 7z add to an archive that already exists, so an old one would leave its items in the
  // new.
  fs::remove(archive);
  std::vector<std::string> argv;
  if (kind == "zip") {
    // The paths are passed as $0 and $1, so the shell does not parse their characters. As cd runs
    // first, a relative `archive` would be taken from inside `root`; pass an absolute path for zip
    // and 7z.
    argv = {"sh", "-c", "cd \"$0\" && exec zip -qry \"$1\" .", root.string(), archive.string()};
  } else if (kind == "7z") {
    argv = {"sh", "-c", "cd \"$0\" && exec 7z a -bd -snl \"$1\" .", root.string(), archive.string()};
  } else {
    argv = {"tar", "-cf", archive.string(), "-C", root.string(), "."};
  }
  const ToolResult made = RunTool(argv);
  return made.exitCode == 0 ? std::string() : kind + ": " + made.output + made.errors;
}

TreeModes ExtractedModes(const fs::path& archive, const fs::path& folder) {
  // Items left from an earlier extraction would otherwise show up in the result.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string extension = archive.extension().string();
  std::vector<std::string> argv;
  if (extension == ".zip") {
    argv = {"unzip", "-q", archive.string(), "-d", folder.string()};
  } else if (extension == ".7z") {
    argv = {"7z", "x", "-bd", "-snl", "-o" + folder.string(), archive.string()};
  } else {
    argv = {"bsdtar", "-xf", archive.string(), "-C", folder.string()};
  }
  // An empty map stands for failure, so a test should compare it with a tree known to hold
  // entries.
  if (RunTool(argv).exitCode != 0) return {};
  return ReadTreeModes(folder);
}

}  // namespace testsupport
