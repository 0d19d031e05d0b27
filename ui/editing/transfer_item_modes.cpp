#include "ui/editing/transfer_item_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "core/directory_tree.h"
#include "platform/file_io.h"
#include "platform/utf.h"

namespace {

constexpr uint32_t kModeTypeMask = S_IFMT;
// A link target longer than a path may be is no link the system can make: the file stays.
constexpr size_t kMaxLinkTarget = 4095;

// The target text a link item's file holds, when it can be one.
std::optional<std::string> LinkTargetIn(const std::string& path, const struct stat& info) {
  if (info.st_size <= 0 || static_cast<uint64_t>(info.st_size) > kMaxLinkTarget) return std::nullopt;
  const int opened = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return std::nullopt;
  const platform::UniqueFile file(opened);
  std::string text(static_cast<size_t>(info.st_size), '\0');
  if (::pread(file.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return std::nullopt;
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

// Puts a link in the file's place: made beside it and renamed over it, so that a link the
// system refuses leaves the file. It keeps the file's date.
void MakeLink(const std::string& path, const struct stat& info) {
  const std::optional<std::string> target = LinkTargetIn(path, info);
  if (!target) return;
  const std::string making = path + ".vb-link";
  if (::symlink(target->c_str(), making.c_str()) != 0) return;
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  (void)::utimensat(AT_FDCWD, making.c_str(), times, AT_SYMLINK_NOFOLLOW);
  if (::rename(making.c_str(), path.c_str()) != 0) ::unlink(making.c_str());
}

void PlanBelow(std::u16string path, const TreeEntry* entry, std::vector<TransferItemMode>& plan) {
  // Folders as a list of their own: no recursion whose depth the tree decides.
  std::vector<std::pair<std::u16string, const TreeEntry*>> pending{{std::move(path), entry}};
  while (!pending.empty()) {
    auto [at, current] = std::move(pending.back());
    pending.pop_back();
    if (current->unixMode != 0) plan.push_back({at, current->unixMode});
    if (current->folder == nullptr) continue;
    for (const TreeEntry* child = current->folder->firstEntry; child != nullptr; child = child->nextEntry) {
      if (!child->IsDotEntry()) pending.emplace_back(at + u"/" + std::u16string(child->name.view()), child);
    }
  }
}

}  // namespace

std::vector<TransferItemMode> PlanTransferItemModes(std::u16string_view folder, const std::vector<TreeEntry*>& items) {
  std::vector<TransferItemMode> plan;
  for (const TreeEntry* item : items) PlanBelow(std::u16string(folder) + std::u16string(item->name.view()), item, plan);
  return plan;
}

void ApplyTransferItemModes(const std::vector<TransferItemMode>& plan) {
  // What a folder holds first: a folder's own mode may close it.
  for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
    const std::string path = platform::Utf16ToUtf8(it->path);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    const uint32_t permissions = it->mode & 07777;
    if (S_ISDIR(info.st_mode)) {
      (void)::chmod(path.c_str(), permissions | S_IRWXU);
    } else if (S_ISREG(info.st_mode) && (it->mode & kModeTypeMask) == S_IFLNK) {
      MakeLink(path, info);
    } else if (S_ISREG(info.st_mode)) {
      // Set-user and set-group bits stay behind, as unzip and tar leave them for anyone but root:
      // a file from an archive must not run with its owner's rights where it is dropped.
      (void)::chmod(path.c_str(), (permissions & 0777) | S_IRUSR);
    }
  }
}
