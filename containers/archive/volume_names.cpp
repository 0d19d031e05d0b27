/*
 * Splits a volume name around its last run of digits, then scans the folder until an entry with
 * the same text on both sides has a larger number between.
 */
#include "containers/archive/volume_names.h"

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/utf.h"

namespace {

// Folders larger than this are not searched to the end: a set is looked for, not a whole disk.
constexpr int kMaxEntriesScanned = 100000;
constexpr size_t kMaxDigits = 9;  // fits in 32 bits

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Rejecting long runs first keeps the sum from overflowing; leading zeros count toward the length,
// not the value.
std::optional<uint32_t> NumberOf(std::u16string_view digits) {
  if (digits.empty() || digits.size() > kMaxDigits) return std::nullopt;
  uint32_t value = 0;
  for (const char16_t c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - u'0');
  }
  return value;
}

}  // namespace

bool HasLaterNumberedSibling(std::u16string_view folderPrefix, std::u16string_view volumeName) {
  // For "r.7z.003", end is 8 and begin stops at 5: prefix "r.7z.", number 3, empty suffix.
  size_t end = volumeName.size();
  while (end > 0 && !IsDigit(volumeName[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && IsDigit(volumeName[begin - 1])) --begin;
  const std::optional<uint32_t> number = NumberOf(volumeName.substr(begin, end - begin));
  if (!number) return false;
  const std::u16string_view prefix = volumeName.substr(0, begin);
  const std::u16string_view suffix = volumeName.substr(end);

  // opendir fails on an empty path, hence ".".
  const std::string folder = folderPrefix.empty() ? std::string(".") : platform::Utf16ToUtf8(folderPrefix);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return false;
  int scanned = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (++scanned > kMaxEntriesScanned) break;
    const std::u16string name = platform::Utf8ToUtf16(entry->d_name);
    // Leaves at least one character for the number and keeps the lengths below from wrapping
    // around.
    if (name.size() <= prefix.size() + suffix.size()) continue;
    const std::u16string_view view(name);
    if (view.substr(0, prefix.size()) != prefix || view.substr(view.size() - suffix.size()) != suffix) continue;
    const std::optional<uint32_t> other = NumberOf(view.substr(prefix.size(), view.size() - prefix.size() - suffix.size()));
    // Compared by value, so widths may differ: "x.part10.rar" is later than "x.part3.rar".
    if (other && *other > *number) return true;
  }
  return false;
}
