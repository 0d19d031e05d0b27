#define FUSE_USE_VERSION 312
#include "outside/drives/drive_file_system.h"

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "outside/drives/folder_mounts.h"

namespace drives {

namespace {

OpenedImage& Image() { return *static_cast<OpenedImage*>(fuse_get_context()->private_data); }

void FillStat(const ImageNode& node, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  st->st_mode = node.isFolder ? (S_IFDIR | 0555) : (S_IFREG | 0444);
  st->st_nlink = node.isFolder ? 2 : 1;
  st->st_size = static_cast<off_t>(node.size);
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  st->st_atime = st->st_mtime = st->st_ctime = static_cast<time_t>(node.modified);
  st->st_blksize = 2048;
  st->st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
}

// An image does not change while it is mounted (a new mount is a new connection), so the kernel
// may keep names, attributes and file pages for as long as it likes.
constexpr double kCacheSeconds = 24 * 60 * 60;
// Threads that serve one drive whose files are read straight from the image file.
constexpr unsigned kMaxServingThreads = 8;

// Set when the kernel can open a file without asking us: an open that is not needed (every
// file may be read, and its pages kept) then costs no round trip, and neither does its close.
std::atomic<bool> g_opensWithoutUs{false};

// The node an open file or folder carries, else the one its path names.
const ImageNode* NodeOf(const char* path, const fuse_file_info* info) {
  if (info != nullptr && info->fh != 0) return reinterpret_cast<const ImageNode*>(info->fh);
  return path != nullptr ? Image().tree().Find(path) : nullptr;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* info) {
  const ImageNode* node = NodeOf(path, info);
  if (node == nullptr) return -ENOENT;
  FillStat(*node, st);
  return 0;
}

int OpenDir(const char* path, fuse_file_info* info) {
  const ImageNode* node = Image().tree().Find(path);
  if (node == nullptr) return -ENOENT;
  if (!node->isFolder) return -ENOTDIR;
  info->fh = reinterpret_cast<uint64_t>(node);
  info->keep_cache = 1;
  info->cache_readdir = 1;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* info, fuse_readdir_flags flags) {
  const ImageTree& tree = Image().tree();
  const ImageNode* node = NodeOf(path, info);
  if (node == nullptr) return -ENOENT;
  if (!node->isFolder) return -ENOTDIR;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  // With the attributes handed over in the listing, a program that walks the tree needs no
  // lookup of its own per name.
  const auto plus = static_cast<fuse_fill_dir_flags>((flags & FUSE_READDIR_PLUS) != 0 ? FUSE_FILL_DIR_PLUS : 0);
  for (const auto& [name, index] : node->children) {
    struct stat st;
    FillStat(tree.Node(index), &st);
    if (fill(buffer, name.c_str(), &st, 0, plus) != 0) break;
  }
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  const ImageNode* node = Image().tree().Find(path);
  if (node == nullptr) return -ENOENT;
  if (node->isFolder) return -EISDIR;
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  // The folder is mounted read-only, so the kernel refuses writing opens itself.
  if (g_opensWithoutUs.load()) return -ENOSYS;
  info->fh = reinterpret_cast<uint64_t>(node);
  info->keep_cache = 1;
  return 0;
}

// A file of a plain image is handed to the kernel as a piece of the image file, which it moves
// (spliced, where it can) without a copy through us and without the engines' lock; any other
// is read through the engines into memory. libfuse frees the vector and its memory.
int ReadBuf(const char* path, fuse_bufvec** out, size_t size, off_t offset, fuse_file_info* info) {
  const ImageNode* node = NodeOf(path, info);
  if (node == nullptr) return -ENOENT;
  if (node->isFolder || offset < 0) return -EINVAL;
  const uint64_t from = static_cast<uint64_t>(offset);
  const std::size_t length = from >= node->size ? 0 : static_cast<std::size_t>(std::min<uint64_t>(size, node->size - from));
  auto* vector = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
  if (vector == nullptr) return -ENOMEM;
  *vector = FUSE_BUFVEC_INIT(length);
  if (length > 0 && node->plainAt >= 0) {
    vector->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK | FUSE_BUF_FD_RETRY);
    vector->buf[0].fd = Image().plainFile();
    vector->buf[0].pos = static_cast<off_t>(static_cast<uint64_t>(node->plainAt) + from);
  } else if (length > 0) {
    void* memory = std::malloc(length);
    const int got = memory != nullptr ? Image().ReadFile(*node, from, std::span<uint8_t>(static_cast<uint8_t*>(memory), length)) : -ENOMEM;
    if (got < 0) {
      std::free(memory);
      std::free(vector);
      return got;
    }
    vector->buf[0].mem = memory;
    vector->buf[0].size = static_cast<std::size_t>(got);
  }
  *out = vector;
  return 0;
}

void* Init(fuse_conn_info* connection, fuse_config* config) {
  config->kernel_cache = 1;
  config->entry_timeout = config->attr_timeout = config->negative_timeout = kCacheSeconds;
  if ((connection->capable & FUSE_CAP_SPLICE_WRITE) != 0) connection->want |= FUSE_CAP_SPLICE_WRITE;
  if ((connection->capable & FUSE_CAP_READDIRPLUS) != 0) {
    connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  }
  if ((connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0) g_opensWithoutUs = true;
  return fuse_get_context()->private_data;
}

const fuse_operations kOperations = [] {
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read_buf = ReadBuf;
  ops.init = Init;
  return ops;
}();

}  // namespace

std::unique_ptr<DriveFileSystem> DriveFileSystem::Mount(std::shared_ptr<OpenedImage> image, const std::string& folder,
                                                        std::string* error) {
  std::unique_ptr<DriveFileSystem> fileSystem(new DriveFileSystem());
  fileSystem->image_ = std::move(image);
  fileSystem->folder_ = folder;
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    *error = "cannot make " + folder + ": " + made.message();
    return nullptr;
  }
  const char* argv[] = {"velmorabinder-drives", "-o", "ro,fsname=velmorabinder,subtype=velmorabinder,default_permissions"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fileSystem->fuse_ = fuse_new(&args, &kOperations, sizeof(kOperations), fileSystem->image_.get());
  fuse_opt_free_args(&args);  // the option parser may have copied them
  if (fileSystem->fuse_ == nullptr) {
    *error = "the FUSE file system cannot be made";
    return nullptr;
  }
  if (fuse_mount(fileSystem->fuse_, folder.c_str()) != 0) {
    *error = "cannot mount on " + folder + (::access("/dev/fuse", R_OK | W_OK) != 0 ? " (no usable /dev/fuse)" : "");
    fuse_destroy(fileSystem->fuse_);
    fileSystem->fuse_ = nullptr;
    return nullptr;
  }
  if (const std::optional<FolderMount> mounted = TopMountAt(folder)) fileSystem->device_ = mounted->device;
  struct fuse* const served = fileSystem->fuse_;
  // Reads through the engines take their lock one at a time, and a second thread would only
  // hand a decoder its reads out of order: one thread serves those.
  const bool parallel = fileSystem->image_->tree().hasPlainFiles();
  try {
    fileSystem->loop_ = std::thread([served, parallel] {
      fuse_loop_config* config = parallel ? fuse_loop_cfg_create() : nullptr;
      if (config == nullptr) {
        fuse_loop(served);
        return;
      }
      fuse_loop_cfg_set_max_threads(config, kMaxServingThreads);
      fuse_loop_mt(served, config);
      fuse_loop_cfg_destroy(config);
    });
  } catch (const std::system_error&) {
    *error = "no thread to serve " + folder;
    return nullptr;  // the destructor detaches it again
  }
  return fileSystem;
}

bool DriveFileSystem::Detach() {
  if (fuse_ == nullptr || detached_) return true;
  // Only our own file system is taken off: a folder whose upper mount is another one is left.
  const std::optional<FolderMount> top = TopMountAt(folder_);
  if (!top || (device_ != 0 && top->device != device_)) {
    detached_ = true;
    return true;
  }
  detached_ = DetachMount(folder_);
  return detached_;
}

DriveFileSystem::~DriveFileSystem() {
  if (fuse_ == nullptr) return;
  (void)Detach();
  // The serving thread ends when the kernel drops the connection: at once when nothing was
  // open, else when the last open file is closed.
  if (loop_.joinable()) loop_.join();
  // libfuse's own unmount would take whatever is on the folder now, which may be the drive's
  // next file system; it is only asked once the connection is known to be gone, when it just
  // closes the device.
  struct fuse_session* session = fuse_get_session(fuse_);
  pollfd device{fuse_session_fd(session), 0, 0};
  if (device.fd >= 0 && ::poll(&device, 1, 0) == 1 && (device.revents & POLLERR) != 0) fuse_unmount(fuse_);
  fuse_destroy(fuse_);
}

void LetDrain(std::unique_ptr<DriveFileSystem> fileSystem) {
  if (fileSystem == nullptr) return;
  (void)fileSystem->Detach();
  DriveFileSystem* const draining = fileSystem.release();
  try {
    std::thread([draining] { delete draining; }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: the file system stays until the service ends.
  }
}

}  // namespace drives
