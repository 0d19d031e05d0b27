// Output files of saves and conversions: asking before an existing file is replaced, creating
// the output, and the two other ways an existing file is opened for the writers.
#pragma once

#include <string_view>

#include "platform/file_io.h"

// When 1, ConfirmReplaceExistingFile replaces without a question (the task command "UPDATE").
extern int g_replaceWithoutAsking;

// An output whose name is a symbolic link is written through it (platform/output_link.h). 0 to
// go on; -1, with a message naming `path`, when the links lead round in a loop or a dangling
// link names a file in a folder that does not exist.
int CheckOutputLinks(std::u16string_view path);
// 0 to go on (nothing there, or the user agreed and a read-only file was made writable), -1
// to stop.
int ConfirmReplaceExistingFile(std::u16string_view path);
// ConfirmReplaceExistingFile for the CUE sheet written beside a BIN image.
int ConfirmReplaceCueSheet(std::u16string_view binPath);
// CheckOutputLinks and ConfirmReplaceExistingFile, then creates the file for reading and writing
// as a part of the output being written (core/files.h, BeginOutput): under a hidden name beside
// the file `path` names until the output is complete. kNoFile on refusal or failure (the failure
// is shown).
platform::FileHandle CreateOutputFile(std::u16string_view path);
// CreateOutputFile of a BIN image, asking also before its CUE sheet is replaced.
platform::FileHandle CreateBinOutputFile(std::u16string_view path);
// The same without the question, for a save that has asked already; kNoFile on failure (shown).
platform::FileHandle CreateConfirmedOutputFile(std::u16string_view path);
// An existing file for reading and writing; kNoFile on failure.
platform::FileHandle OpenExistingFileReadWrite(std::u16string_view path);
// An existing file for reading; kNoFile on failure.
platform::FileHandle OpenFileReadShared(std::u16string_view path);
