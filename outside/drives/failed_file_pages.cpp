#include "outside/drives/failed_file_pages.h"

#include <system_error>
#include <utility>

namespace drives {

FailedFilePages::~FailedFilePages() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool FailedFilePages::Start(fuse_session* session) {
  session_ = session;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  std::lock_guard guard(lock_);
  started_ = true;
  return true;
}

void FailedFilePages::Forget(std::size_t index) {
  {
    std::lock_guard guard(lock_);
    if (!started_ || !forgotten_.insert(index).second) return;
    queued_.push_back(index);
  }
  wake_.notify_all();
}

void FailedFilePages::Run() {
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    const std::vector<std::size_t> files = std::exchange(queued_, {});
    guard.unlock();
    // Inode numbers are node indexes plus one; an offset of 0 and no length drop every page.
    // A kernel that no longer knows the file has no pages of it to drop.
    for (const std::size_t index : files) (void)fuse_lowlevel_notify_inval_inode(session_, index + 1, 0, 0);
    guard.lock();
  }
}

}  // namespace drives
