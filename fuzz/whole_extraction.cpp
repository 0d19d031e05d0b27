#include "fuzz/whole_extraction.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "core/crc32.h"
#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/errors.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/unwritten_entries.h"
#include "fuzz/families.h"
#include "fuzz/fuzz_support.h"
#include "operations/extraction_engine.h"
#include "operations/open_image_file.h"
#include "operations/save_document.h"
#include "operations/selected_items.h"
#include "platform/utf.h"

namespace fuzz {
namespace {

// The longest name a Linux file system takes, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
// The extraction leaves out what lies this deep below the root (and names it).
constexpr std::size_t kMaxCheckedDepth = 1000;

// The file's bytes, when it is a regular file of at most `limit` bytes.
std::optional<std::vector<uint8_t>> ReadWrittenFile(const std::string& path, uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  uint8_t piece[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 || bytes.size() + static_cast<std::size_t>(std::max<ssize_t>(n, 0)) > limit) ok = false;
    if (n <= 0 || !ok) break;
    bytes.insert(bytes.end(), piece, piece + n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

[[noreturn]] void CompletenessFinding(const std::string& target, const char* what) {
  std::fprintf(stderr, "fuzz: %s %s by the whole extraction\n", target.c_str(), what);
  std::abort();
}

// Whether a line names the entry at `path` as the extraction names one it passes over:
// "Skipping a/b ...    reason".
bool LineNames(std::u16string_view line, std::u16string_view path) {
  return line.find(u" " + std::u16string(path) + u" ...") != std::u16string_view::npos;
}

// The image's path without its extension, which its other volumes share ("input.part02.xdi").
std::u16string SourceStem(std::u16string_view imagePath) {
  const std::size_t slash = imagePath.rfind(u'/');
  const std::size_t dot = imagePath.find(u'.', slash == std::u16string_view::npos ? 0 : slash + 1);
  return std::u16string(imagePath.substr(0, dot));
}

// Whether the messages name the entry at `pathInImage` or a folder above it, or its disk path.
bool Named(const std::vector<std::u16string>& lines, std::u16string_view pathInImage, std::u16string_view target) {
  for (const std::u16string& line : lines) {
    if (line.find(target) != std::u16string::npos) return true;
    for (std::u16string_view path = pathInImage; !path.empty();) {
      if (LineNames(line, path)) return true;
      const std::size_t parentEnd = path.rfind(u'/');
      path = parentEnd == std::u16string_view::npos ? std::u16string_view() : path.substr(0, parentEnd);
    }
  }
  return false;
}

}  // namespace

WholeExtractionCheck::WholeExtractionCheck(ImageDocument* doc, CheckBounds bounds) : doc_(doc), bounds_(bounds) {
  // A tree whose folders are read as a listing comes to them is never extracted whole.
  active_ = doc != nullptr && doc->rootFolder != nullptr && doc->readDeferredFolder == nullptr &&
            !ScratchFolder().empty();
  folder_ = ScratchFolder() + "/whole";
  g_extractBaseFolder = active_ ? doc->rootFolder : nullptr;
}

void WholeExtractionCheck::Note(const TreeEntry* entry) {
  if (!active_ || entry->IsDotEntry()) return;
  if (++entries_ > bounds_.entries) {
    // Past the bound nothing is checked: what was noted goes now.
    active_ = false;
    claims_.clear();
    readAlone_.clear();
    noted_.clear();
    return;
  }
  const auto target = BuildExtractTargetPath(doc_, entry, platform::Utf8ToUtf16(folder_));
  if (!target) return;
  std::string path = platform::Utf16ToUtf8(*target);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  ++claims_[path];
  const bool isFile = entry->folder == nullptr && !entry->IsDirectory();
  noted_.push_back({path, UnwrittenTreeEntryPath(doc_, entry), entry->size, isFile});
  if (isFile) {
    declaredBytes_ = entry->size > bounds_.bytes ? bounds_.bytes + 1 : std::min(declaredBytes_ + entry->size, bounds_.bytes + 1);
  }
}

void WholeExtractionCheck::NoteReadWhole(const TreeEntry* entry, uint32_t crc) {
  if (!active_ || entry->IsDotEntry() || entry->folder != nullptr || entry->IsDirectory()) return;
  const auto target = BuildExtractTargetPath(doc_, entry, platform::Utf8ToUtf16(folder_));
  if (!target) return;
  readAlone_.push_back({platform::Utf16ToUtf8(*target), entry->size, crc});
}

// Whether the extraction can give the entry its own place: every name on its way fits the disk,
// and no other entry claims its path or a folder's on the way to it.
bool WholeExtractionCheck::Writable(const std::string& target) const {
  std::size_t depth = 0;
  for (std::size_t at = folder_.size(); at < target.size();) {
    const std::size_t next = std::min(target.find('/', at + 1), target.size());
    if (next - at - 1 > kMaxNameBytes || ++depth > kMaxCheckedDepth) return false;
    const auto found = claims_.find(target.substr(0, next));
    if (found != claims_.end() && found->second > 1) return false;
    at = next;
  }
  return true;
}

void WholeExtractionCheck::CheckReadAlone() const {
  for (const ReadAlone& entry : readAlone_) {
    if (!Writable(entry.target)) continue;
    const auto written = ReadWrittenFile(entry.target, entry.size);
    if (!written) CompletenessFinding(entry.target, "read whole on its own, is not written");
    if (written->size() != entry.size || Crc32(written->data(), written->size()) != entry.crc) {
      CompletenessFinding(entry.target, "read whole on its own, is written with other bytes");
    }
  }
}

void WholeExtractionCheck::CheckNamed(int result) const {
  const RecordedMessages messages = TakeMessages();
  // A source that fails as a whole (a volume missing or unreadable) stops the extraction, which
  // names the source then (the image or one of its volumes), not every entry left behind.
  const std::u16string source = SourceStem(doc_->imagePath);
  const bool sourceNamed = !source.empty() && std::any_of(messages.lines.begin(), messages.lines.end(), [&](const std::u16string& line) {
    return line.find(source) != std::u16string::npos;
  });
  for (const Noted& entry : noted_) {
    std::error_code missing;
    if (!Writable(entry.target) || std::filesystem::symlink_status(entry.target, missing).type() != std::filesystem::file_type::not_found) {
      continue;
    }
    if (result == ERR_NONE) CompletenessFinding(entry.target, "is not written, and success is reported");
    if (!messages.cut && !sourceNamed && !Named(messages.lines, EscapeControlCharacters(entry.pathInImage),
                                EscapeControlCharacters(platform::Utf8ToUtf16(entry.target)))) {
      // What was said instead, for the triage.
      for (const std::u16string& line : messages.lines) std::fprintf(stderr, "  said: %s\n", platform::Utf16ToUtf8(line).c_str());
      CompletenessFinding(entry.target, "is neither written nor named");
    }
  }
}

namespace {

// The file entries of a tree by their paths from the root, with their sizes.
void CollectFileSizes(ImageDocument* doc, TreeFolder* folder, std::size_t depth,
                      std::map<std::u16string, uint64_t>& sizes) {
  if (folder == nullptr || depth > kMaxCheckedDepth) return;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    if (entry->IsDotEntry()) continue;
    if (entry->folder != nullptr) {
      if (entry->folder != folder) CollectFileSizes(doc, entry->folder, depth + 1, sizes);
    } else if (!entry->IsDirectory()) {
      sizes[UnwrittenTreeEntryPath(doc, entry)] = entry->size;
    }
  }
}

[[noreturn]] void ConversionFinding(const std::u16string& path, uint64_t written, uint64_t declared) {
  std::fprintf(stderr, "fuzz: %s is converted with %llu bytes, its reader declared %llu\n",
               platform::Utf16ToUtf8(path).c_str(), static_cast<unsigned long long>(written),
               static_cast<unsigned long long>(declared));
  std::abort();
}

}  // namespace

void WholeExtractionCheck::CheckConvertedSizes() const {
  const std::string output = ScratchFolder() + "/converted.kvf";
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  // A family target keeps only its family's readers; the writer and the reopening need the rest.
  const EveryReaderRegistered everyReader;
  const std::size_t questionsBefore = QuestionsAsked();
  ClearMessages();
  g_currentDocument = doc_;
  g_currentFolder = doc_->rootFolder;
  g_lastErrorCode = ERR_NONE;
  BeginUnwrittenEntries();
  const int result = SaveDocument(platform::Utf8ToUtf16(output), -1);
  g_currentDocument = nullptr;
  g_currentFolder = nullptr;
  g_lastErrorCode = ERR_NONE;
  SetLastErrorText(nullptr);
  ClearMessages();
  const bool written = std::filesystem::exists(output, ignored);
  // A question the quiet services cancelled stops a save as the user's cancel does.
  if (QuestionsAsked() != questionsBefore) {
    std::filesystem::remove(output, ignored);
    return;
  }
  if (result == 0 && !written) CompletenessFinding(output, "is reported converted, and is not there,");
  if (!written) return;
  ImageDocument* converted = OpenImageFile(platform::Utf8ToUtf16(output), 0, 1, 0);
  if (converted == nullptr) CompletenessFinding(output, "is converted and does not open,");
  std::map<std::u16string, uint64_t> sizes;
  CollectFileSizes(converted, converted->rootFolder, 0, sizes);
  FreeImageDocument(converted);
  std::filesystem::remove(output, ignored);
  for (const Noted& entry : noted_) {
    // Sizes learned only by unpacking, and paths two entries claim, say nothing of one entry.
    if (!entry.isFile || entry.declaredSize == kUnknownEntrySize || claims_.at(entry.target) > 1) continue;
    const auto found = sizes.find(entry.pathInImage);
    if (found != sizes.end() && found->second != entry.declaredSize) {
      ConversionFinding(entry.pathInImage, found->second, entry.declaredSize);
    }
  }
}

void WholeExtractionCheck::Verify() {
  if (!active_ || noted_.empty() || declaredBytes_ > bounds_.bytes) {
    g_extractBaseFolder = nullptr;
    return;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  // The user's extraction begins in a folder that exists (the console makes it first).
  std::filesystem::create_directory(folder_, ignored);
  const std::size_t questionsBefore = QuestionsAsked();
  ClearMessages();
  {
    CSelectedItemList list;
    list.m_destination = platform::Utf8ToUtf16(folder_ + "/");
    list.AddTreeEntry(doc_->rootFolder);
    g_currentDocument = doc_;
    g_overwriteAll = 1;
    g_lastErrorCode = ERR_NONE;
    ExtractJob(nullptr);
  }
  const int result = g_lastErrorCode.load();
  g_overwriteAll = 0;
  g_currentDocument = nullptr;
  g_extractBaseFolder = nullptr;
  g_lastErrorCode = ERR_NONE;
  SetLastErrorText(nullptr);
  // A question the quiet services cancelled stops an extraction as the user's cancel does.
  if (QuestionsAsked() == questionsBefore) {
    CheckReadAlone();
    CheckNamed(result);
  }
  std::filesystem::remove_all(folder_, ignored);
  // A conversion compresses every byte again: only small trees are worth an iteration's time.
  if (entries_ <= kSmallTreeBounds.entries && declaredBytes_ <= kSmallTreeBounds.bytes) CheckConvertedSizes();
}

}  // namespace fuzz
