#include "outside/drives/drive_file_system.h"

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
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "outside/drives/failed_file_pages.h"
#include "outside/drives/file_reads.h"
#include "outside/drives/folder_mounts.h"
#include "outside/drives/store_ahead.h"

namespace drives {

// What a mount's requests reach: the image, and whether the kernel opens files without us.
struct ServedMount {
  std::shared_ptr<OpenedImage> image;
  std::atomic<bool> opensWithoutUs{false};
  std::unique_ptr<StoreAhead> ahead;  // for an image with plain files
  std::unique_ptr<FailedFilePages> failedPages;  // for an image whose files fail late
};

namespace {

using Served = ServedMount;

// An image does not change while it is mounted (a new mount is a new connection), so the kernel
// may keep names, attributes and file pages for as long as it likes.
constexpr double kCacheSeconds = 24 * 60 * 60;
// Threads that serve one drive. Every request has a thread of its own, so that a listing or a
// read of one file never waits behind a read that waits for its decoding: as many as the kernel
// sends reads at once in the background (12), and some more.
constexpr unsigned kMaxServingThreads = 16;

Served& ServedOf(fuse_req_t request) { return *static_cast<Served*>(fuse_req_userdata(request)); }

// The kernel's inode numbers are the tree's node indexes plus one: the root, node 0, is
// FUSE_ROOT_ID. Nodes live as long as the mount, so lookups need no counting and forgets nothing.
const ImageNode* NodeOf(fuse_req_t request, fuse_ino_t inode) {
  const ImageTree& tree = ServedOf(request).image->tree();
  return inode >= 1 && inode - 1 < tree.size() ? &tree.Node(inode - 1) : nullptr;
}

void FillStat(const ImageNode& node, fuse_ino_t inode, struct stat* st) {
  std::memset(st, 0, sizeof(*st));
  st->st_ino = inode;
  st->st_mode = node.isFolder ? (S_IFDIR | 0555) : (S_IFREG | 0444);
  st->st_nlink = node.isFolder ? 2 : 1;
  st->st_size = static_cast<off_t>(node.size);
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  st->st_atime = st->st_mtime = st->st_ctime = static_cast<time_t>(node.modified);
  st->st_blksize = 2048;
  st->st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
}

fuse_entry_param EntryOf(const ImageTree& tree, std::size_t index) {
  fuse_entry_param entry{};
  entry.ino = index + 1;
  entry.attr_timeout = entry.entry_timeout = kCacheSeconds;
  FillStat(tree.Node(index), entry.ino, &entry.attr);
  return entry;
}

void Lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
  const ImageTree& tree = ServedOf(request).image->tree();
  const ImageNode* folder = NodeOf(request, parent);
  if (folder == nullptr || !folder->isFolder) {
    fuse_reply_err(request, folder == nullptr ? ENOENT : ENOTDIR);
    return;
  }
  if (const std::optional<std::size_t> child = tree.ChildOf(parent - 1, name)) {
    const fuse_entry_param entry = EntryOf(tree, *child);
    fuse_reply_entry(request, &entry);
    return;
  }
  // A name that is not there stays away as long as the mount: the kernel remembers that too.
  fuse_entry_param none{};
  none.entry_timeout = kCacheSeconds;
  fuse_reply_entry(request, &none);
}

void Forget(fuse_req_t request, fuse_ino_t, uint64_t) { fuse_reply_none(request); }
void ForgetMany(fuse_req_t request, size_t, fuse_forget_data*) { fuse_reply_none(request); }

void GetAttr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
  const ImageNode* node = NodeOf(request, inode);
  if (node == nullptr) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  struct stat st;
  FillStat(*node, inode, &st);
  fuse_reply_attr(request, &st, kCacheSeconds);
}

void OpenDir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  const ImageNode* node = NodeOf(request, inode);
  if (node == nullptr || !node->isFolder) {
    fuse_reply_err(request, node == nullptr ? ENOENT : ENOTDIR);
    return;
  }
  info->keep_cache = 1;
  info->cache_readdir = 1;
  fuse_reply_open(request, info);
}

// A folder's listing: ".", "..", then the children in name order; an entry's offset is its
// position plus one. With `plus`, each name carries its attributes, so a program that walks the
// tree needs no lookup of its own per name.
void List(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, bool plus) {
  const ImageTree& tree = ServedOf(request).image->tree();
  const ImageNode* node = NodeOf(request, inode);
  if (node == nullptr || !node->isFolder) {
    fuse_reply_err(request, node == nullptr ? ENOENT : ENOTDIR);
    return;
  }
  size = std::min<size_t>(size, 1u << 20);
  std::vector<char> buffer(size);
  std::vector<std::size_t> listed;
  size_t used = 0;
  const std::size_t count = node->children.size() + 2;
  for (std::size_t at = offset < 0 ? count : static_cast<std::size_t>(offset); at < count; ++at) {
    const std::size_t index = at == 0 ? inode - 1 : (at == 1 ? node->parent : node->children[at - 2]);
    const char* name = at == 0 ? "." : (at == 1 ? ".." : tree.Node(index).name.c_str());
    const fuse_entry_param entry = EntryOf(tree, index);
    const off_t next = static_cast<off_t>(at + 1);
    const size_t wanted = plus ? fuse_add_direntry_plus(request, buffer.data() + used, size - used, name, &entry, next)
                               : fuse_add_direntry(request, buffer.data() + used, size - used, name, &entry.attr, next);
    if (wanted > size - used) break;
    used += wanted;
    if (at >= 2) listed.push_back(index);
  }
  // The reply frees the request: what it leads to is taken first.
  StoreAhead* const ahead = ServedOf(request).ahead.get();
  fuse_reply_buf(request, buffer.data(), used);
  // Only a listing with attributes makes the kernel know the files, so that it can take pages.
  if (plus && ahead != nullptr) ahead->AfterListing(listed);
}

void ReadDir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  List(request, inode, size, offset, false);
}

void ReadDirPlus(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  List(request, inode, size, offset, true);
}

void Open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
  const ImageNode* node = NodeOf(request, inode);
  if (node == nullptr || node->isFolder) {
    fuse_reply_err(request, node == nullptr ? ENOENT : EISDIR);
    return;
  }
  if ((info->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(request, EROFS);
    return;
  }
  // Every file may be read and its pages kept: where the kernel can open files without us, an
  // open costs no round trip, and neither does its close. A file whose check failed keeps no
  // pages: the kernel drops them as it opens it, and every read comes here and fails.
  const Served& served = ServedOf(request);
  if (served.opensWithoutUs.load()) {
    fuse_reply_err(request, ENOSYS);
    return;
  }
  info->keep_cache = served.image->CheckFailed(*node) ? 0 : 1;
  fuse_reply_open(request, info);
}

// A file of a plain image is handed to the kernel as a piece of the image file, which it moves
// (spliced, where it can) without a copy through us and without the engines' lock; any other
// is read through the engines into memory. Either is answered only whole (file_reads.h).
void Read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  const ImageNode* node = NodeOf(request, inode);
  if (node == nullptr || node->isFolder || offset < 0) {
    fuse_reply_err(request, node == nullptr ? ENOENT : EINVAL);
    return;
  }
  Served& served = ServedOf(request);
  const uint64_t from = static_cast<uint64_t>(offset);
  ReadAnswer answer = AnswerRead(*served.image, *node, from, size);
  if (answer.error() != 0) {
    FailedFilePages* const failedPages = served.failedPages.get();
    fuse_reply_err(request, answer.error());
    if (failedPages != nullptr && served.image->CheckFailed(*node)) failedPages->Forget(inode - 1);
    return;
  }
  if (answer.size() == 0) {
    fuse_reply_buf(request, nullptr, 0);
    return;
  }
  // The reply frees the request: what it leads to is taken first.
  StoreAhead* const ahead = node->plainAt >= 0 ? served.ahead.get() : nullptr;
  fuse_reply_data(request, &answer.bytes(), answer.sendFlags());
  if (ahead != nullptr) ahead->AfterRead(inode - 1, from, answer.size());
}

void Init(void* userdata, fuse_conn_info* connection) {
  if ((connection->capable & FUSE_CAP_SPLICE_WRITE) != 0) connection->want |= FUSE_CAP_SPLICE_WRITE;
  if ((connection->capable & FUSE_CAP_READDIRPLUS) != 0) {
    connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  }
  // Files that may fail their check after being read are opened through us, who tell the
  // kernel not to keep the pages of one that failed.
  Served& served = *static_cast<Served*>(userdata);
  if ((connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0 && !served.image->hasLateChecks()) {
    served.opensWithoutUs = true;
  }
}

const fuse_lowlevel_ops kOperations = [] {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMany;
  ops.getattr = GetAttr;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.readdirplus = ReadDirPlus;
  ops.open = Open;
  ops.read = Read;
  return ops;
}();

}  // namespace

std::unique_ptr<DriveFileSystem> DriveFileSystem::Mount(std::shared_ptr<OpenedImage> image, const std::string& folder,
                                                        std::string* error) {
  std::unique_ptr<DriveFileSystem> fileSystem(new DriveFileSystem());
  fileSystem->image_ = image;
  fileSystem->folder_ = folder;
  fileSystem->served_ = std::make_unique<ServedMount>();
  fileSystem->served_->image = std::move(image);
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    *error = "cannot make " + folder + ": " + made.message();
    return nullptr;
  }
  const char* argv[] = {"velmorabinder-drives", "-o", "ro,fsname=velmorabinder,subtype=velmorabinder,default_permissions"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fileSystem->session_ = fuse_session_new(&args, &kOperations, sizeof(kOperations), fileSystem->served_.get());
  fuse_opt_free_args(&args);  // the option parser may have copied them
  if (fileSystem->session_ == nullptr) {
    *error = "the FUSE file system cannot be made";
    return nullptr;
  }
  if (fuse_session_mount(fileSystem->session_, folder.c_str()) != 0) {
    *error = "cannot mount on " + folder + (::access("/dev/fuse", R_OK | W_OK) != 0 ? " (no usable /dev/fuse)" : "");
    fuse_session_destroy(fileSystem->session_);
    fileSystem->session_ = nullptr;
    return nullptr;
  }
  if (const std::optional<FolderMount> mounted = TopMountAt(folder)) fileSystem->device_ = mounted->device;
  struct fuse_session* const served = fileSystem->session_;
  const OpenedImage& opened = *fileSystem->image_;
  if (opened.tree().hasPlainFiles()) {
    auto ahead = std::make_unique<StoreAhead>(opened.tree(), opened.plainFile());
    // Without its thread a drive still serves every read; it only stores nothing ahead.
    if (ahead->Start(served)) fileSystem->served_->ahead = std::move(ahead);
  }
  if (opened.hasLateChecks()) {
    auto failedPages = std::make_unique<FailedFilePages>();
    // Without its thread a file opened afresh still fails every read after its check failed.
    if (failedPages->Start(served)) fileSystem->served_->failedPages = std::move(failedPages);
  }
  try {
    fileSystem->loop_ = std::thread([served] {
      fuse_loop_config* config = fuse_loop_cfg_create();
      if (config == nullptr) {
        fuse_session_loop(served);
        return;
      }
      fuse_loop_cfg_set_max_threads(config, kMaxServingThreads);
      fuse_session_loop_mt(served, config);
      fuse_loop_cfg_destroy(config);
    });
  } catch (const std::system_error&) {
    *error = "no thread to serve " + folder;
    return nullptr;  // the destructor detaches it again
  }
  return fileSystem;
}

bool DriveFileSystem::Detach() {
  if (session_ == nullptr || detached_) return true;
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
  if (session_ == nullptr) return;
  (void)Detach();
  // The serving thread ends when the kernel drops the connection: at once when nothing was
  // open, else when the last open file is closed.
  if (loop_.joinable()) loop_.join();
  served_->ahead.reset();  // its stores go to the session's device, closed below
  served_->failedPages.reset();  // so do its drops
  // libfuse's own unmount would take whatever is on the folder now, which may be the drive's
  // next file system; it is only asked once the connection is known to be gone, when it just
  // closes the device.
  pollfd device{fuse_session_fd(session_), 0, 0};
  if (device.fd >= 0 && ::poll(&device, 1, 0) == 1 && (device.revents & POLLERR) != 0) fuse_session_unmount(session_);
  fuse_session_destroy(session_);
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
