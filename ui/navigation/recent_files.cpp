/*
 * Holds the recent paths in memory and writes the whole list back to the settings after each
 * change, so that the stored values keep the order of items_. Load is the one step that reads
 * them.
 */
#include "ui/navigation/recent_files.h"

#include <algorithm>

#include "core/settings.h"

RecentFiles g_recentFiles;

namespace {

// One digit only, so the index must stay within 0 to 9.
std::u16string ValueName(int index) { return u"Reopen" + std::u16string(1, static_cast<char16_t>(u'0' + index)); }

}  // namespace

void RecentFiles::Load() {
  items_.clear();
  for (int i = 0; i < kCapacity; ++i) {
    std::optional<std::u16string> value = RegGetString(ValueName(i));
    if (!value || value->empty()) break;
    items_.push_back(std::move(*value));
  }
}

void RecentFiles::Save() const {
  for (int i = 0; i < kCapacity; ++i) {
    (void)RegSetString(ValueName(i), i < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(i)] : u"");
  }
}

void RecentFiles::Add(std::u16string_view path) {
  if (path.empty()) return;
  std::erase(items_, path);
  // Checked after the equal entry is gone: with A, B, C, D, adding C gives C, A, B, D and loses
  // nothing, while adding E drops D.
  if (static_cast<int>(items_.size()) >= kCapacity) items_.resize(kCapacity - 1);
  items_.insert(items_.begin(), std::u16string(path));
  Save();
}

void RecentFiles::Clear() {
  items_.clear();
  Save();
}

void RecentFiles::Remove(std::u16string_view path) {
  if (std::erase(items_, path) == 0) return;
  Save();
}

std::u16string RecentFileMenuText(int index, std::u16string_view path) {
  std::u16string text = u"&" + std::u16string(1, static_cast<char16_t>(u'1' + index)) + u" ";
  for (const char16_t c : path) {
    // Entry 0 with the path "R&D" becomes "&1 R&&D".
    if (c == u'&') text += u'&';
    text += c;
  }
  return text;
}
