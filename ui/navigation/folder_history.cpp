#include "ui/navigation/folder_history.h"

#include <algorithm>

FolderHistory g_folderHistory;
bool g_historyNavigating = false;

void FolderHistory::Push(std::u16string_view path) {
  // Entries ahead of the position go first: the path may be one of them, and removing it
  // before would shift the position onto the wrong entry.
  items_.erase(items_.begin(), items_.begin() + std::clamp(pos_, 0, Count()));
  pos_ = 0;
  RemovePath(path);
  if (Count() >= kCapacity) items_.resize(kCapacity - 1);
  items_.insert(items_.begin(), std::u16string(path));
  pos_ = 0;
}

int FolderHistory::Find(std::u16string_view path) const {
  const auto found = std::find(items_.begin(), items_.end(), path);
  return found == items_.end() ? -1 : static_cast<int>(found - items_.begin());
}

void FolderHistory::RemovePath(std::u16string_view path) {
  const int index = Find(path);
  if (index >= 0) RemoveAt(index);
}

void FolderHistory::RemoveAt(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  // The position stays on the entry it showed, or on the nearest one left.
  if (index < pos_) --pos_;
  pos_ = std::clamp(pos_, 0, std::max(0, Count() - 1));
}

void FolderHistory::Clear() {
  items_.clear();
  pos_ = 0;
}

std::u16string FolderHistory::Back(int steps) { return SetPos(std::min(pos_ + std::max(steps, 0), Count() - 1)); }

std::u16string FolderHistory::Forward(int steps) { return SetPos(std::max(pos_ - std::max(steps, 0), 0)); }

std::u16string FolderHistory::SetPos(int index) {
  if (index < 0 || index >= Count()) return At(pos_);
  pos_ = index;
  return items_[static_cast<std::size_t>(index)];
}

std::u16string FolderHistory::At(int index) const {
  return index >= 0 && index < Count() ? items_[static_cast<std::size_t>(index)] : std::u16string();
}
