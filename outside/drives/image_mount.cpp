#include "outside/drives/image_mount.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "containers/archive/archive_document.h"
#include "containers/archive/item_passwords.h"
#include "containers/volume_set_check.h"
#include "containers/wim/wim_reader.h"
#include "core/disc_layout.h"
#include "core/entry_data.h"
#include "core/directory_tree.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/sector_io.h"
#include "operations/command_line.h"
#include "operations/open_image_file.h"
#include "operations/passwords.h"
#include "outside/drives/archive_item_reader.h"
#include "platform/utf.h"

namespace drives {

namespace {

// Opens the image as the console opens one, the password (when given) and the row answering
// the questions.
ImageDocument* OpenWithPassword(const std::u16string& path, std::u16string& password, int importRow) {
  CommandState state;
  state.openPassword = std::move(password);
  state.importRow = importRow;
  CommandState* const previous = g_commandState;
  g_commandState = &state;
  ResetCommandLinePasswordOffer();
  g_lastErrorCode = 0;
  ImageDocument* document = OpenImageFile(path, 0, 1, 0);
  // An archive whose names are readable opens without its password; its items need it.
  if (document != nullptr && document->archiveState != nullptr && document->archiveState->hasEncryptedItems &&
      !document->archiveState->passwordGiven && !state.openPassword.empty()) {
    SetArchivePassword(document, state.openPassword);
  }
  g_commandState = previous;
  explicit_bzero(state.openPassword.data(), state.openPassword.size() * sizeof(char16_t));
  explicit_bzero(password.data(), password.size() * sizeof(char16_t));
  return document;
}

// The items of an archive made in steps take the password that opens them; the entries of those
// none opens leave the tree, so that the drive never shows a file it cannot read. Each block of
// items (each item of a zip) is tried once with each password.
void UseItemPasswords(ImageDocument* document, const MountPasswords& passwords) {
  std::vector<std::u16string> all{passwords.own};
  all.insert(all.end(), passwords.more.begin(), passwords.more.end());
  std::vector<PasswordGroup> groups = ArchivePasswordGroups(document);
  for (std::size_t i = 0; i < all.size(); ++i) (void)TryPasswordOnGroups(document, groups, all, static_cast<int>(i));
  std::vector<int> without;
  for (const PasswordGroup& group : groups) {
    if (group.password < 0) without.insert(without.end(), group.items.begin(), group.items.end());
  }
  std::sort(without.begin(), without.end());
  UseGroupPasswords(document, groups, std::move(all));
  for (TreeEntry* entry : EntriesReadingItems(document, without)) DeleteEntry(document, entry);
}

}  // namespace

MountPasswords::~MountPasswords() {
  explicit_bzero(own.data(), own.size() * sizeof(char16_t));
  for (std::u16string& password : more) explicit_bzero(password.data(), password.size() * sizeof(char16_t));
}

std::mutex& DocumentLock() {
  static std::mutex lock;
  return lock;
}

OpenedImage::OpenedImage() = default;

std::shared_ptr<OpenedImage> OpenedImage::Open(const std::u16string& path, MountPasswords passwords, std::string* error,
                                               int importRow) {
  std::shared_ptr<OpenedImage> image(new OpenedImage());
  image->path_ = path;
  struct stat st;
  const int64_t imageTime = ::stat(platform::U8(path).c_str(), &st) == 0 ? st.st_mtime : 0;
  std::lock_guard lock(DocumentLock());
  std::u16string own = passwords.own;
  image->document_ = OpenWithPassword(path, own, importRow);
  if (image->document_ == nullptr) {
    *error = "cannot open " + platform::U8(path);
    return nullptr;
  }
  // Items that are encrypted while their names are not open without the password; without it
  // the drive would show files that cannot be read.
  const ArchiveState* archive = image->document_->archiveState;
  if (archive != nullptr && archive->hasEncryptedItems && !archive->passwordGiven) {
    *error = "no password for the encrypted files of " + platform::U8(path);
    return nullptr;
  }
  if (archive != nullptr && archive->hasEncryptedItems && (!passwords.more.empty() || passwords.itemsWithout)) {
    UseItemPasswords(image->document_, passwords);
  }
  // A file shows its size: an item of a compressed stream learns its own by being unpacked
  // (into the cache the drive then reads it from).
  if (!LearnUnknownEntrySizes(image->document_, nullptr)) {
    *error = "cannot unpack " + platform::U8(path);
    return nullptr;
  }
  image->importRow_ = static_cast<uint32_t>(std::max(image->document_->importRow, 0));
  image->tree_ = std::make_unique<ImageTree>(image->document_, imageTime);
  if (image->document_->archiveState != nullptr) {
    image->archiveReader_ = std::make_unique<ArchiveItemReader>(image->document_);
  } else {
    // The containers keep their keys once opened; the password itself is not kept here.
    explicit_bzero(&image->document_->openPassword, sizeof(image->document_->openPassword));
    explicit_bzero(&image->document_->savePassword, sizeof(image->document_->savePassword));
  }
  return image;
}

OpenedImage::~OpenedImage() {
  archiveReader_.reset();  // its decoder uses the document
  std::lock_guard lock(DocumentLock());
  if (document_ != nullptr) FreeImageDocument(document_);
}

int OpenedImage::plainFile() const { return document_->imageFile; }

int OpenedImage::ReadFile(const ImageNode& node, uint64_t offset, std::span<uint8_t> out) {
  if (offset >= node.size) return 0;
  const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(out.size(), node.size - offset));
  if (archiveReader_ != nullptr && node.entry->archiveItem >= 0) {
    const int item = DataItemOf(*document_->archiveState, node.entry->archiveItem);
    return archiveReader_->Read(item, offset, out.first(length)) ? static_cast<int>(length) : -EIO;
  }
  std::lock_guard lock(DocumentLock());
  // Data checked as a whole (a WIM resource's SHA-1) are checked before their first byte is
  // served: the kernel keeps what it is handed, and a check failing at the end comes too late.
  if (document_->wimState != nullptr && CheckWimEntryData(document_, node.entry) != EntryRead::kOk) return -EIO;
  std::size_t done = 0;
  while (done < length) {
    const std::size_t piece = std::min(length - done, kMaxEntryReadBytes);
    const EntryRead result =
        ReadEntryData(document_, node.entry, platform::kNoFile, out.subspan(done, piece), offset + done);
    // Bytes read before a failure are no answer: the kernel would take them for the file's end.
    if (result != EntryRead::kOk) return -EIO;
    done += piece;
  }
  return static_cast<int>(done);
}

bool OpenedImage::CheckFailed(const ImageNode& node) const {
  if (archiveReader_ == nullptr || node.entry == nullptr || node.entry->archiveItem < 0) return false;
  return archiveReader_->HasFailed(DataItemOf(*document_->archiveState, node.entry->archiveItem));
}

std::vector<std::u16string> OpenedImage::MissingVolumes() const {
  std::lock_guard lock(DocumentLock());
  return MissingSetVolumes(document_);
}

devices::ServedDisc OpenedImage::Disc() const {
  std::lock_guard lock(DocumentLock());
  devices::ServedDisc disc;
  const DiscLayout* layout = document_->discLayout;
  const int64_t end = std::max<int64_t>(document_->sectorCount, layout != nullptr ? DiscLayoutSectorCount(layout) : 0);
  // An archive's files have no sectors: such a drive serves no disc.
  if (document_->kind == DOC_KIND_ARCHIVE || document_->kind == DOC_KIND_KVF || end <= 0) return disc;
  disc.sectors = static_cast<uint32_t>(std::min<int64_t>(end, UINT32_MAX));
  disc.rawReadable = layout != nullptr || document_->sectorSize == 2352;
  if (layout == nullptr) return disc;
  const int tracks = std::clamp(layout->trackCount, 0, static_cast<int>(devices::kMaxServedTracks));
  for (int t = 0; t < tracks; ++t) {
    devices::ServedTrack track;
    track.start = layout->trackStart[t];
    track.length = layout->trackLength[t];
    track.pregap = layout->trackPregap[t];
    track.postgap = layout->trackPostgap[t];
    track.mode = layout->trackMode[t];
    track.session = static_cast<uint8_t>(std::clamp(layout->trackSession[t], 0, 98));
    disc.tracks.push_back(track);
  }
  return disc;
}

bool OpenedImage::ReadSectors(uint32_t lba, uint32_t count, bool raw, std::span<uint8_t> out) const {
  const std::size_t unit = raw ? 2352 : 2048;
  if (count == 0 || out.size() != count * unit) return false;
  const devices::ServedDisc disc = Disc();
  if (uint64_t{lba} + count > disc.sectors || (raw && !disc.rawReadable)) return false;
  std::lock_guard lock(DocumentLock());
  g_lastErrorCode = 0;
  const int got = raw ? ReadRawSectors(document_, lba, out.data(), static_cast<int>(count))
                      : ReadImageSectors(document_, lba, out.data(), static_cast<int>(count));
  return got == static_cast<int>(count);
}

}  // namespace drives
