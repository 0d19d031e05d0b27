// The whole opening path of the console: the input is written to a file whose extension the
// first input byte chooses, opened as `ztcmd list` opens it (sheets, volumes, every kind of
// image tried in turn), its whole tree listed and every entry read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/families.h"
#include "fuzz/fuzz_support.h"
#include "platform/utf.h"

namespace {

constexpr std::array<const char*, 16> kExtensions = {
    "iso", "bin", "daa", "nrg", "dmg", "uif", "isz", "kvf", "xdi", "mdf", "img", "vhd", "vmdk", "vdi", "wim", "cue",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::PrepareEngines();
  const std::string name = std::string("input.") + kExtensions[data[0] % kExtensions.size()];
  const std::string path = fuzz::WriteScratchFile(name, std::span<const uint8_t>(data + 1, size - 1));
  if (path.empty()) return 0;
  fuzz::OpenAsConsole(platform::Utf8ToUtf16(path));
  // The next input must not find this one beside it (a sheet naming "input.iso").
  fuzz::RemoveScratchFile(path);
  return 0;
}
