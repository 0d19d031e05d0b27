// A zip made by Python's zipfile, which stores any bytes as an entry's name, holding the names a
// careless or hostile maker writes: a control character, a backslash, a climb out with "..", an
// absolute name, bytes that are not UTF-8 though the entry is marked as UTF-8, names differing
// only by case, and (when asked) two names that end as one path, in that order. Each entry holds
// "bytes of <its stored name>\n", so whatever is read back tells which entry it came from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/tools.h"

namespace testsupport {

struct HostileZipEntry {
  std::string stored;  // the name's bytes as the zip holds them
  bool markedUtf8;     // general purpose bit 11 set
  // The path a reader shows it under: a backslash separates folders, "." and ".." and a leading
  // "/" are dropped, and bytes that are not UTF-8 are read in the zip's own code page (437).
  std::string shownAs;
};

std::vector<HostileZipEntry> HostileZipEntries(bool withCollision);

inline std::string HostileZipBytes(const HostileZipEntry& entry) { return "bytes of " + entry.stored + "\n"; }

// Writes the zip, its entries in the order given.
ToolResult MakeHostileZip(const std::filesystem::path& zip, const std::vector<HostileZipEntry>& entries);

}  // namespace testsupport
