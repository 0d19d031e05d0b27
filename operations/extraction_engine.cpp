#include "operations/extraction_engine.h"
#include "operations/task_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <span>
#include <thread>
#include <unordered_set>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/archive_extract.h"
#include "core/formatting.h"
#include "core/dates.h"
#include "core/entry_data.h"
#include "core/directory_tree.h"
#include "core/disc_layout.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/sector_io.h"
#include "core/services.h"
#include "core/settings.h"
#include "core/temp_files.h"
#include "core/unwritten_entries.h"
#include "operations/console_output.h"
#include "operations/job_runner.h"
#include "operations/passwords.h"
#include "operations/save_document.h"
#include "operations/selected_items.h"
#include "platform/last_error.h"
#include "platform/pending_file.h"
#include "platform/utf.h"

int g_extractAllFiles = 0;
int g_openFolderAfterExtract = 0;
int g_overwriteAll = 0;
int g_overwriteSilently = 0;
TreeFolder* g_extractBaseFolder = nullptr;
std::u16string g_extractPathBuffer;
std::u16string g_audioFileNameFormat;

namespace {
AudioTrackRipper g_audioTrackRipper = nullptr;

void RipTrackItem(ProgressCallbacks* callbacks, ImageDocument* document, int track, std::u16string_view folder) {
  if (g_audioTrackRipper != nullptr) {
    g_audioTrackRipper(callbacks, document, track, folder);
    return;
  }
  SetLastErrorText(u"Audio tracks cannot be ripped by this program.");
  g_lastErrorCode = ERR_OPEN_FAILED;
  ReportExtractFailure(folder);
}
}  // namespace

void SetAudioTrackRipper(AudioTrackRipper ripper) { g_audioTrackRipper = ripper; }
std::u16string g_extractRootFolder;

namespace {

// Deeper trees than this are refused: no disc file system nests folders that deep, and the
// paths would pass the length limit long before.
constexpr int kMaxFolderDepth = 1024;

bool Failed() { return g_lastErrorCode.load() != ERR_NONE; }

bool IsSafeComponent(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string_view(u"/\0", 2)) == std::u16string_view::npos;
}


// The descriptor of an open folder, closed on scope exit.
class DirFd {
 public:
  explicit DirFd(int fd = -1) : fd_(fd) {}
  ~DirFd() { Reset(-1); }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  DirFd(DirFd&& other) noexcept : fd_(other.Release()) {}
  DirFd& operator=(DirFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Splits the part of `path` below the extraction root into components; false when the path
// does not lie below the root or a component is unsafe. `root` ends up without its trailing "/".
bool SplitBelowRoot(std::u16string_view path, std::u16string* root, std::vector<std::string>* parts) {
  if (g_extractRootFolder.empty()) return false;
  std::u16string base = g_extractRootFolder;
  while (base.size() > 1 && base.back() == u'/') base.pop_back();
  const std::u16string prefix = base == u"/" ? base : base + u"/";
  if (path.size() <= prefix.size() || path.substr(0, prefix.size()) != prefix) return false;
  std::u16string_view rest = path.substr(prefix.size());
  while (!rest.empty() && rest.back() == u'/') rest.remove_suffix(1);
  parts->clear();
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t slash = rest.find(u'/', start);
    const std::u16string_view part = rest.substr(start, slash == std::u16string_view::npos ? rest.npos : slash - start);
    // "a//b" names "a/b"; "." and ".." never pass.
    if (!part.empty()) {
      if (!IsSafeComponent(part)) return false;
      parts->push_back(platform::Utf16ToUtf8(part));
    }
    if (slash == std::u16string_view::npos) break;
    start = slash + 1;
  }
  *root = base;
  return !parts->empty();
}

// Enters (making it when missing) the folder `name` below `dir`; -1 with errno on failure.
int EnterOrMakeFolder(int dir, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int next = ::openat(dir, name, kFlags);
  if (next >= 0 || errno != ENOENT) return next;
  if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(dir, name, kFlags);
}

// The folder that held the last file extracted: files of one folder follow each other, so most
// files reuse it without walking their path again, and the files of a folder below it walk on
// from it rather than from the root (a deep tree would cost the square of its depth otherwise).
// Dropped when the folder was removed.
struct ParentFolderCache {
  std::u16string root;
  std::vector<std::string> parts;
  DirFd dir;
};
thread_local ParentFolderCache t_parentCache;

// How many of the folders on the way to the last component of `parts` the cached folder already
// reaches (it is one of them, or the root); nothing when it lies elsewhere. A folder removed
// meanwhile is not seen here (that would cost a status call per file): making something in it
// fails with ENOENT, and the callers then forget the cache and walk the path again.
std::optional<size_t> CachedFolders(const ParentFolderCache& cache, const std::u16string& root,
                                    const std::vector<std::string>& parts) {
  if (cache.dir.get() < 0 || cache.root != root || cache.parts.size() + 1 > parts.size()) return std::nullopt;
  if (!std::equal(cache.parts.begin(), cache.parts.end(), parts.begin())) return std::nullopt;
  return cache.parts.size();
}

void ForgetParentFolder() { t_parentCache.dir.Reset(-1); }

// Opens the folder that holds the last component, making the folders on the way that do not
// exist yet (only finding them when `make` is false); -1 with errno on failure.
int OpenParentBelowRoot(const std::u16string& root, const std::vector<std::string>& parts, bool make = true) {
  ParentFolderCache& cache = t_parentCache;
  const std::optional<size_t> cached = CachedFolders(cache, root, parts);
  if (cached && *cached + 1 == parts.size()) return ::fcntl(cache.dir.get(), F_DUPFD_CLOEXEC, 0);
  DirFd dir(cached ? ::fcntl(cache.dir.get(), F_DUPFD_CLOEXEC, 0)
                   : ::open(platform::Utf16ToUtf8(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return -1;
  for (size_t i = cached.value_or(0); i + 1 < parts.size(); ++i) {
    const int next = make ? EnterOrMakeFolder(dir.get(), parts[i].c_str())
                          : ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    dir.Reset(next);
  }
  cache.dir.Reset(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
  cache.root = root;
  cache.parts.assign(parts.begin(), parts.end() - 1);
  return dir.Release();
}

void NoteCreateFolderFailure() {
  SetLastErrorText(GetLangString(0, u"Can not create directory or file. The disk maybe full or read-only."));
  g_lastErrorCode = ERR_CREATE_FOLDER;
}

}  // namespace

bool CreateExtractTarget(std::u16string_view path, platform::PendingFile* file) {
  std::u16string root;
  std::vector<std::string> parts;
  if (SplitBelowRoot(path, &root, &parts)) {
    for (int attempt = 0;; ++attempt) {
      // The file takes the folder's descriptor as its own.
      const int parent = OpenParentBelowRoot(root, parts);
      if (parent >= 0 && file->CreateTaking(parent, parts.back())) return true;
      if (parent >= 0 && errno == ENOENT && attempt == 0) {
        ForgetParentFolder();
        continue;
      }
      platform::SetLastSystemError(errno);
      return false;
    }
  }
  if (!g_extractRootFolder.empty()) {
    platform::SetLastSystemError(EPERM);
    return false;
  }
  CreateDirectoryPath(nullptr, path);
  const std::string native = platform::Utf16ToUtf8(path);
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
  DirFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (name.empty() || parent.get() < 0 || !file->Create(parent.get(), name)) {
    platform::SetLastSystemError(name.empty() ? EINVAL : errno);
    return false;
  }
  return true;
}

namespace {

// Makes a folder below the extraction root, one name at a time; 0, or the errno of the failure
// (with the system error set). Outside a root the whole path is made as given.
int MakeExtractFolder(std::u16string_view path) {
  std::u16string root;
  std::vector<std::string> parts;
  if (SplitBelowRoot(path, &root, &parts)) {
    DirFd parent(OpenParentBelowRoot(root, parts));
    auto make = [&parent, &parts] { return parent.get() >= 0 ? ::mkdirat(parent.get(), parts.back().c_str(), 0777) : -1; };
    int made = make();
    if (made != 0 && parent.get() >= 0 && errno == ENOENT) {
      ForgetParentFolder();
      parent.Reset(OpenParentBelowRoot(root, parts));
      made = make();
    }
    int error = 0;
    struct stat info {};
    if (parent.get() < 0 || (made != 0 && errno != EEXIST)) {
      error = errno;
    } else if (::fstatat(parent.get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      error = errno;
    } else if (!S_ISDIR(info.st_mode)) {
      error = ENOTDIR;
    }
    if (error != 0) platform::SetLastSystemError(error);
    return error;
  }
  if (!g_extractRootFolder.empty()) {
    platform::SetLastSystemError(EPERM);
    return EPERM;
  }
  std::u16string withSlash(path);
  if (withSlash.empty() || withSlash.back() != u'/') withSlash += u'/';
  CreateDirectoryPath(nullptr, withSlash);
  return Failed() ? EIO : 0;
}

}  // namespace

bool CreateExtractFolder(std::u16string_view path) {
  const bool outsideRoot = g_extractRootFolder.empty();
  if (MakeExtractFolder(path) == 0) return true;
  if (!outsideRoot) NoteCreateFolderFailure();  // CreateDirectoryPath has said why outside one
  return false;
}

std::u16string_view SkipToFileName(std::u16string_view path) {
  const size_t at = path.find_last_of(u"/\\");
  return at == std::u16string_view::npos ? path : path.substr(at + 1);
}

std::optional<std::u16string> BuildExtractTargetPath(ImageDocument* document, const TreeEntry* entry,
                                                     std::u16string_view destination) {
  if (entry == nullptr) return std::nullopt;
  std::u16string path(destination);
  if (path.size() > 1 && path.back() == u'/') path.pop_back();
  // The folders from the base folder down to the entry's folder. No length limit: outputs are
  // made one name at a time from the folder above them, so a path longer than the system takes
  // in one call is written all the same.
  std::vector<const TreeText*> chain;
  const TreeFolder* base = g_extractBaseFolder != nullptr ? g_extractBaseFolder
                                                          : (document != nullptr ? document->rootFolder : nullptr);
  for (const TreeFolder* f = entry->parentFolder; f != nullptr && f != base; f = f->parentFolder) {
    if (f->parentFolder == f || f->ownEntry == nullptr) break;  // a root that is not the base
    if (chain.size() >= static_cast<size_t>(kMaxFolderDepth)) return std::nullopt;
    chain.push_back(&f->ownEntry->name);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!IsSafeComponent(**it)) return std::nullopt;
    path += u'/';
    path += **it;
  }
  if (!IsSafeComponent(entry->name)) return std::nullopt;
  path += u'/';
  path += entry->name;
  if (entry->folder != nullptr) path += u'/';
  g_extractPathBuffer = path;
  return path;
}

std::optional<std::u16string> RepairFileName(std::u16string_view name, int isFolder) {
  // Only "/" separates the folders of a path here: a backslash is an ordinary character of a
  // name on disk, as ext2, NTFS, WIM and tar names hold it.
  const size_t separator = name.rfind(u'/');
  if (separator == std::u16string_view::npos) return std::u16string(name);
  const std::u16string invalid =
      GetLangString(1500, u"The file name or folder name contains invalid characters. ");
  if (isFolder) {
    if (g_consoleMode.load()) {
      ConsolePrintString(EscapeControlCharacters(name) + u": " + invalid + u"\r\n");
    } else {
      AppMessageBox(EscapeControlCharacters(name) + u"\r\n\r\n" + invalid, MB_ICONINFORMATION);
    }
    return std::nullopt;
  }
  std::u16string repaired(name.substr(separator + 1));
  const std::u16string willBe = GetLangString(1510, u"The new name will be:");
  bool accepted = false;
  if (!IsSafeComponent(repaired)) {
    accepted = false;
  } else if (g_consoleMode.load()) {
    ConsolePrintString(EscapeControlCharacters(name) + u": " + invalid + u"\r\n");
    accepted = ConsoleAsk(willBe + u" " + EscapeControlCharacters(repaired), CONSOLE_ANSWER_YES | CONSOLE_ANSWER_NO) == CONSOLE_ANSWER_YES;
  } else {
    accepted = AppMessageBox(invalid + EscapeControlCharacters(name) + u"\r\n\r\n" + willBe + u" " +
                                 EscapeControlCharacters(repaired),
                             MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
  }
  if (!accepted) return std::nullopt;
  return repaired;
}

int AskOverwrite(std::u16string_view path, TreeEntry* entry, int trackIndex) {
  if (g_overwriteAll != 0) return ANSWER_YES_ALL;
  const int remembered = g_overwriteMode.load();
  if (remembered == ANSWER_YES_ALL || remembered == ANSWER_NO_ALL || remembered == ANSWER_CANCEL) return remembered;
  if (g_overwriteSilently == 1) return ANSWER_YES;
  return AskReplaceExtractedFile(path, entry, trackIndex);
}

namespace {

// What stands at a target path now. Below the extraction root it is looked at from the folder
// above it, so that a path longer than the system takes in one call is seen as well.
struct ExistingTarget {
  platform::FileType type = platform::FileType::kOther;
  uint32_t mode = 0;
  DirFd parent;      // the folder holding it, below the root; -1 outside one
  std::string name;  // its name in that folder
};

std::optional<ExistingTarget> FindExistingTarget(std::u16string_view path) {
  std::u16string root;
  std::vector<std::string> parts;
  if (!SplitBelowRoot(path, &root, &parts)) {
    const auto info = platform::StatPath(path, false);
    if (!info) return std::nullopt;
    ExistingTarget found;
    found.type = info->type;
    found.mode = info->mode;
    return found;
  }
  ExistingTarget found;
  // A folder on the way that is missing (or is no folder) holds nothing yet.
  found.parent.Reset(OpenParentBelowRoot(root, parts, /*make=*/false));
  struct stat info {};
  if (found.parent.get() < 0 || ::fstatat(found.parent.get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  found.type = S_ISDIR(info.st_mode) ? platform::FileType::kDirectory
               : S_ISREG(info.st_mode) ? platform::FileType::kRegular
                                       : platform::FileType::kOther;
  found.mode = info.st_mode;
  found.name = parts.back();
  return found;
}

}  // namespace

int ConfirmOverwrite(std::u16string_view path, TreeEntry* entry, int trackIndex) {
  const std::optional<ExistingTarget> existing = FindExistingTarget(path);
  if (!existing || existing->type == platform::FileType::kDirectory) return 0;
  const int answer = AskOverwrite(path, entry, trackIndex);
  g_overwriteMode = answer;
  if (answer == ANSWER_NO || answer == ANSWER_NO_ALL || answer == ANSWER_CANCEL) return -1;
  if (existing->type == platform::FileType::kRegular && (existing->mode & S_IWUSR) == 0) {
    const auto writable = static_cast<mode_t>((existing->mode & 07777) | S_IWUSR);
    const int changed = existing->parent.get() >= 0
                            ? ::fchmodat(existing->parent.get(), existing->name.c_str(), writable, 0)
                            : ::chmod(platform::Utf16ToUtf8(path).c_str(), writable);
    if (changed != 0) {
      platform::SetLastSystemError(errno);
      AppMessageBox(EscapeControlCharacters(path) + u"\r\n\r\n" + GetLastErrorText(), MB_ICONERROR);
      return -1;
    }
  }
  return 0;
}

struct timespec ExtractedFileTime(const uint8_t* isoDate) {
  struct timespec time {};
  time.tv_sec = static_cast<time_t>(ParseIsoDirDate(isoDate));
  return time;
}

void SetExtractedFileTime(platform::FileHandle output, const uint8_t* isoDate) {
  if (output == platform::kNoFile || isoDate == nullptr) return;
  const struct timespec time = ExtractedFileTime(isoDate);
  const struct timespec times[2] = {time, time};
  ::futimens(output, times);
}

void ReportExtractFailure(std::u16string_view path) {
  const int code = g_lastErrorCode.load();
  if (code != ERR_NONE && code != ERR_CANCELLED) {
    AppMessageBox(EscapeControlCharacters(path) + u"\r\n\r\n" + GetLangString(1010, u"Extract failed!") + u" " +
                      GetLastErrorText(),
                  MB_ICONERROR);
  }
  SetLastErrorText(nullptr);
}

namespace {

// How far ahead of the copy the image is asked for. A copy inside the kernel reads a cold image
// in the pieces each file asks for, without the readahead that sequential read() calls get, so
// the disk would wait for every file in turn; asked ahead, it reads the next files (merged into
// large requests) while the current one is written.
constexpr uint64_t kReadAheadBytes = uint64_t{16} << 20;

// Advises the kernel of the image ranges of a folder's files ahead of their extraction, up to
// kReadAheadBytes beyond the file being extracted; a file longer than that is advised further
// by WriteExtractedFile as its copy goes on. The files of a folder mostly lie next to each
// other in the image: their ranges are advised together, a few MiB at a time, not one call per
// file.
class FolderReadAhead {
 public:
  FolderReadAhead(ImageDocument* document, TreeEntry* first) : document_(document), next_(first) {}

  // Called with each entry of the folder in turn, in list order, before it is extracted.
  void Before() {
    bool current = false;  // the entry about to be extracted was not asked for yet
    if (!ahead_.empty()) {
      aheadBytes_ -= ahead_.front();  // this entry's range was asked for already
      ahead_.pop_front();
    } else if (next_ != nullptr) {
      Advise(next_);
      next_ = next_->nextEntry;
      current = true;
    }
    while (next_ != nullptr && aheadBytes_ < kReadAheadBytes) {
      const uint64_t bytes = Advise(next_);
      ahead_.push_back(bytes);
      aheadBytes_ += bytes;
      next_ = next_->nextEntry;
    }
    if (current || next_ == nullptr || pending_.length >= kAdviseBatchBytes) Flush();
  }

 private:
  // Ranges closer than this are asked for as one: the gap costs less than another call.
  static constexpr uint64_t kMergeGapBytes = 64 << 10;
  static constexpr uint64_t kAdviseBatchBytes = uint64_t{2} << 20;

  struct Range {
    FileHandle file = kNoFile;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  uint64_t Advise(const TreeEntry* entry) {
    if (entry->folder != nullptr || entry->IsDirectory()) return 0;
    const uint64_t length = std::min(EntryDataLength(document_, entry), kReadAheadBytes);
    const std::optional<PlainEntryRange> plain = LocatePlainEntryData(document_, entry, 0, length);
    if (!plain) return 0;
    // Writers lay a folder's files out in either direction: a range joins the pending one when
    // it lies close to either of its ends.
    const uint64_t start = plain->fileOffset;
    const uint64_t end = start + length;
    const uint64_t pendingEnd = pending_.offset + pending_.length;
    if (pending_.length > 0 && (plain->file != pending_.file || start > pendingEnd + kMergeGapBytes ||
                                end + kMergeGapBytes < pending_.offset)) {
      Flush();
    }
    if (pending_.length == 0) {
      pending_ = {plain->file, start, length};
    } else {
      const uint64_t joinedStart = std::min(start, pending_.offset);
      pending_.length = std::max(end, pendingEnd) - joinedStart;
      pending_.offset = joinedStart;
    }
    return length;
  }

  void Flush() {
    if (pending_.length > 0) platform::AdviseWillNeed(pending_.file, pending_.offset, pending_.length);
    pending_.length = 0;
  }

  ImageDocument* document_;
  TreeEntry* next_;
  std::deque<uint64_t> ahead_;  // the bytes asked for of each entry after the current one
  uint64_t aheadBytes_ = 0;
  Range pending_;  // ranges not asked for yet
};

// TransferChunk's answer for data of the entry that could not be read while the rest of the
// document still can be: the entry is named and the extraction goes on.
constexpr int64_t kEntryUnreadable = -2;

// Moves the `n` bytes of the entry's data at `done` to the output's position: inside the kernel
// while `plain` locates them, else read and written. A copy that stops short (a truncated
// image) or fails (the image's disk or the output's) drops `plain`, and the reads then handle
// the rest as they handle any short or failing image, telling a bad sector of the image from a
// full output. The bytes moved, kEntryUnreadable, or -1 with g_lastErrorCode set.
int64_t TransferChunk(ImageDocument* document, TreeEntry* entry, FileHandle source,
                      std::optional<PlainEntryRange>& plain, uint64_t done, size_t n, FileHandle output) {
  if (plain) {
    const int64_t copied =
        platform::CopyFileRange(plain->file, plain->fileOffset + done, output, platform::kAtFilePosition, n);
    if (copied != static_cast<int64_t>(n)) plain.reset();
    if (copied >= 0) return copied;
  }
  thread_local std::vector<uint8_t> buffer;
  buffer.resize(kExtractIoBytes);
  const EntryRead read = ReadEntryData(document, entry, source, std::span<uint8_t>(buffer).first(n), done);
  if (read != EntryRead::kOk) {
    if (source == kNoFile && IsUnreadableEntryAlone(document, read)) return kEntryUnreadable;
    if (!Failed()) g_lastErrorCode = source != kNoFile ? ERR_CANCELLED : EntryReadErrorCode(read);
    return -1;
  }
  if (WriteAt(output, buffer.data(), kCurrentFilePosition, n) != static_cast<int64_t>(n)) {
    // A short write without an error is a full disk.
    if (platform::GetLastSystemError() == 0) platform::SetLastSystemError(ENOSPC);
    g_lastErrorCode = ERR_WRITE_FAILED;
    return -1;
  }
  return static_cast<int64_t>(n);
}

}  // namespace

int WriteExtractedFile(ProgressCallbacks* callbacks, ImageDocument* document, TreeEntry* entry,
                       std::u16string_view target, platform::FileHandle output) {
  if (target.find(u'/') != std::u16string_view::npos) CallSetItem(callbacks, SkipToFileName(target));
  // A disk file is read from one descriptor for the whole copy; its size is what it holds now.
  platform::UniqueFile source;
  uint64_t size = EntryDataLength(document, entry);
  if (entry->memoryData == nullptr && EntryHasData(document, entry) != 0) {
    source = platform::UniqueFile(OpenFileRead(entry->sourcePath));
    if (!source) {
      ShowFileError(entry->sourcePath);
      g_lastErrorCode = ERR_CANCELLED;
      return -1;
    }
    size = GetFileSize64(source.get());
    ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  const bool console = g_consoleMode.load() && callbacks == nullptr;
  if (console) ConsoleProgressBegin(GetLangString(0, u"Extracting to ") + EscapeControlCharacters(target), size);

  // Reads and writes go in large pieces; progress still moves in kExtractChunkBytes steps.
  std::optional<PlainEntryRange> plain =
      source ? std::nullopt : LocatePlainEntryData(document, entry, 0, EntryDataLength(document, entry));
  uint64_t done = 0;
  uint64_t advisedEnd = 0;  // how far the kernel was asked to read ahead of a long copy
  int result = 1;
  while (done < size) {
    if (CheckJobCancelled(callbacks) == 0) {
      result = 0;
      break;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, kExtractIoBytes));
    if (plain && size > kExtractIoBytes && advisedEnd < size && advisedEnd - done < kReadAheadBytes / 2) {
      const uint64_t end = std::min(size, done + kReadAheadBytes);
      platform::AdviseWillNeed(plain->file, plain->fileOffset + advisedEnd, end - advisedEnd);
      advisedEnd = end;
    }
    const int64_t moved = TransferChunk(document, entry, source.get(), plain, done, n, output);
    if (moved < 0) {
      result = moved == kEntryUnreadable ? kExtractEntryUnreadable : -1;
      break;
    }
    done += static_cast<uint64_t>(moved);
    const size_t bytes = static_cast<size_t>(moved);
    for (size_t step = 0; step < bytes; step += kExtractChunkBytes) {
      const size_t piece = std::min(kExtractChunkBytes, bytes - step);
      if (console) {
        ConsoleProgressAdd(piece);
      } else {
        CallAddDone(callbacks, piece);
      }
    }
  }
  if (console && result == 1) {
    ConsoleProgressEnd();
    ConsolePrintString(std::string_view("\r\n"));
  } else if (console) {
    ConsolePrintString(std::string_view("\r\n"));
  }
  return result;
}

namespace {

std::u16string NameNotAllowedText() { return GetLangString(1357, u"The file name is not allowed!"); }

// An entry named "." or ".." that is not a folder's reference to itself or its parent (those
// are directory records without a folder of their own).
bool IsNamedLikeAReference(const TreeEntry* entry) { return !entry->IsDirectory() || entry->folder != nullptr; }

// After a failure to make the entry's output (the system error set): an entry whose failure is
// its own (see IsFailureOfEntryAlone) is named and passed over, and the extraction goes on.
bool PassOverEntry(ImageDocument* document, const TreeEntry* entry) {
  const int error = platform::GetLastSystemError();
  if (!IsFailureOfEntryAlone(error)) return false;
  ReportUnwrittenTreeEntry(document, entry, EntryFailureReason(error));
  return true;
}

}  // namespace

int ExtractItem(ProgressCallbacks* callbacks, ImageDocument* document, TreeEntry* entry, std::u16string_view target) {
  if (entry->archiveItem != -1 && document->kind != DOC_KIND_WIM) return 1;
  if (!entry->sourcePath.empty() && IsSameFile(entry->sourcePath, target)) return 1;
  if (ConfirmOverwrite(target, entry, -1) == -1) return 0;
  // The data goes to a hidden file that takes the final name only when complete: a failure, a
  // cancel or Ctrl-C never leaves a short file under the name.
  platform::PendingFile output;
  if (!CreateExtractTarget(target, &output)) {
    if (PassOverEntry(document, entry)) return 1;
    if (!Failed()) g_lastErrorCode = ERR_SOURCE_OPEN_FAILED;
    ReportExtractFailure(target);
    return -1;
  }
  const int result = WriteExtractedFile(callbacks, document, entry, target, output.fd());
  if (result == kExtractEntryUnreadable) {
    // The data of this file alone could not be read (a bad sector under it, a block past the
    // volume, a cut cluster chain): it is named, and the files after it are still written.
    output.Discard();
    const TreeEntry* unreadable = entry;
    PassOverUnreadableEntries(document, std::span(&unreadable, 1));
    return 1;
  }
  if (result != 1) {
    output.Discard();
    ReportExtractFailure(target);
    return result;
  }
  const struct timespec modified = ExtractedFileTime(&entry->isoRecord[ISO_REC_DATE]);
  if (!output.Commit(&modified)) {
    platform::SetLastSystemError(errno);
    if (PassOverEntry(document, entry)) return 1;
    g_lastErrorCode = ERR_WRITE_FAILED;
    ReportExtractFailure(target);
    return -1;
  }
  return 1;
}

void ExtractFolderContents(ProgressCallbacks* callbacks, ImageDocument* document, TreeFolder* folder,
                           std::u16string_view targetFolder) {
  if (folder == nullptr) return;
  struct Pending {
    TreeFolder* folder;
    int depth;
  };
  std::vector<Pending> pending{{folder, 0}};
  std::unordered_set<const TreeFolder*> visited;
  while (!pending.empty() && !Failed()) {
    const Pending current = pending.back();
    pending.pop_back();
    if (!visited.insert(current.folder).second) continue;  // a folder reached twice: a loop
    bool anyEntry = false;
    FolderReadAhead readAhead(document, current.folder->firstEntry);
    for (TreeEntry* entry = current.folder->firstEntry; entry != nullptr && !Failed(); entry = entry->nextEntry) {
      readAhead.Before();
      if (entry->IsDotEntry()) {
        // A folder's references to itself and its parent are no entries; a file or a folder of
        // its own under such a name is one that can never be written.
        if (IsNamedLikeAReference(entry)) ReportUnwrittenTreeEntry(document, entry, NameNotAllowedText());
        continue;
      }
      anyEntry = true;
      const auto target = BuildExtractTargetPath(document, entry, targetFolder);
      if (!target) {
        ReportUnwrittenTreeEntry(document, entry, NameNotAllowedText());
        continue;
      }
      SetLastErrorText(nullptr);
      if (entry->folder != nullptr || entry->IsDirectory()) {
        if (!RepairFileName(entry->name, 1)) {
          g_lastErrorCode = ERR_CANCELLED;
          break;
        }
        if (const int error = MakeExtractFolder(*target); error != 0) {
          if (IsFailureOfEntryAlone(error)) {
            ReportUnwrittenTreeEntry(document, entry, EntryFailureReason(error));
          } else {
            NoteCreateFolderFailure();
            ReportExtractFailure(*target);
          }
        }
      } else {
        ExtractItem(callbacks, document, entry, *target);
      }
    }
    if (Failed()) break;
    if (!anyEntry && current.depth == 0 && current.folder != document->rootFolder &&
        current.folder != g_extractBaseFolder && current.folder->ownEntry != nullptr) {
      if (const auto target = BuildExtractTargetPath(document, current.folder->ownEntry, targetFolder)) {
        if (!CreateExtractFolder(*target)) ReportExtractFailure(*target);
      }
    }
    std::vector<TreeFolder*> subfolders;
    for (TreeFolder* sub = current.folder->firstSubfolder; sub != nullptr; sub = sub->nextSibling) {
      if (sub == current.folder || (sub->ownEntry != nullptr && sub->ownEntry->IsDotEntry())) continue;
      if (current.depth + 1 >= kMaxFolderDepth) {
        if (sub->ownEntry != nullptr) {
          ReportUnwrittenTreeEntry(document, sub->ownEntry, LeftOutReasonText(LeftOutReason::kTooDeep));
        }
        continue;
      }
      subfolders.push_back(sub);
    }
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back({*it, current.depth + 1});
  }
}

void ReportLeftOutEntries(ImageDocument* document, const TreeFolder* folder) {
  if (document == nullptr || folder == nullptr || document->leftOutEntries.empty()) return;
  for (const LeftOutEntry* entry : document->leftOutEntries.Inside(LeftOutFolderPath(document, folder), true)) {
    if (IsKeptEntryNote(entry->reason)) {
      ReportDamagedEntry(entry->path, LeftOutEntryText(*entry));
    } else {
      ReportUnwrittenEntry(entry->path, LeftOutEntryText(*entry));
    }
  }
}

namespace {

// Whether a failed archive extraction failed on the password given for it: the archive engine
// forgets a password that did not fit, so that the next attempt asks again.
bool MayRetryArchivePassword(const ImageDocument* document) {
  const ArchiveState* state = document->archiveState;
  return g_lastErrorCode.load() == ERR_OPEN_FAILED && state != nullptr && state->hasEncryptedItems &&
         state->passwordAsked && !state->passwordGiven;
}

// A retry declined (or the input ended) leaves the rest of the layout unwritten: each entry is
// named, as a run that stops at a damaged item must not pass the others over in silence.
void NameWhatIsLeft(ImageDocument* document, const ArchiveTargetLayout& layout) {
  const std::u16string reason = GetLangString(0, u"not extracted: the password was not tried again");
  ConsoleEndLine();  // the question's line, when the input ended there
  for (const ArchiveTargetLayout::ItemTarget& target : layout.itemTargets) {
    if (target.entry != nullptr && !target.entry->IsDirectory()) ReportUnwrittenTreeEntry(document, target.entry, reason);
  }
  for (const TreeEntry* entry : layout.otherFiles) ReportUnwrittenTreeEntry(document, entry, reason);
}

}  // namespace

void ExtractArchiveAskingPasswords(ProgressCallbacks* callbacks, ImageDocument* document, std::u16string_view folder,
                                   ArchiveTargetLayout& layout) {
  // A run stops at the first item whose password is wrong, and takes off the layout what it
  // wrote (or was told to leave): a retry goes on from there with the new password.
  for (;;) {
    document->archiveState->passwordAsked = 0;
    ExtractArchiveToFolder(callbacks, document, folder, layout);
    if (!MayRetryArchivePassword(document)) break;
    if (!AskTryPasswordAgain()) {
      NameWhatIsLeft(document, layout);
      break;
    }
    // What was passed over (and named) keeps counting: it is off the layout too.
    ClearStatusText();
  }
}

int ExtractJob(ProgressCallbacks* callbacks) {
  // The pause lets a progress window come up first; a console run has none to wait for.
  if (callbacks != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ClearStatusText();
  ImageDocument* document = callbacks != nullptr && callbacks->document.load() != nullptr ? callbacks->document.load()
                                                                                           : g_currentDocument;
  CSelectedItemList* list = g_selectedItemList;
  // A task list's extractions share one "for all" answer.
  if (g_taskListRunning == 0) g_overwriteMode = -1;
  if (document != nullptr) document->truncationAccepted = TRUNCATION_NOT_ASKED;
  SetLastErrorText(nullptr);
  BeginUnwrittenEntries();
  if (document == nullptr || list == nullptr) {
    g_lastErrorCode = ERR_OPEN_FAILED;
    CallFinished(callbacks, g_lastErrorCode.load());
    g_extractAllFiles = 0;
    return 0;
  }
  list->ComputeTotal();
  CallSetTotal(callbacks, list->m_totalSize);
  std::u16string base = list->m_destination;
  if (base.empty() || base.back() != u'/') base += u'/';
  const std::u16string previousRoot = g_extractRootFolder;
  g_extractRootFolder = base;
  if (document->kind == DOC_KIND_ARCHIVE && document->archiveState != nullptr) {
    ArchiveTargetLayout layout = ArchiveLayoutOfSelection(document, *list, g_extractBaseFolder);
    // Files the user added from disk are written as an image's files are.
    layout.writeOtherFile = [callbacks, document](TreeEntry* entry, std::u16string_view path) {
      ExtractItem(callbacks, document, entry, path);
      return Failed() ? 0 : 1;
    };
    ExtractArchiveAskingPasswords(callbacks, document, list->m_destination, layout);
  } else {
    g_audioFileNameFormat = GetAudioFileNameFormat().substr(0, 1024);
    for (const SelectedItem& item : list->Items()) {
      if (Failed()) break;
      if (item.kind == SELECTED_FILE && item.entry != nullptr) {
        const auto name = RepairFileName(item.entry->name, 0);
        if (!name) {
          g_lastErrorCode = ERR_CANCELLED;
          break;
        }
        ExtractItem(callbacks, document, item.entry, base + *name);
      } else if (item.kind == SELECTED_FOLDER && item.folder != nullptr) {
        ExtractFolderContents(callbacks, document, item.folder, base);
      } else if (item.kind == SELECTED_TRACK) {
        RipTrackItem(callbacks, document, item.trackIndex, base);
      }
    }
  }
  // What the tree left out of the folders extracted was not written either.
  if (!Failed()) {
    for (const SelectedItem& item : list->Items()) {
      if (item.kind == SELECTED_FOLDER) ReportLeftOutEntries(document, item.folder);
    }
  }
  EndUnwrittenEntries();
  DeleteTempFiles();
  g_extractRootFolder = previousRoot;
  CallFinished(callbacks, g_lastErrorCode.load());
  g_extractAllFiles = 0;
  return 0;
}

void CSelectedItemList::ExtractItems() {
  InitTempWorkFolder();
  ImageDocument* document = g_currentDocument;
  if (g_extractAllFiles != 0 && document != nullptr) g_extractBaseFolder = document->rootFolder;
  RunOperationJob(ExtractJob, document, JOB_MODE_EXTRACT, GetLangString(0, u"Extracting"));
}
