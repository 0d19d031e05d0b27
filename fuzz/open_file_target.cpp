// The whole opening path of the console: the first input byte chooses the file's extension, the
// rest describes the file as extents (fuzz/image_extents.py); the file is held in memory and
// opened by a name with that extension as `ztcmd list` opens it (sheets, volumes, every kind of
// image tried in turn, then the archive library), its whole tree listed and every entry read.
// Nothing is written to disk per input: the name is a link to the memory file (fuzz::InputName),
// which only the pages that differ from the last input are written to.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz/families.h"
#include "fuzz/fuzz_support.h"
#include "platform/utf.h"

namespace {

constexpr std::array<std::string_view, 16> kExtensions = {
    "iso", "bin", "daa", "nrg", "dmg", "uif", "isz", "kvf", "xdi", "mdf", "img", "vhd", "vmdk", "vdi", "wim", "cue",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || fuzz::ScratchFolder().empty()) return 0;
  fuzz::PrepareEngines();
  const platform::FileHandle file = fuzz::ExtentsFile(std::span<const uint8_t>(data + 1, size - 1));
  if (file == platform::kNoFile) return 0;
  static fuzz::InputName name;
  const std::string path = name.For(file, kExtensions[data[0] % kExtensions.size()]);
  platform::CloseFile(file);
  if (!path.empty()) fuzz::OpenAsConsole(platform::Utf8ToUtf16(path));
  return 0;
}
