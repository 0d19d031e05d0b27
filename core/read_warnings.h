// What the readers of an opened document could not read, said to the user: the directory-read
// warning and the entries left out of the tree, for the front ends that show the rest (the
// window's open, a mount) and the listing that names them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ImageDocument;
struct LeftOutEntry;

// The directory-read warning of readWarningBits (bit 1: the directory structure was damaged,
// else bit 0: the file ended early), with the document's path; empty when neither bit is set.
std::u16string DirectoryReadWarningText(std::u16string_view documentPath, uint32_t readWarningBits);

// "Not listed: PATH ...    REASON" and a line end for each entry, as a listing names them; an
// entry the tree holds all the same (IsKeptEntryNote) reads "Damaged: PATH ...    REASON".
std::u16string LeftOutEntriesText(const std::vector<const LeftOutEntry*>& entries);
// One line of such a text: "Not listed: PATH ...    REASON", control characters shown escaped.
std::u16string NotListedLine(std::u16string_view path, std::u16string_view reason);
// The line of an entry that is listed but damaged: "Damaged: PATH ...    REASON".
std::u16string DamagedEntryLine(std::u16string_view path, std::u16string_view reason);

// The directory-read warning of the document (ShowDirectoryReadWarnings), followed by what its
// readers left out of its tree, in one message; also the entries alone when there is no
// warning. False when there is nothing to say.
bool ShowDocumentReadWarnings(ImageDocument* document);
