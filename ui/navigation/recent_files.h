// The recent-files list of the File menu: up to four disk paths, newest first, kept in the
// settings values "Reopen0" to "Reopen3". Paths compare exactly (Linux names are
// case-sensitive).
#pragma once

#include <string>
#include <string_view>
#include <vector>

class RecentFiles {
 public:
  static constexpr int kCapacity = 4;

  // Reads "Reopen0" on and stops at the first missing or empty value.
  void Load();
  // Writes the entries, then empty texts, into all four values.
  void Save() const;
  // Puts the path first (an equal entry moves), drops the oldest past four, and saves.
  void Add(std::u16string_view path);
  // Empties the list and saves it empty.
  void Clear();
  // Removes the equal entry and saves; a path not in the list changes nothing.
  void Remove(std::u16string_view path);
  const std::vector<std::u16string>& Items() const { return items_; }

 private:
  std::vector<std::u16string> items_;
};

extern RecentFiles g_recentFiles;

// The menu text of entry `index`: "&1 " + the path, with each "&" of the path doubled so that
// it shows as itself and not as a shortcut mark.
std::u16string RecentFileMenuText(int index, std::u16string_view path);
