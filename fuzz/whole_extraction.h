// The extraction a user runs over a whole tree, held against the walk's reads of its entries one
// by one: every file entry the walk read whole on its own must be written by the extraction of
// the root folder, with the same bytes, or the process aborts (a finding). Names that cannot be
// written (unsafe, too long for the disk, claimed by two entries, a file standing where a folder
// goes) and trees a user never extracts as a whole (folders read as the listing comes to them)
// are left out of the check; so is an input whose files declare more bytes than it is worth
// writing, and one whose extraction ended at a question the quiet services cancelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ImageDocument;
struct TreeEntry;

namespace fuzz {

// Entries (folders included) and bytes of files beyond which an input's tree is not extracted
// whole: a campaign spends its time in the readers, not in writing files.
inline constexpr std::size_t kMaxCheckedEntries = 512;
inline constexpr uint64_t kMaxWholeExtractionBytes = 4u << 20;

class WholeExtractionCheck {
 public:
  // Null checks nothing.
  explicit WholeExtractionCheck(ImageDocument* doc);
  WholeExtractionCheck(const WholeExtractionCheck&) = delete;
  WholeExtractionCheck& operator=(const WholeExtractionCheck&) = delete;

  // Every entry the walk meets, folders included, before it is read.
  void Note(const TreeEntry* entry);
  // A file entry the walk read from its start to its end on its own.
  void NoteReadWhole(const TreeEntry* entry, uint32_t crc);
  // Extracts the root folder into a scratch folder and compares; aborts on a missing or
  // different file.
  void Verify();

 private:
  struct ReadAlone {
    std::string target;  // the extraction's path for it, as UTF-8
    uint64_t size = 0;
    uint32_t crc = 0;
  };
  bool Writable(const std::string& target) const;

  ImageDocument* doc_;
  std::string folder_;
  bool active_ = false;
  uint64_t declaredBytes_ = 0;
  std::size_t entries_ = 0;
  std::map<std::string, int> claims_;  // target paths (no trailing "/") by the entries naming them
  std::vector<ReadAlone> readAlone_;
};

}  // namespace fuzz
