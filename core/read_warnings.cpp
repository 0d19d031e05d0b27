/*
 * Turns a document's read-warning bits and left-out entries into user text and shows both in one
 * message box. Each entry becomes one line ending in CR LF, labelled by whether its reason marks
 * it as kept in the tree or missing from it. The entry texts can also be built without the box.
 */
#include "core/read_warnings.h"

#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/left_out_entries.h"
#include "core/messages.h"

std::u16string DirectoryReadWarningText(std::u16string_view documentPath, uint32_t readWarningBits) {
  // Bits above the lowest two are ignored; with both set (3), the directory-structure text wins
  // over the end-of-file one.
  if ((readWarningBits & 3) == 0) return {};
  // The translated text may carry one "%s" for the path; it is filled in here rather than used
  // as a format, so a translation cannot make the path (or anything else) be interpreted.
  return FillPathIntoText((readWarningBits & 2) ? GetLangString(30600, u"Error found while reading the directory structure.")
                                                : GetLangString(30590, u"Unexpected end of file found."),
                          documentPath);
}

std::u16string LeftOutEntriesText(const std::vector<const LeftOutEntry*>& entries) {
  std::u16string text;
  for (const LeftOutEntry* entry : entries) {
    const std::u16string reason = LeftOutEntryText(*entry);
    text += IsKeptEntryNote(entry->reason) ? DamagedEntryLine(entry->path, reason) : NotListedLine(entry->path, reason);
  }
  return text;
}

namespace {

std::u16string NamedLine(std::u16string line, std::u16string_view path, std::u16string_view reason) {
  line += u' ';
  // Only the path is escaped here, so a line break in a name cannot split the entry's line; the
  // reason is appended unchanged.
  line += EscapeControlCharacters(path);
  line += u" ...    ";
  line += reason;
  line += u"\r\n";
  return line;
}

}  // namespace

std::u16string NotListedLine(std::u16string_view path, std::u16string_view reason) {
  return NamedLine(GetLangString(0, u"Not listed:"), path, reason);
}

std::u16string DamagedEntryLine(std::u16string_view path, std::u16string_view reason) {
  return NamedLine(GetLangString(0, u"Damaged:"), path, reason);
}

bool ShowDocumentReadWarnings(ImageDocument* document) {
  if (document == nullptr || ((document->readWarnings & 3) == 0 && document->leftOutEntries.empty())) return false;
  std::u16string text = DirectoryReadWarningText(document->imagePath, document->readWarnings);
  // The warning has no line end of its own, unlike the entry lines; when no entries follow, the
  // loop below strips this one again.
  if (!text.empty()) text += u"\r\n";
  text += LeftOutEntriesText(document->leftOutEntries.Inside(u"", true));
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  AppMessageBox(text, MB_ICONINFORMATION);
  return true;
}
