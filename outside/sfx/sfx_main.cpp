// Stand-in for the self-extractor stub "Velmorabinder.SFX", a program outside the system. The
// DAA and KVF writers copy it to the start of a self-extracting image and append, as the file's
// last 28 bytes, a trailer record by which the image is found. This program opens its own file
// through the container readers, asks for a password on the terminal when the image has one,
// and extracts every file of the image's file system into the folder given as its argument
// (default: the current folder).
//
// Extraction never leaves the target folder: names with "/" or that are "." or ".." are
// skipped, files are created without following symbolic links, and nesting is bounded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "containers/engine_init.h"
#include "containers/daa/daa_context.h"
#include "containers/kvf/kvf_context.h"
#include "core/byte_order.h"
#include "core/directory_tree.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "platform/utf.h"

namespace {

constexpr int kMaxDepth = 64;
constexpr int kRunSectors = 64;

// Asks for the password on the terminal and checks it against the image.
class StubOperations : public OperationServices {
 public:
  int QueryArchivePassword(ImageDocument* doc, void* request) override {
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::fprintf(stderr, "Password: ");
      std::string line;
      if (!std::getline(std::cin, line)) return 0;
      const int accepted = doc->kind == DOC_KIND_KVF ? CheckKvfPassword(doc, line.c_str(), request)
                                                     : CheckDaaPassword(doc, line.c_str(), request);
      if (accepted == 1) return 1;
      std::fprintf(stderr, "Wrong password.\n");
    }
    return 0;
  }
};

bool SafeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool ExtractFile(ImageDocument* doc, const TreeEntry* entry, int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<uint8_t> buffer(size_t{kRunSectors} * 2048);
  uint64_t left = entry->size;
  int64_t lba = entry->lba;
  bool ok = true;
  while (left > 0 && ok) {
    const int sectors = static_cast<int>(std::min<uint64_t>(kRunSectors, (left + 2047) / 2048));
    if (ReadImageSectors(doc, lba, buffer.data(), sectors) != sectors) {
      ok = false;
      break;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, uint64_t(sectors) * 2048));
    ok = ::write(fd, buffer.data(), n) == static_cast<ssize_t>(n);
    left -= n;
    lba += sectors;
  }
  return ::close(fd) == 0 && ok;
}

bool ExtractFolder(ImageDocument* doc, const TreeFolder* source, int folder, int depth) {
  if (depth > kMaxDepth) return false;
  bool ok = true;
  for (const TreeEntry* entry = FolderFirstEntry(source); entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    const std::string name = platform::Utf16ToUtf8(entry->name);
    if (!SafeName(name)) {
      std::fprintf(stderr, "Skipped unsafe name.\n");
      continue;
    }
    if (entry->IsDirectory()) {
      if (::mkdirat(folder, name.c_str(), 0755) != 0 && errno != EEXIST) return false;
      const int sub = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return false;
      if (entry->folder != nullptr) ok = ExtractFolder(doc, entry->folder, sub, depth + 1) && ok;
      ::close(sub);
    } else {
      ok = ExtractFile(doc, entry, folder, name) && ok;
    }
  }
  return ok;
}

std::string OwnPath() {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string target = argc > 1 ? argv[1] : ".";
  const std::string self = OwnPath();
  const int file = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    std::fprintf(stderr, "No archive found in this program.\n");
    return 2;
  }
  StubOperations operations;
  SetOperationServices(&operations);
  if (!InitEngine()) {
    std::fprintf(stderr, "Out of memory.\n");
    return 2;
  }
  int code = 0;
  ImageDocument* doc = OpenImageDocument(platform::Utf8ToUtf16(self), u"", file, 1, 0, &code);
  if (doc == nullptr || (doc->kind != DOC_KIND_DAA && doc->kind != DOC_KIND_KVF)) {
    // Only an image behind this program counts; the program itself is not one.
    std::fprintf(stderr, "No archive found in this program.\n");
    FreeImageDocument(doc);
    SetOperationServices(nullptr);
    return 2;
  }
  if (code != OPEN_OK || doc->rootFolder == nullptr) {
    std::fprintf(stderr, "The archive cannot be opened (code %d).\n", code);
    FreeImageDocument(doc);
    SetOperationServices(nullptr);
    return 3;
  }
  ::mkdir(target.c_str(), 0755);
  const int folder = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = folder >= 0 && ExtractFolder(doc, doc->rootFolder, folder, 0);
  if (folder >= 0) ::close(folder);
  FreeImageDocument(doc);
  SetOperationServices(nullptr);
  if (!ok) {
    std::fprintf(stderr, "Extraction failed.\n");
    return 4;
  }
  return 0;
}
