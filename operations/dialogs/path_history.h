// A most-recent-first list of texts kept in the settings as "<prefix>0" .. "<prefix>N-1" (the
// Extract dialog's "ExtractPath" list of eight folders).
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CHistoryList {
 public:
  CHistoryList(std::u16string prefix, int capacity);

  // Reads the stored entries up to the first missing or empty one.
  void Load();
  // Puts `text` first (an equal entry is removed; disk paths compare exactly, so a path in other
  // letter case is another folder), drops the oldest when full, and writes the list back.
  void AddItem(std::u16string_view text);
  const std::vector<std::u16string>& Items() const { return items_; }

 private:
  void Save() const;

  std::u16string prefix_;
  int capacity_;
  std::vector<std::u16string> items_;
};
