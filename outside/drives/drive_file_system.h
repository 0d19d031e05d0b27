// The read-only FUSE file system that shows an opened image's files on a drive's folder, served
// by threads of its own. Taking it off the folder is lazy: the folder is free at once and the
// service answers at once, while the serving threads go on until the kernel lets go of the file
// system (the last file a program held open on it is closed); only then is it freed, on a thread
// that nobody waits for.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>

#include "outside/drives/image_mount.h"

struct fuse_session;

namespace drives {

struct ServedMount;

class DriveFileSystem {
 public:
  // Mounts the image's files on `folder`; null with `*error` set when it cannot.
  static std::unique_ptr<DriveFileSystem> Mount(std::shared_ptr<OpenedImage> image, const std::string& folder,
                                                std::string* error);
  DriveFileSystem(const DriveFileSystem&) = delete;
  DriveFileSystem& operator=(const DriveFileSystem&) = delete;
  // Waits for the serving thread (detach first, or it waits for ever) and frees the rest.
  ~DriveFileSystem();

  const std::shared_ptr<OpenedImage>& image() const { return image_; }
  const std::string& folder() const { return folder_; }
  // The device the mount table lists the file system with.
  dev_t device() const { return device_; }

  // Takes the file system off its folder; true when the folder no longer carries it.
  bool Detach();

 private:
  DriveFileSystem() = default;

  std::shared_ptr<OpenedImage> image_;
  std::string folder_;
  dev_t device_ = 0;
  std::unique_ptr<ServedMount> served_;  // what the requests reach; outlives the session
  struct fuse_session* session_ = nullptr;
  bool detached_ = false;
  std::thread loop_;
};

// Detaches the file system (when that was not done) and lets it finish on its own thread.
void LetDrain(std::unique_ptr<DriveFileSystem> fileSystem);

}  // namespace drives
