// What every fuzz target shares: the engines prepared once with services that never wait for a
// user (every question is answered "cancel", console output is dropped), the input handed to an
// opener as a file, and the walk that lists a whole opened tree and reads every entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

struct ImageDocument;

namespace fuzz {

// The password of the encrypted seeds (make_seeds.sh), the answer to every password question.
inline constexpr std::u16string_view kSeedPassword = u"secret";

// Bytes read of one entry at most: enough to cross every chunk, extent and cluster boundary of a
// seed, few enough that a declared size of gigabytes costs no more than a real file.
inline constexpr uint64_t kEntryReadLimit = 4u << 20;

// Prepares the engines and the quiet services; once per process, at the first call.
void PrepareEngines();
// The questions the quiet services have answered (each with a cancel) since the process began.
[[nodiscard]] std::size_t QuestionsAsked();

// The input as a file without a name on disk (memfd), positioned at 0; kNoFile on failure. The
// caller owns the handle (an opener that takes it over closes it with its document). Every
// call hands out the same file, rewritten where the input differs from the last one: one input
// at a time, and nothing may write to it.
// `fileBytes` above the input's size makes the file that long, the rest zeros (free: nothing is
// written there).
[[nodiscard]] platform::FileHandle MemoryFile(std::span<const uint8_t> data, uint64_t fileBytes = 0);

// The messages the quiet services were handed since the last ClearMessages(): the lines of the
// progress list and the texts of message boxes. Kept up to kMaxRecordedMessages; past that the
// record is cut and says so.
inline constexpr std::size_t kMaxRecordedMessages = 4096;
void ClearMessages();
struct RecordedMessages {
  std::vector<std::u16string> lines;
  bool cut = false;
};
[[nodiscard]] RecordedMessages TakeMessages();

// One stretch of an image: `bytes` at `at`, or with `fill` set `length` bytes of bytes[0].
struct ImagePiece {
  uint64_t at = 0;
  std::span<const uint8_t> bytes;
  uint64_t length = 0;
  bool fill = false;
};

// An image of `bytes` bytes, zeros but for the pieces (later pieces over earlier ones), as a
// memory file positioned at 0; kNoFile on failure. The caller owns the handle. As with
// MemoryFile, every call hands out the same file, and only the pages that differ from the last
// image are written again: one image at a time, and nothing may write to it.
[[nodiscard]] platform::FileHandle ImageMemoryFile(std::span<const ImagePiece> pieces, uint64_t bytes);

// A private folder of this process for targets that must give the input a name; created once.
[[nodiscard]] const std::string& ScratchFolder();
// Writes the input to ScratchFolder()/name and returns the full path (empty on failure).
[[nodiscard]] std::string WriteScratchFile(std::string_view name, std::span<const uint8_t> data);
void RemoveScratchFile(const std::string& path);

// The name an input held in a memory file is opened by: one link in the scratch folder to a
// handle on the memory file that the target keeps open. There is one name at a time, renamed
// when the extension changes, so that no opener finds the input beside itself under another
// extension (a sheet naming "input.iso"), as no user's lone file would be.
class InputName {
 public:
  InputName() = default;
  InputName(const InputName&) = delete;
  InputName& operator=(const InputName&) = delete;

  // The name for `file` (a handle on the memory file) with `extension`; empty on failure.
  [[nodiscard]] std::string For(platform::FileHandle file, std::string_view extension);

 private:
  void Unlink();

  int pinned_ = -1;
  uint64_t inode_ = 0;
  std::string path_;
};

// One read of an entry's data an input asks for besides the sequential one: `length` bytes at
// `offset`, the offset taken modulo the bytes read of the entry and the length cut at their end.
struct RangedRead {
  uint32_t offset = 0;
  uint16_t length = 0;
};

// The bytes that close an input carrying ranged reads: before them a count byte (at most
// kMaxRangedReads), and before that the reads, 6 bytes each (u32 offset, u16 length, little-endian).
// Read by fuzz/add_ranged_reads.py, which writes the seeds that carry them.
inline constexpr std::string_view kRangedReadsMarker = "VBRR";
inline constexpr std::size_t kMaxRangedReads = 16;

struct FuzzInput {
  std::span<const uint8_t> image;   // the input without its ranged reads
  std::vector<RangedRead> reads;    // none when the input carries no marker
};
// Splits an input into the image and the ranged reads at its end.
FuzzInput SplitRangedReads(std::span<const uint8_t> input);

// Lists the document's whole tree and reads every entry (at most kEntryReadLimit bytes each),
// then frees the document. Null does nothing. With ranged reads each entry is read at those
// ranges first, while nothing of it is cached, then from its start; a ranged read whose bytes
// the sequential read gave must succeed and equal them, or the process aborts (a finding). With
// kChecked the tree is then extracted whole: every file read whole on its own must be written
// with the same bytes, and every entry not written must be named (fuzz/whole_extraction.h);
// kCheckedSmall does the same for small trees only, for a target that cannot spend a family
// target's time on each input.
enum class Completeness { kUnchecked, kChecked, kCheckedSmall };
void WalkAndFree(ImageDocument* doc, std::span<const RangedRead> reads = {},
                 Completeness completeness = Completeness::kUnchecked);

}  // namespace fuzz
