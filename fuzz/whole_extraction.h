// The extraction a user runs over a whole tree, held against the walk's reads of its entries one
// by one: every file entry the walk read whole on its own must be written by the extraction of
// the root folder, with the same bytes, and every entry it does not write (a damaged one) must be
// named by its messages, it or a folder above it, and the extraction must fail then, or the
// process aborts (a finding). Names that cannot be written (unsafe, too long for the disk,
// claimed by two entries, a file standing where a folder goes) and trees a user never extracts
// as a whole (folders read as the listing comes to them) are left out of the check; so is an
// input whose tree has more entries or declares more bytes than the bounds, and one whose
// extraction ended at a question the quiet services cancelled.
// A tree within kSmallTreeBounds is then converted as `ztcmd convert` builds an output from a
// tree (into a KVF archive, whose writer reads every entry through the same readers): each file
// the output holds must have the size the reader declared for its entry, or the process aborts.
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
struct CheckBounds {
  std::size_t entries = 0;
  uint64_t bytes = 0;
};
inline constexpr CheckBounds kFamilyBounds = {512, 4u << 20};
// The end-to-end target opens every kind of input in turn: it extracts small trees only, so that
// an iteration stays about as fast as its walk.
inline constexpr CheckBounds kSmallTreeBounds = {64, 256u << 10};

class WholeExtractionCheck {
 public:
  // Null checks nothing.
  WholeExtractionCheck(ImageDocument* doc, CheckBounds bounds);
  WholeExtractionCheck(const WholeExtractionCheck&) = delete;
  WholeExtractionCheck& operator=(const WholeExtractionCheck&) = delete;

  // Every entry the walk meets, folders included, before it is read.
  void Note(const TreeEntry* entry);
  // A file entry the walk read from its start to its end on its own.
  void NoteReadWhole(const TreeEntry* entry, uint32_t crc);
  // Extracts the root folder into a scratch folder and compares; aborts on a missing or
  // different file, and on an entry neither written nor named.
  void Verify();

 private:
  struct ReadAlone {
    std::string target;  // the extraction's path for it, as UTF-8
    uint64_t size = 0;
    uint32_t crc = 0;
  };
  struct Noted {
    std::string target;
    std::u16string pathInImage;  // as the extraction names an entry it passes over
    uint64_t declaredSize = 0;   // a file's size as the reader declared it
    bool isFile = false;
  };
  bool Writable(const std::string& target) const;
  void CheckReadAlone() const;
  // `result`: the extraction's error code.
  void CheckNamed(int result) const;
  // Converts the tree and compares the size of each file written with the size declared.
  void CheckConvertedSizes() const;

  ImageDocument* doc_;
  CheckBounds bounds_;
  std::string folder_;
  bool active_ = false;
  uint64_t declaredBytes_ = 0;
  std::size_t entries_ = 0;
  std::map<std::string, int> claims_;  // target paths (no trailing "/") by the entries naming them
  std::vector<ReadAlone> readAlone_;
  std::vector<Noted> noted_;
};

}  // namespace fuzz
