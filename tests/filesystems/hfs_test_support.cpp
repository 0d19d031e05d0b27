/*
 * Registers the Mac readers in the process-wide loader list, opens images through them and reads
 * entries back for comparison. OpenMacImage registers before it opens, so a test needs no setup
 * call of its own. That registration outlasts the open, which is why a ScopedLoaders has to be
 * constructed before the first one: its destructor puts the saved list back. ExtractEntry returns
 * failures as marker strings, so a plain string comparison shows them.
 */
#include "hfs_test_support.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/probe.h"
#include "core/settings.h"
#include "filesystems/filesystem_registry.h"
#include "filesystems/hfs/hfs_reader.h"
#include "filesystems/hfs/hfsplus_reader.h"

namespace hfstest {

void EnsureMacLoaders() {
  RegisterBuiltinFileSystems();
  const auto current = GetFileSystemLoaders();
  // Copied before the list is cleared, because the loop below registers the same loaders again
  // from it.
  std::vector<FileSystemLoader> loaders(current.begin(), current.end());
  for (const FileSystemLoader& loader : loaders) {
    if (std::strcmp(loader.name, "hfs") == 0) return;
  }
  ClearFileSystemLoaders();
  bool inserted = false;
  auto insertMac = [&] {
    RegisterFileSystemLoader(HfsPlusFileSystemLoader());
    RegisterFileSystemLoader(HfsFileSystemLoader());
    RegisterFileSystemLoader(HfsPlusCdFileSystemLoader());
    inserted = true;
  };
  for (const FileSystemLoader& loader : loaders) {
    // Whichever comes first, "wii" or a descriptor fallback, triggers the one insertion; with
    // neither present the Mac readers go last.
    if (!inserted && (std::strcmp(loader.name, "wii") == 0 || (loader.flags & FS_LOADER_DESCRIPTOR_FALLBACK))) {
      insertMac();
    }
    RegisterFileSystemLoader(loader);
  }
  if (!inserted) insertMac();
}

ScopedLoaders::ScopedLoaders() {
  const auto current = GetFileSystemLoaders();
  saved_.assign(current.begin(), current.end());
}

ScopedLoaders::~ScopedLoaders() {
  ClearFileSystemLoaders();
  for (const FileSystemLoader& loader : saved_) RegisterFileSystemLoader(loader);
}

MacSettings::MacSettings(int showMacFiles) { Show(showMacFiles); }

void MacSettings::Show(int showMacFiles) { SetSetting(u"ShowMacFiles", static_cast<uint32_t>(showMacFiles)); }

fstest::DocumentPtr OpenMacImage(const std::filesystem::path& path, int* code) {
  EnsureMacLoaders();
  return fstest::OpenImage(path, code);
}

std::string ExtractEntry(ImageDocument* doc, const TreeEntry* entry) {
  const uint64_t sectors = (entry->size + 2047) / 2048;
  if (sectors == 0) return {};
  // The filler is nonzero so that a tail the reader never wrote fails the zero check below.
  std::string bytes(sectors * 2048, '\x55');
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  int got = 0;
  if (HfsPlusEntryFork(doc, entry) != nullptr) {
    got = ExtractHfsPlusFile(doc, entry, out, 0, static_cast<uint32_t>(sectors));
  } else if (HfsEntryFork(doc, entry) != nullptr) {
    got = ExtractHfsFile(doc, entry, out, 0, static_cast<uint32_t>(sectors));
  }
  // An entry that belongs to neither volume leaves got at 0 and ends here too, as sectors is at
  // least 1.
  if (got != static_cast<int>(sectors)) return "<read failed>";
  // Past the end of the file the sector must be zeros, not stale bytes.
  for (size_t i = entry->size; i < bytes.size(); ++i) {
    if (bytes[i] != 0) return "<tail not zeroed>";
  }
  bytes.resize(entry->size);
  return bytes;
}

PinnedTimeZone::PinnedTimeZone(const char* tz) {
  // Copied into a string because setenv may invalidate the pointer; an empty optional records that
  // TZ was unset.
  if (const char* old = std::getenv("TZ")) previous_ = old;
  ::setenv("TZ", tz, 1);
  tzset();
}

PinnedTimeZone::~PinnedTimeZone() {
  if (previous_) {
    ::setenv("TZ", previous_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  tzset();
}

}  // namespace hfstest
