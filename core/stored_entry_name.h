// The name an entry takes in a document: what the document's file system can store of the name
// it comes with. A FAT volume is written as the user edits it, and its long names are UTF-16 text
// that other systems read; a byte of a disk name that is not UTF-8 (carried as a lone surrogate)
// is no character, so it becomes "_" there, and the user sees the change in the name-change
// notice, as a save to UDF shows it. Every other document keeps the name as it is (its writer
// maps what its format cannot hold when it saves).
#pragma once

#include <string>
#include <string_view>

struct ImageDocument;

// The name to give an entry called `name` in `doc`; when it differs, the user has been told.
std::u16string EntryNameToStore(const ImageDocument* doc, std::u16string_view name, bool isFolder);
