#define FUSE_USE_VERSION 35
#include "outside/drives/drive_file_system.h"

#include <fuse.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  const ImageNode* node = Image().tree().Find(path);
  if (node == nullptr) return -ENOENT;
  FillStat(*node, st);
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  const ImageTree& tree = Image().tree();
  const ImageNode* node = tree.Find(path);
  if (node == nullptr) return -ENOENT;
  if (!node->isFolder) return -ENOTDIR;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& [name, index] : node->children) {
    struct stat st;
    FillStat(tree.Node(index), &st);
    if (fill(buffer, name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  const ImageNode* node = Image().tree().Find(path);
  if (node == nullptr) return -ENOENT;
  if (node->isFolder) return -EISDIR;
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  info->fh = reinterpret_cast<uint64_t>(node);
  info->keep_cache = 1;
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  const auto* node = reinterpret_cast<const ImageNode*>(info->fh);
  if (node == nullptr || offset < 0) return -EINVAL;
  return Image().ReadFile(*node, static_cast<uint64_t>(offset), std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer), size));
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
  try {
    fileSystem->loop_ = std::thread([served] { fuse_loop(served); });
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
