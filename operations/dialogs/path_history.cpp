#include "operations/dialogs/path_history.h"

#include <algorithm>

#include "core/settings.h"

namespace {

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
}

std::u16string SlotName(const std::u16string& prefix, int index) {
  return prefix + static_cast<char16_t>(u'0' + index % 10) ;
}

}  // namespace

CHistoryList::CHistoryList(std::u16string prefix, int capacity)
    : prefix_(std::move(prefix)), capacity_(std::clamp(capacity, 1, 10)) {}

void CHistoryList::Load() {
  items_.clear();
  for (int i = 0; i < capacity_; ++i) {
    auto value = RegGetString(SlotName(prefix_, i));
    if (value && !value->empty()) items_.push_back(std::move(*value));
  }
}

void CHistoryList::AddItem(std::u16string_view text) {
  std::erase_if(items_, [&](const std::u16string& item) { return EqualNoCase(item, text); });
  if (static_cast<int>(items_.size()) >= capacity_) items_.resize(static_cast<size_t>(capacity_ - 1));
  items_.insert(items_.begin(), std::u16string(text));
  Save();
}

void CHistoryList::Save() const {
  for (int i = 0; i < capacity_; ++i) {
    RegSetString(SlotName(prefix_, i), i < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(i)] : u"");
  }
}
