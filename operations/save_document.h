// Saving the current document to a path: as a disc image (ISO 9660/Joliet/UDF in a plain or a
// raw BIN file with its CUE sheet) or as a zip or 7z archive through the archive library,
// optionally split into volumes. The output is always written to a new file; when a file of
// that name exists (the document's own source among them) the new file is made beside it and
// renamed over it only once it is complete, so a failed save leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>

struct ImageDocument;

// The path of the output being written (volume and sector writers name it in messages).
extern std::u16string g_outputImagePath;
// 1 while the document is saved onto the file it was opened from.
extern int g_savingOverSource;
// The "apply to all" answer of the name-change notice; cleared when a save starts.
extern int g_nameChangeAll;

// 0 success, -1 failure (the cause in g_lastErrorCode). outputKind -1: from the path's
// extension; in a console run the kind and the archive sub-kind of the command line win.
int SaveDocument(std::u16string_view path, int outputKind);

// Save As of the window: the file written is exactly the type the user chose, which the path's
// extension names. A split document is refused for a type without volumes of its own (rather
// than written as a KVF set), and a self-extracting document is written as that type.
int SaveDocumentAsChosen(std::u16string_view path);

// The output kind for the path (outputKind -1: by extension) with the file to write and, when
// an existing file is replaced, its path; -1 with g_lastErrorCode 2.
int ResolveSaveTarget(std::u16string_view path, int outputKind, std::u16string* target, std::u16string* replaced);

// True when a change of the document's label alone can be saved by rewriting the volume
// descriptors in its own file: the descriptors were read from it and lie there as plain sectors.
bool LabelSavesInPlace(const ImageDocument* document);

// Rewrites the volume descriptors of the current document's image in its own file. 0 / -1.
int SaveImageDescriptorsInPlace(std::u16string_view path);

// Tells the user that the writer stores a name differently, unless told not to.
void ConfirmDocumentNameChange(std::u16string_view oldName, std::u16string_view newName, int isFolder);

// True when both paths name the same existing file (same device and inode).
bool IsSameFile(std::u16string_view a, std::u16string_view b);

// True when saving the document to `path`, the file it was opened from, writes that file again
// in its own format with everything it held (a FAT disk image is written back as one). False
// when the save would write another format in its place: then SaveDocument asks before it
// replaces the file, and Save goes to Save As.
bool SavingOverSourceKeepsFormat(const ImageDocument* doc, std::u16string_view path);
