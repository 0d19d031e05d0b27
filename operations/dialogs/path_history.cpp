/*
 * Keeps a short list of recent texts in numbered settings, rewriting all its slots after each
 * addition.
 */
#include "operations/dialogs/path_history.h"

#include <algorithm>

#include "core/settings.h"

namespace {

std::u16string SlotName(const std::u16string& prefix, int index) {
  return prefix + static_cast<char16_t>(u'0' + index % 10) ;
}

}  // namespace

// The capacity is held to 1 to 10 because SlotName adds a single digit; an eleventh slot would
// share the name of slot 0.
CHistoryList::CHistoryList(std::u16string prefix, int capacity)
    : prefix_(std::move(prefix)), capacity_(std::clamp(capacity, 1, 10)) {}

void CHistoryList::Load() {
  items_.clear();
  for (int i = 0; i < capacity_; ++i) {
    auto value = RegGetString(SlotName(prefix_, i));
    if (!value || value->empty()) break;
    items_.push_back(std::move(*value));
  }
}

void CHistoryList::AddItem(std::u16string_view text) {
  std::erase(items_, text);
  if (static_cast<int>(items_.size()) >= capacity_) items_.resize(static_cast<size_t>(capacity_ - 1));
  items_.insert(items_.begin(), std::u16string(text));
  Save();
}

// Unused slots are written as empty, which is where Load stops.
void CHistoryList::Save() const {
  for (int i = 0; i < capacity_; ++i) {
    RegSetString(SlotName(prefix_, i), i < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(i)] : u"");
  }
}
