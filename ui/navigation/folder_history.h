// The folder history of the file list (Back, Forward and their drop-downs): folder paths inside
// the document, newest first, at most eight, in memory only. The position is the entry shown now;
// Back moves towards older entries. Paths compare exactly, as the tree names them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class FolderHistory {
 public:
  static constexpr int kCapacity = 8;

  // Records a folder the user went to: entries ahead of the position are dropped, an equal entry
  // elsewhere is removed, the oldest goes when the list is full, and the path becomes the
  // newest with the position on it.
  void Push(std::u16string_view path);
  // Index of the entry equal to `path`, or -1.
  [[nodiscard]] int Find(std::u16string_view path) const;
  void RemovePath(std::u16string_view path);
  void RemoveAt(int index);
  void Clear();

  [[nodiscard]] int Count() const { return static_cast<int>(items_.size()); }
  [[nodiscard]] int Pos() const { return pos_; }
  // Entries older than the one shown.
  [[nodiscard]] int BackCount() const { return items_.empty() ? 0 : Count() - pos_ - 1; }
  // Moves the position and returns the entry there (empty when the list is empty).
  std::u16string Back(int steps);
  std::u16string Forward(int steps);
  std::u16string SetPos(int index);
  [[nodiscard]] std::u16string At(int index) const;

 private:
  std::vector<std::u16string> items_;
  int pos_ = 0;
};

extern FolderHistory g_folderHistory;
// Set while a history command shows a folder, so that the folder is not recorded again.
extern bool g_historyNavigating;
