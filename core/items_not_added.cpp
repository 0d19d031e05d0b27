/*
 * Collects the paths an add did not reach and shows them in one message. The list is per thread,
 * so ReportItemsNotAdded must run on the thread that noted them.
 */
#include "core/items_not_added.h"

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/formatting.h"
#include "core/language.h"
#include "core/messages.h"

namespace {

// Each add runs on one thread from start to end: the window's scanner or the console.
thread_local std::vector<std::u16string> t_notAdded;

}  // namespace

// A cancelled add does not count as a failure.
bool AddStoppedOnFailure() {
  const int code = g_lastErrorCode.load();
  return code != ERR_NONE && code != ERR_CANCELLED;
}

void NoteItemNotAdded(std::u16string_view diskPath) { t_notAdded.emplace_back(diskPath); }

void ReportItemsNotAdded() {
  if (t_notAdded.empty()) return;
  std::u16string text =
      GetLangString(0, u"The add stopped at the item named before. These items were not added either:");
  text += u"\r\n";
  for (const std::u16string& path : t_notAdded) {
    text += u"\r\n";
    text += EscapeControlCharacters(path);
  }
  // Emptied before the box opens, so the next add starts with no old paths.
  t_notAdded.clear();
  AppMessageBox(text, MB_OK | MB_ICONERROR);
}
