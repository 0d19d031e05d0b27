/*
 * Turns a failure to keep the record of unfinished outputs into text for the user: a callback
 * registered with the output registry shows a warning box, and a separate query words the refusal
 * of one replacement, both sharing one folder-and-reason helper.
 */
#include "core/output_record_notice.h"

#include <cerrno>

#include "core/language.h"
#include "core/messages.h"
#include "platform/last_error.h"
#include "platform/output_registry.h"
#include "platform/utf.h"

namespace {

// "FOLDER (REASON)" of the record that could not be made.
std::u16string RecordFolderAndReason(const std::string& folder, int error) {
  // With no path to name, a placeholder takes its place, so the reason in parentheses never stands
  // alone.
  std::u16string text = folder.empty() ? GetLangString(0, u"(no settings folder)") : platform::Utf8ToUtf16(folder);
  text += u" (" + platform::SystemErrorText(error) + u")";
  return text;
}

void TellRecordNotKept(const std::string& folder, int error) {
  std::u16string text = GetLangString(0, u"The record of unfinished outputs cannot be kept in:");
  text += u"\r\n" + RecordFolderAndReason(folder, error) + u"\r\n\r\n";
  text += GetLangString(0, u"Should this run be killed, the hidden files (.vbx...) it writes stay behind, and no "
                           u"file is replaced while a volume set waits for its next volume.");
  AppMessageBox(text, MB_OK | MB_ICONWARNING);
}

}  // namespace

void InstallOutputRecordNotice() { platform::output_registry::SetRecordFailureReporter(&TellRecordNotKept); }

std::u16string UnrecordedReplaceText(int error) {
  // ENOLCK only selects this explanation; the reason shown is the registry's own error, so ENOLCK
  // with a recorded EACCES prints the text for EACCES.
  const int why = platform::output_registry::RecordError();
  if (error != ENOLCK || why == 0) return {};
  return GetLangString(0, u"The file of this name is not set aside while the set waits for its next volume: the "
                          u"record that would put it back cannot be kept in ") +
         RecordFolderAndReason(platform::output_registry::RecordFolderPath(), why) + u".";
}
