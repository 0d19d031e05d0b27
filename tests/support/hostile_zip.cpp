#include "support/hostile_zip.h"

namespace testsupport {

namespace {

// zipfile encodes a name as ASCII or UTF-8 itself; a ZipInfo that hands over its own bytes
// stores them as they are.
const char kMaker[] = R"(
import sys, zipfile
class RawInfo(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits | self.extra_flags
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for entry in sys.argv[2:]:
        raw = bytes.fromhex(entry[1:])
        info = RawInfo(raw.decode('latin-1'), date_time=(2020, 1, 2, 3, 4, 6))
        info.raw, info.extra_flags = raw, (0x800 if entry[0] == 'u' else 0)
        z.writestr(info, b'bytes of ' + raw + b'\n')
)";

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

}  // namespace

std::vector<HostileZipEntry> HostileZipEntries(bool withCollision) {
  std::vector<HostileZipEntry> entries = {
      {"ctl\x01x.txt", false, "ctl\x01x.txt"},
      {"x\\y.txt", false, "x/y.txt"},
      {"../up.txt", false, "up.txt"},
      {"/abs.txt", false, "abs.txt"},
      {"m\xE9.txt", true, "m\xCE\x98.txt"},  // 0xE9 is Θ in code page 437
      {"Case.txt", false, "Case.txt"},
      {"case.txt", false, "case.txt"},
  };
  if (withCollision) {
    // The later is the one a reader leaves (unzip -o, 7z x -y).
    entries.push_back({"dup.txt", false, "dup.txt"});
    entries.push_back({"../dup.txt", false, "dup.txt"});
  }
  return entries;
}

ToolResult MakeHostileZip(const std::filesystem::path& zip, const std::vector<HostileZipEntry>& entries) {
  std::vector<std::string> argv = {"python3", "-c", kMaker, zip.string()};
  for (const HostileZipEntry& entry : entries) argv.push_back((entry.markedUtf8 ? "u" : "-") + Hex(entry.stored));
  return RunTool(argv);
}

}  // namespace testsupport
