/*
 * Looks up a page's tab title by its template id, and shortens UTF-16 text without leaving half a
 * surrogate pair at its end.
 */
#include "operations/dialogs/property_page.h"

#include "core/language_ui.h"
#include "operations/dialogs/qt_text.h"

QString CPropertyPage::Title(const QString& englishTitle) const {
  const std::optional<std::u16string> title = GetPropertyPageTitle(templateId_);
  if (!title || title->empty()) return englishTitle;
  return ToQString(std::u16string_view(*title).substr(0, 127));
}

std::u16string CutTextWithoutSplitting(std::u16string_view text, size_t maxUnits) {
  if (text.size() <= maxUnits) return std::u16string(text);
  // With maxUnits 4 and a high surrogate at index 3, the result has 3 units.
  size_t cut = maxUnits;
  // A high surrogate at the end would lose its partner.
  if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
  return std::u16string(text.substr(0, cut));
}
