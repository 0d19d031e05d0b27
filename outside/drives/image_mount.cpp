#define FUSE_USE_VERSION 35
#include "outside/drives/image_mount.h"

#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/disc_layout.h"
#include "core/entry_data.h"
#include "core/image_document.h"
#include "core/errors.h"
#include "core/sector_io.h"
#include "operations/command_line.h"
#include "operations/open_image_file.h"
#include "operations/passwords.h"
#include "platform/utf.h"

namespace drives {

namespace {

ImageMount* Self() { return static_cast<ImageMount*>(fuse_get_context()->private_data); }

void FillStat(const ImageMount& mount, const ImageNode& node, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  st->st_mode = node.isFolder ? (S_IFDIR | 0555) : (S_IFREG | 0444);
  st->st_nlink = node.isFolder ? 2 : 1;
  st->st_size = static_cast<off_t>(node.size);
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  st->st_atime = st->st_mtime = st->st_ctime = static_cast<time_t>(mount.imageTime());
  st->st_blksize = 2048;
  st->st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  const ImageMount* mount = Self();
  const ImageNode* node = mount->tree().Find(path);
  if (node == nullptr) return -ENOENT;
  FillStat(*mount, *node, st);
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  const ImageMount* mount = Self();
  const ImageNode* node = mount->tree().Find(path);
  if (node == nullptr) return -ENOENT;
  if (!node->isFolder) return -ENOTDIR;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& [name, index] : node->children) {
    struct stat st;
    FillStat(*mount, mount->tree().Node(index), &st);
    if (fill(buffer, name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  const ImageNode* node = Self()->tree().Find(path);
  if (node == nullptr) return -ENOENT;
  if (node->isFolder) return -EISDIR;
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  info->fh = reinterpret_cast<uint64_t>(node);
  info->keep_cache = 1;
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  const ImageMount* mount = Self();
  const auto* node = reinterpret_cast<const ImageNode*>(info->fh);
  if (node == nullptr || offset < 0) return -EINVAL;
  const uint64_t start = static_cast<uint64_t>(offset);
  if (start >= node->size) return 0;
  const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(size, node->size - start));
  std::lock_guard lock(DocumentLock());
  std::size_t done = 0;
  while (done < length) {
    const std::size_t piece = std::min(length - done, kMaxEntryReadBytes);
    const EntryRead result = ReadEntryData(mount->document(), node->entry, platform::kNoFile,
                                           std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer) + done, piece), start + done);
    if (result != EntryRead::kOk) return done > 0 ? static_cast<int>(done) : -EIO;
    done += piece;
  }
  return static_cast<int>(done);
}

void* Init(fuse_conn_info*, fuse_config* config) {
  config->kernel_cache = 1;
  return fuse_get_context()->private_data;
}

const fuse_operations kOperations = [] {
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.init = Init;
  return ops;
}();

// Opens the image as the console opens one, the password (when given) answering the question.
ImageDocument* OpenWithPassword(const std::u16string& path, std::u16string& password) {
  CommandState state;
  state.openPassword = std::move(password);
  CommandState* const previous = g_commandState;
  g_commandState = &state;
  ResetCommandLinePasswordOffer();
  ImageDocument* document = OpenImageFile(path, 0, 1, 0);
  g_commandState = previous;
  explicit_bzero(state.openPassword.data(), state.openPassword.size() * sizeof(char16_t));
  explicit_bzero(password.data(), password.size() * sizeof(char16_t));
  return document;
}

}  // namespace

std::mutex& DocumentLock() {
  static std::mutex lock;
  return lock;
}

void ClearDeadMount(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 && errno == ENOTCONN) ::umount2(folder.c_str(), MNT_DETACH);
}

std::unique_ptr<ImageMount> ImageMount::Mount(const std::u16string& path, std::u16string password,
                                              const std::string& folder, std::string* error) {
  std::unique_ptr<ImageMount> mount(new ImageMount());
  mount->path_ = path;
  mount->folder_ = folder;
  {
    std::lock_guard lock(DocumentLock());
    mount->document_ = OpenWithPassword(path, password);
    if (mount->document_ == nullptr) {
      *error = "cannot open " + platform::U8(path);
      return nullptr;
    }
    // A file shows its size: an item of a compressed stream learns its own by being unpacked
    // (into the cache the drive then reads it from).
    if (!LearnUnknownEntrySizes(mount->document_, nullptr)) {
      *error = "cannot unpack " + platform::U8(path);
      return nullptr;
    }
    mount->tree_ = std::make_unique<ImageTree>(mount->document_);
    // The containers keep their keys once opened; the password itself is not kept here.
    if (mount->document_->archiveState == nullptr) {
      explicit_bzero(&mount->document_->openPassword, sizeof(mount->document_->openPassword));
      explicit_bzero(&mount->document_->savePassword, sizeof(mount->document_->savePassword));
    }
  }
  struct stat st;
  if (::stat(platform::U8(path).c_str(), &st) == 0) mount->imageTime_ = st.st_mtime;
  std::error_code made;
  ClearDeadMount(folder);
  std::filesystem::create_directories(folder, made);
  if (made) {
    *error = "cannot make " + folder + ": " + made.message();
    return nullptr;
  }
  const char* argv[] = {"velmorabinder-drives", "-o", "ro,fsname=velmorabinder,subtype=velmorabinder,default_permissions"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  mount->fuse_ = fuse_new(&args, &kOperations, sizeof(kOperations), mount.get());
  fuse_opt_free_args(&args);  // the option parser may have copied them
  if (mount->fuse_ == nullptr) {
    *error = "the FUSE file system cannot be made";
    return nullptr;
  }
  if (fuse_mount(mount->fuse_, folder.c_str()) != 0) {
    *error = "cannot mount on " + folder + (::access("/dev/fuse", R_OK | W_OK) != 0 ? " (no usable /dev/fuse)" : "");
    fuse_destroy(mount->fuse_);
    mount->fuse_ = nullptr;
    return nullptr;
  }
  struct fuse* const served = mount->fuse_;
  mount->loop_ = std::thread([served] { fuse_loop(served); });
  return mount;
}

ImageMount::~ImageMount() {
  if (fuse_ != nullptr) {
    fuse_exit(fuse_);
    // Unmounting ends the kernel's connection, which wakes the serving thread.
    fuse_unmount(fuse_);
    if (loop_.joinable()) loop_.join();
    fuse_destroy(fuse_);
  }
  if (document_ != nullptr) {
    std::lock_guard lock(DocumentLock());
    FreeImageDocument(document_);
  }
}

devices::ServedDisc ImageMount::Disc() const {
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

bool ImageMount::ReadSectors(uint32_t lba, uint32_t count, bool raw, std::span<uint8_t> out) const {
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
