#include "core/read_warnings.h"

#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/left_out_entries.h"
#include "core/messages.h"

std::u16string LeftOutEntriesText(const std::vector<const LeftOutEntry*>& entries) {
  std::u16string text;
  for (const LeftOutEntry* entry : entries) {
    text += GetLangString(0, u"Not listed:");
    text += u' ';
    text += EscapeControlCharacters(entry->path);
    text += u" ...    ";
    text += LeftOutReasonText(entry->reason);
    text += u"\r\n";
  }
  return text;
}

bool ShowDocumentReadWarnings(ImageDocument* document) {
  if (document == nullptr || ((document->readWarnings & 3) == 0 && document->leftOutEntries.empty())) return false;
  std::u16string text;
  if (document->readWarnings & 3) {
    text = FillPathIntoText((document->readWarnings & 2)
                                ? GetLangString(30600, u"Error found while reading the directory structure.")
                                : GetLangString(30590, u"Unexpected end of file found."),
                            document->imagePath) +
           u"\r\n";
  }
  text += LeftOutEntriesText(document->leftOutEntries.Inside(u"", true));
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  AppMessageBox(text, MB_ICONINFORMATION);
  return true;
}
