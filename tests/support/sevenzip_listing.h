// The item list of an archive or image as `7z l -slt` gives it: 7-Zip serves the tests as an
// outside oracle of what an archive or a file system holds.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

struct SevenZipItem {
  uint64_t size = 0;
  bool isDir = false;
  std::string modified;  // "YYYY-MM-DD hh:mm:ss" UTC, empty when the archive stores none
  bool operator==(const SevenZipItem&) const = default;
};
std::ostream& operator<<(std::ostream& out, const SevenZipItem& item);

// The items `7z l -slt` lists for the file (the innermost listing: the items after the
// archive's own header block), by their path as 7-Zip prints it. `switches` go before the file
// name (a password "-p…", a type "-thfs"); the tool runs with TZ=UTC, and the test fails when it
// does not exit with 0.
std::map<std::string, SevenZipItem> SevenZipItems(const std::string& archive,
                                                  const std::vector<std::string>& switches = {});

// The item paths `7z t` finds damaged in the archive ("ERROR: CRC Failed : sub/f2.txt"), without
// a leading "./": what a reader must name as damaged, and nothing else.
std::set<std::string> SevenZipDamagedItems(const std::string& archive);

}  // namespace testsupport
