// Every writer over a source whose reads fail part-way: an image or archive is opened, then the
// file under it fails on chosen byte ranges (fuzz/failing_reads.h), as a disk that went bad after
// the folder was shown, and the document is saved as the window's Save As saves it. The first
// input byte chooses the source's extension (low half) and the output's (high half); then the
// source as extents (fuzz/image_extents.py); then the failing ranges.
//
// Whatever fails, a save ends as a user may trust: no hidden file stays in the output's folder;
// a save that reports success has its output under its final name; a failed one leaves nothing
// there, unless it named the entries it left out and kept the rest (a file it could not read, a
// folder the reader could not read), which is a failure with an output.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/image_document.h"
#include "core/unwritten_entries.h"
#include "fuzz/failing_reads.h"
#include "fuzz/families.h"
#include "fuzz/fuzz_support.h"
#include "operations/open_image_file.h"
#include "operations/save_document.h"
#include "platform/utf.h"

namespace {

// Sources read through each kind of reader: plain sectors (ISO, a disk image of FAT, NTFS or
// ext2), containers, sheets and the archive library.
constexpr std::array<std::string_view, 8> kSources = {"iso", "img", "daa", "xdi", "kvf", "zip", "7z", "bin"};
constexpr std::array<std::string_view, 7> kOutputs = {"iso", "bin", "daa", "xdi", "kvf", "zip", "7z"};

[[noreturn]] void Finding(const std::string& output, const char* what) {
  std::fprintf(stderr, "fuzz: saving as %s %s\n", output.c_str(), what);
  std::abort();
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

void Check(const std::string& folder, const std::string& output, int result) {
  const std::vector<std::string> names = FolderNames(folder);
  bool written = false;
  for (const std::string& name : names) {
    if (name.rfind(".vbx", 0) == 0) Finding(output, "left a hidden file");
    if (name == output.substr(output.rfind('/') + 1)) written = true;
  }
  if (result == 0 && !written) Finding(output, "reported success without its output");
  if (result != 0 && !names.empty() && UnwrittenEntryCount() == 0) {
    Finding(output, "failed without naming an entry left out, and left an output");
  }
  for (const std::string& name : names) ::unlink((folder + "/" + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || fuzz::ScratchFolder().empty()) return 0;
  fuzz::PrepareEngines();
  const fuzz::FailingRangesInput input = fuzz::SplitFailingRanges(std::span<const uint8_t>(data + 1, size - 1));
  const platform::FileHandle file = fuzz::ExtentsFile(input.rest);
  if (file == platform::kNoFile) return 0;
  static fuzz::InputName name;
  const std::string path = name.For(file, kSources[data[0] % kSources.size()]);
  struct stat held {};
  const bool known = ::fstat(file, &held) == 0;
  platform::CloseFile(file);
  if (path.empty() || !known) return 0;

  ImageDocument* doc = OpenImageFile(platform::Utf8ToUtf16(path), 0, 1, 0);
  if (doc == nullptr) return 0;
  static const std::string folder = fuzz::ScratchFolder() + "/out";
  ::mkdir(folder.c_str(), 0700);
  const std::string output = folder + "/written." + std::string(kOutputs[(data[0] >> 4) % kOutputs.size()]);
  g_currentDocument = doc;
  g_currentFolder = doc->rootFolder;
  g_lastErrorCode = ERR_NONE;
  // A save refused before it begins counts nothing: no count of the last input may stand for it.
  BeginUnwrittenEntries();
  fuzz::StartFailing(held, input.ranges);
  const int result = SaveDocument(platform::Utf8ToUtf16(output), -1);
  fuzz::StopFailing();
  Check(folder, output, result);
  g_currentDocument = nullptr;
  g_currentFolder = nullptr;
  FreeImageDocument(doc);
  g_lastErrorCode = ERR_NONE;
  return 0;
}
