/*
 * Passes names through unchanged unless the document has a FAT volume, where unpaired surrogates
 * are replaced and any resulting difference goes to ConfirmNameChange.
 */
#include "core/stored_entry_name.h"

#include "core/image_document.h"
#include "core/services.h"
#include "platform/utf.h"

std::u16string EntryNameToStore(const ImageDocument* doc, std::u16string_view name, bool isFolder) {
  if (doc == nullptr || doc->fatVolume == nullptr) return std::u16string(name);
  std::u16string stored = platform::ReplaceUnpairedSurrogates(name);
  if (stored != name) ConfirmNameChange(name, stored, isFolder ? 1 : 0);
  return stored;
}
