// The whole opening path of the console: the first input byte chooses the file's name, the rest
// describes the file as extents (fuzz/image_extents.py); the file is held in memory and opened
// by that name as `ztcmd list` opens it (sheets, volumes, every kind of image tried in turn,
// then the archive library), its whole tree listed and every entry read. The byte's low half
// chooses the image's extension; from 128 on, its high half adds the name of a compressed stream
// or archive holding it ("input.iso.gz"), so that the archive library meets the file as the
// user's .iso.xz or .zip, with the names that decide how a stream's content is opened.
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
// For the high halves 8 to 15.
constexpr std::array<std::string_view, 8> kOuterExtensions = {"gz", "bz2", "xz", "zip", "7z", "tar", "tgz", "txz"};

std::string ExtensionFor(uint8_t choice) {
  std::string extension(kExtensions[choice % kExtensions.size()]);
  if (choice >= 128) extension += "." + std::string(kOuterExtensions[(choice >> 4) - 8]);
  return extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || fuzz::ScratchFolder().empty()) return 0;
  fuzz::PrepareEngines();
  const platform::FileHandle file = fuzz::ExtentsFile(std::span<const uint8_t>(data + 1, size - 1));
  if (file == platform::kNoFile) return 0;
  static fuzz::InputName name;
  const std::string path = name.For(file, ExtensionFor(data[0]));
  platform::CloseFile(file);
  if (!path.empty()) fuzz::OpenAsConsole(platform::Utf8ToUtf16(path));
  return 0;
}
