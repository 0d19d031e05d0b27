#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "containers/engine_init.h"
#include "core/crc32.h"
#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "core/messages.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "fuzz/whole_extraction.h"
#include "operations/operation_services.h"

namespace fuzz {
namespace {

// Nothing is shown and nothing is waited for: a question is a "cancel", input has ended.
std::size_t g_questionsAsked = 0;

// What the services were handed; the archive library reports from threads of its own.
std::mutex g_messagesLock;
RecordedMessages g_messages;

void RecordMessage(std::u16string_view text) {
  std::lock_guard guard(g_messagesLock);
  if (g_messages.lines.size() >= kMaxRecordedMessages) {
    g_messages.cut = true;
    return;
  }
  g_messages.lines.emplace_back(text);
}

class QuietConsole : public ConsoleServices {
 public:
  void Write(std::string_view) override {}
  bool ReadLine(std::string*) override {
    ++g_questionsAsked;
    return false;
  }
};

class QuietViews : public ViewServices {
 public:
  int ShowMessageBox(std::u16string_view text, unsigned type, std::u16string_view, bool) override {
    RecordMessage(text);
    if ((type & MB_TYPEMASK) != MB_OK) ++g_questionsAsked;
    return IDCANCEL;
  }
};

// A password question gets the password of the seeds' encrypted images, so the decryption of a
// mutated image is reached, and so is the refusal of a wrong password (its "try again?" is a
// message box, which the quiet views cancel).
class SeedPasswordServices : public EngineOperationServices {
 public:
  int ShowPasswordDialog(std::u16string_view, std::u16string_view, std::u16string* password) override {
    *password = kSeedPassword;
    return IDOK;
  }
  // A missing volume is a question too (its answer "cancel" stops the work).
  int ShowMissingVolumesDialog(intptr_t context, int containerKind, std::u16string_view text,
                               std::u16string* resultText) override {
    ++g_questionsAsked;
    return EngineOperationServices::ShowMissingVolumesDialog(context, containerKind, text, resultText);
  }
  void AddProgressMessage(std::u16string_view line) override {
    RecordMessage(line);
    EngineOperationServices::AddProgressMessage(line);
  }
};

// Folders deeper than this are not walked; the readers bound their own nesting well below it.
constexpr int kMaxWalkDepth = 1024;
constexpr std::size_t kReadPiece = 64 * 1024;

// The one place the walk reads an entry's data.
bool ReadEntryPiece(ImageDocument* doc, TreeEntry* entry, uint8_t* buffer, uint64_t offset, std::size_t length) {
  return ReadEntryData(doc, entry, kNoFile, std::span<uint8_t>(buffer, length), offset) == EntryRead::kOk;
}

// Reads the entry from its start into `into` (resized to the bytes asked for); the bytes read
// before the first refused piece.
uint64_t ReadSequentially(ImageDocument* doc, TreeEntry* entry, uint64_t size, uint8_t* into) {
  for (uint64_t offset = 0; offset < size;) {
    const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(kReadPiece, size - offset));
    if (!ReadEntryPiece(doc, entry, into + offset, offset, length)) return offset;
    offset += length;
  }
  return size;
}

struct RangedResult {
  uint64_t offset = 0;
  std::size_t length = 0;
  bool ok = false;
  std::vector<uint8_t> bytes;
};

[[noreturn]] void RangedReadFinding(const TreeEntry* entry, const RangedResult& read, const char* what) {
  std::fprintf(stderr, "fuzz: entry of %llu bytes: the ranged read of %zu bytes at %llu %s\n",
               static_cast<unsigned long long>(entry->size), read.length,
               static_cast<unsigned long long>(read.offset), what);
  std::abort();
}

// Reads the entry as the walk does; true when it read every byte of an entry no longer than
// kEntryReadLimit, whose bytes are then in `whole`.
bool ReadEntry(ImageDocument* doc, TreeEntry* entry, std::vector<uint8_t>& whole, std::span<const RangedRead> reads) {
  const uint64_t size = std::min<uint64_t>(entry->size, kEntryReadLimit);
  // The ranged reads first, so that each finds the reader as a mid-entry read of the virtual
  // drive or the window does, with nothing of the entry cached.
  std::vector<RangedResult> results;
  if (size != 0) results.reserve(reads.size());
  for (const RangedRead& read : size != 0 ? reads : std::span<const RangedRead>()) {
    RangedResult result;
    result.offset = read.offset % size;
    result.length = static_cast<std::size_t>(std::min<uint64_t>(read.length, size - result.offset));
    if (result.length == 0) continue;
    result.bytes.resize(result.length);
    result.ok = ReadEntryPiece(doc, entry, result.bytes.data(), result.offset, result.length);
    results.push_back(std::move(result));
  }
  whole.resize(static_cast<std::size_t>(size));
  const uint64_t readable = ReadSequentially(doc, entry, size, whole.data());
  for (const RangedResult& result : results) {
    if (result.offset + result.length > readable) continue;
    if (!result.ok) RangedReadFinding(entry, result, "failed where the sequential read did not");
    if (std::memcmp(result.bytes.data(), whole.data() + result.offset, result.length) != 0) {
      RangedReadFinding(entry, result, "differs from the sequential read");
    }
  }
  return readable == entry->size;
}

void WalkFolder(ImageDocument* doc, TreeFolder* folder, int depth, WholeExtractionCheck& check,
                std::span<const RangedRead> reads) {
  if (folder == nullptr || depth > kMaxWalkDepth) return;
  // A document opened as a listing opens it has its folders read as the walk comes to them and
  // freed behind it.
  if (ReadDeferredFolder(doc, folder) != 0) return;
  // One buffer for every input: growing it anew each time is work no reader asked for.
  static std::vector<uint8_t> whole;
  for (TreeEntry* entry = folder->firstEntry; entry != nullptr; entry = entry->nextEntry) {
    check.Note(entry);
    if (entry->folder != nullptr) {
      WalkFolder(doc, entry->folder, depth + 1, check, reads);
      if (doc->readDeferredFolder != nullptr) FreeFolderBelow(doc, entry->folder);
    } else if (ReadEntry(doc, entry, whole, reads)) {
      check.NoteReadWhole(entry, Crc32(whole.data(), whole.size()));
    }
  }
}

}  // namespace

std::size_t QuestionsAsked() { return g_questionsAsked; }

void ClearMessages() {
  std::lock_guard guard(g_messagesLock);
  g_messages = {};
}

RecordedMessages TakeMessages() {
  std::lock_guard guard(g_messagesLock);
  return std::exchange(g_messages, {});
}

void PrepareEngines() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The settings of whoever runs the target would make its runs, and the coverage it reports,
    // differ from machine to machine: the engines read theirs from this process's empty folder.
    if (!ScratchFolder().empty()) ::setenv("VELMORABINDER_CONFIG_DIR", ScratchFolder().c_str(), 1);
    if (!InitEngine()) std::abort();
    RegisterEngineOperationServices();
    static SeedPasswordServices operations;
    SetOperationServices(&operations);
    static QuietConsole console;
    static QuietViews views;
    SetConsoleServices(&console);
    SetViewServices(&views);
  });
}

namespace {

// The one memory file of the process and a copy of what it holds: consecutive inputs differ in
// a few bytes, so only the pages that changed are written again, not the whole image.
constexpr std::size_t kMemoryFilePage = 4096;

struct HeldInput {
  int fd = -1;
  std::vector<uint8_t> bytes;  // the file's first bytes; the rest of it is zeros
  uint64_t fileBytes = 0;
};

bool WriteAllAt(int fd, const uint8_t* data, std::size_t length, off_t at) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, data, length, at);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

// The caller's handle on a held file, at its start: it shares the file and its position, and
// closing it leaves ours open.
platform::FileHandle HandOut(int heldFd) {
  const int fd = ::dup(heldFd);
  if (fd < 0) return platform::kNoFile;
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

bool UpdateHeldInput(HeldInput& held, std::span<const uint8_t> data, uint64_t fileBytes) {
  if (held.bytes.size() != data.size() || held.fileBytes != fileBytes) {
    // Cut to the input (growing adds zeros, in the file as in the copy), then the zero tail.
    if (::ftruncate(held.fd, static_cast<off_t>(data.size())) != 0) return false;
    held.bytes.resize(data.size(), 0);
    if (::ftruncate(held.fd, static_cast<off_t>(fileBytes)) != 0) return false;
    held.fileBytes = fileBytes;
  }
  for (std::size_t at = 0; at < data.size(); at += kMemoryFilePage) {
    const std::size_t length = std::min(kMemoryFilePage, data.size() - at);
    if (std::memcmp(held.bytes.data() + at, data.data() + at, length) == 0) continue;
    if (!WriteAllAt(held.fd, data.data() + at, length, static_cast<off_t>(at))) return false;
    std::memcpy(held.bytes.data() + at, data.data() + at, length);
  }
  return true;
}

}  // namespace

platform::FileHandle MemoryFile(std::span<const uint8_t> data, uint64_t fileBytes) {
  static HeldInput held;
  if (held.fd < 0) held.fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  if (held.fd < 0) return platform::kNoFile;
  if (!UpdateHeldInput(held, data, std::max<uint64_t>(fileBytes, data.size()))) {
    // Whatever the file holds now is unknown: the next input starts from a new one.
    held.bytes.clear();
    ::close(held.fd);
    held.fd = -1;
    return platform::kNoFile;
  }
  return HandOut(held.fd);
}

namespace {

using ImagePage = std::array<uint8_t, kMemoryFilePage>;
// The pages of an image that are not all zeros, by index (those of its pieces).
using ImagePages = std::map<uint64_t, ImagePage>;

ImagePages PagesOf(std::span<const ImagePiece> pieces) {
  ImagePages pages;
  for (const ImagePiece& piece : pieces) {
    const uint64_t length = piece.fill ? piece.length : piece.bytes.size();
    for (uint64_t done = 0; done < length && !piece.bytes.empty();) {
      const uint64_t at = piece.at + done;
      const std::size_t offset = static_cast<std::size_t>(at % kMemoryFilePage);
      const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(kMemoryFilePage - offset, length - done));
      // Zeros where no page is yet are what the file holds anyway.
      const bool zeros = piece.fill && piece.bytes[0] == 0;
      const auto found = pages.find(at / kMemoryFilePage);
      if (!zeros || found != pages.end()) {
        ImagePage& page = found != pages.end() ? found->second : pages[at / kMemoryFilePage];
        if (piece.fill) std::memset(page.data() + offset, piece.bytes[0], count);
        else std::memcpy(page.data() + offset, piece.bytes.data() + done, count);
      }
      done += count;
    }
  }
  return pages;
}

// The pages the memory file holds, by index, in a vector that keeps its room from one input to
// the next: each input then frees as many blocks as it allocates, which libFuzzer would otherwise
// take for a leak and run the input again to look for it.
using HeldPages = std::vector<std::pair<uint64_t, ImagePage>>;

struct HeldImage {
  int fd = -1;
  uint64_t bytes = 0;
  HeldPages pages;
};

const ImagePage* FindHeldPage(const HeldPages& pages, uint64_t index) {
  const auto found = std::lower_bound(pages.begin(), pages.end(), index,
                                      [](const auto& page, uint64_t wanted) { return page.first < wanted; });
  return found != pages.end() && found->first == index ? &found->second : nullptr;
}

// Consecutive pages at `first` in one call: a system call costs more than the copying.
bool WritePagesAt(int fd, std::span<const iovec> pages, uint64_t first) {
  const off_t at = static_cast<off_t>(first * kMemoryFilePage);
  std::size_t total = 0;
  for (const iovec& page : pages) total += page.iov_len;
  const ssize_t written = ::pwritev(fd, pages.data(), static_cast<int>(pages.size()), at);
  if (written == static_cast<ssize_t>(total)) return true;
  // A short write: page by page, each to its end.
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!WriteAllAt(fd, static_cast<const uint8_t*>(pages[i].iov_base), pages[i].iov_len,
                    at + static_cast<off_t>(i * kMemoryFilePage))) {
      return false;
    }
  }
  return true;
}

bool UpdateHeldImage(HeldImage& held, const ImagePages& pages, uint64_t bytes) {
  if (held.bytes != bytes) {
    if (::ftruncate(held.fd, static_cast<off_t>(bytes)) != 0) return false;
    held.bytes = bytes;
  }
  // Pages the new image leaves out go back to zeros (those past its end went with the cut).
  for (const auto& [index, page] : held.pages) {
    const uint64_t at = index * kMemoryFilePage;
    if (at >= bytes || pages.contains(index)) continue;
    if (::fallocate(held.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), kMemoryFilePage) != 0) {
      return false;
    }
  }
  // The pages that changed, written a run of consecutive ones at a time.
  constexpr std::size_t kMaxRun = 256;
  std::vector<iovec> run;
  uint64_t runStart = 0;
  for (const auto& [index, page] : pages) {
    const ImagePage* old = FindHeldPage(held.pages, index);
    const bool changed = old == nullptr || *old != page;
    const bool continues = !run.empty() && index == runStart + run.size() && run.size() < kMaxRun;
    if (!run.empty() && (!changed || !continues)) {
      if (!WritePagesAt(held.fd, run, runStart)) return false;
      run.clear();
    }
    if (!changed) continue;
    if (run.empty()) runStart = index;
    const uint64_t length = std::min<uint64_t>(kMemoryFilePage, bytes - index * kMemoryFilePage);
    run.push_back({const_cast<uint8_t*>(page.data()), static_cast<std::size_t>(length)});
  }
  if (!run.empty() && !WritePagesAt(held.fd, run, runStart)) return false;
  held.pages.assign(pages.begin(), pages.end());
  return true;
}

}  // namespace

platform::FileHandle ImageMemoryFile(std::span<const ImagePiece> pieces, uint64_t bytes) {
  static HeldImage held;
  if (held.fd < 0) held.fd = ::memfd_create("fuzz-image", MFD_CLOEXEC);
  if (held.fd < 0) return platform::kNoFile;
  if (!UpdateHeldImage(held, PagesOf(pieces), bytes)) {
    // Whatever the file holds now is unknown: the next image starts from a new one.
    ::close(held.fd);
    held = HeldImage{};
    return platform::kNoFile;
  }
  return HandOut(held.fd);
}

namespace {

// The scratch folder's path for the exit handler, apart from the string: exit may destroy that
// string before the handler runs.
char g_scratchPath[sizeof "/tmp/vb-fuzz-XXXXXX"] = {};

void RemoveScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_scratchPath, ignored);
}

}  // namespace

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    std::string pattern = "/tmp/vb-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::string();
    // Every run of a target and every job of a campaign makes one: it goes when the process ends
    // normally (a crash leaves it, with what the crashing input wrote there).
    std::memcpy(g_scratchPath, pattern.c_str(), pattern.size() + 1);
    std::atexit(RemoveScratchFolder);
    return pattern;
  }();
  return folder;
}

std::string WriteScratchFile(std::string_view name, std::span<const uint8_t> data) {
  if (ScratchFolder().empty()) return {};
  const std::string path = ScratchFolder() + "/" + std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  bool ok = true;
  for (std::size_t done = 0; ok && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok ? path : std::string();
}

void RemoveScratchFile(const std::string& path) { ::unlink(path.c_str()); }

std::string InputName::For(platform::FileHandle file, std::string_view extension) {
  struct stat held {};
  if (::fstat(file, &held) != 0) return {};
  // The memory file is made anew only after a failed write: link to the new one then.
  if (pinned_ < 0 || inode_ != held.st_ino) {
    Unlink();
    if (pinned_ >= 0) ::close(pinned_);
    pinned_ = ::dup(file);
    inode_ = held.st_ino;
    if (pinned_ < 0) return {};
  }
  const std::string path = ScratchFolder() + "/input." + std::string(extension);
  if (path == path_) return path_;
  const std::string target = "/proc/self/fd/" + std::to_string(pinned_);
  if (path_.empty() ? ::symlink(target.c_str(), path.c_str()) != 0 : ::rename(path_.c_str(), path.c_str()) != 0) {
    Unlink();
    return {};
  }
  path_ = path;
  return path_;
}

void InputName::Unlink() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

FuzzInput SplitRangedReads(std::span<const uint8_t> input) {
  FuzzInput split{input, {}};
  const std::size_t marker = kRangedReadsMarker.size();
  if (input.size() < marker + 1) return split;
  if (std::memcmp(input.data() + input.size() - marker, kRangedReadsMarker.data(), marker) != 0) return split;
  const std::size_t count = input[input.size() - marker - 1];
  const std::size_t trailer = marker + 1 + count * 6;
  if (count > kMaxRangedReads || trailer > input.size()) return split;
  split.image = input.first(input.size() - trailer);
  for (const uint8_t* at = input.data() + split.image.size(); split.reads.size() < count; at += 6) {
    split.reads.push_back({static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24),
                           static_cast<uint16_t>(at[4] | at[5] << 8)});
  }
  return split;
}

void WalkAndFree(ImageDocument* doc, std::span<const RangedRead> reads, Completeness completeness) {
  if (doc == nullptr) return;
  // A short read past the image's end is refused, as a user answering "cancel" would.
  doc->truncationAccepted = TRUNCATION_REFUSED;
  const CheckBounds bounds = completeness == Completeness::kCheckedSmall ? kSmallTreeBounds : kFamilyBounds;
  WholeExtractionCheck check(completeness == Completeness::kUnchecked ? nullptr : doc, bounds);
  WalkFolder(doc, doc->rootFolder, 0, check, reads);
  check.Verify();
  FreeImageDocument(doc);
}

}  // namespace fuzz
