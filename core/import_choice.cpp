/*
 * Settles which import row is taken when nobody is asked.
 */
#include "core/import_choice.h"

int DefaultImportRow(const ImportChoice& choice) {
  const int count = static_cast<int>(choice.rows.size());
  if (count == 0) return -1;
  // An index outside the rows falls back to row 0, keeping the accesses below in range.
  const int preselected = choice.preselected >= 0 && choice.preselected < count ? choice.preselected : 0;
  if (choice.rows[static_cast<size_t>(preselected)].usable) return preselected;
  for (int i = 0; i < count; ++i) {
    if (choice.rows[static_cast<size_t>(i)].usable) return i;
  }
  return preselected;
}
