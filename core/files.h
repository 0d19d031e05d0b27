// Files with 64-bit offsets and the path helpers every subsystem uses. Openers return kNoFile on
// failure; functions report by their return value and leave the system's error code in the
// thread's last system error (platform/last_error.h) for the caller to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

// Offset for WriteAt: write at the current position.
inline constexpr uint64_t kCurrentFilePosition = UINT64_MAX;

// An existing file for reading; kNoFile on failure.
FileHandle OpenFileRead(std::u16string_view path);
// Creates or empties the file, for reading and writing; kNoFile on failure.
FileHandle CreateOrTruncateFile(std::u16string_view path);

// Outputs that appear under their final names only when complete (platform/pending_output.h):
// between BeginOutput and EndOutput, the files made by CreateOutputPart are written under hidden
// names beside their final names; the outermost EndOutput renames them when the output is
// complete and removes them otherwise. Outside an output CreateOutputPart is CreateOrTruncateFile.
void BeginOutput();
// False when a rename failed (the last system error says why); nothing of the output is left.
bool EndOutput(bool complete);
// Creates the file of an output for reading and writing; kNoFile on failure.
FileHandle CreateOutputPart(std::u16string_view path);
// Opens the file of `path` again: the hidden file while it is a pending part of the output.
FileHandle OpenOutputPart(std::u16string_view path, platform::OpenMode mode);
// Removes the pending part of `path`, or else a regular file under that name (a volume of an
// earlier, longer set).
void DiscardOutputPart(std::u16string_view path);
// Renames the parts written so far (a volume set paused for the next medium); false when a
// rename failed.
bool CommitOutputPartsSoFar();
// A file an output named early (CommitOutputPartsSoFar) that its failed end took back: `error`
// 0 when it was removed, else the system error that kept it.
struct WithdrawnOutputPart {
  std::u16string path;
  int error = 0;
  bool restored = false;  // the file it had replaced is back
};
// What the last failed EndOutput took back; asked once.
std::vector<WithdrawnOutputPart> TakeWithdrawnOutputParts();
// Closes a handle other than kNoFile: 1 when closed, 0 on failure or for kNoFile.
int CloseHandleSafe(FileHandle file);

// The size; 0 when it cannot be read.
uint64_t GetFileSize64(FileHandle file);
// Moves to an absolute offset; true when the low 32 bits of where it landed equal the offset's.
bool SeekFile64(FileHandle file, uint64_t offset);
// The current position; false on error.
bool GetFilePos64(FileHandle file, uint64_t* position);

// Reads `count` bytes at `offset` and leaves the position behind them. True only when all came.
bool ReadAt(FileHandle file, void* buffer, uint64_t offset, size_t count);
// The same; the number of bytes read (short at the end of the file), or -1 on error.
int64_t ReadAtCount(FileHandle file, void* buffer, uint64_t offset, size_t count);
// Reads at the current position; true only when all `count` bytes came.
bool ReadExact(FileHandle file, void* buffer, size_t count);
// Writes at `offset`, or at the current position for kCurrentFilePosition (-1); the position
// ends behind the bytes written. The number of bytes written; a full disk gives the partial
// count, not a failure; -1 when the seek or the write failed.
int64_t WriteAt(FileHandle file, const void* buffer, uint64_t offset, size_t count);
// Writes the text in the ANSI code page (at most 262,144 bytes, no terminator) at `offset`;
// that length, or -1 when the conversion gave nothing or the write was short.
int64_t WriteAnsiTextAt(FileHandle file, std::u16string_view text, uint64_t offset);

// The status of a path (type and permission bits, 64-bit size, times); 0, or -1 when the path
// cannot be reached.
using FileInfo = platform::FileStat;
int QueryFileInfo(std::u16string_view path, FileInfo* info);

// Path helpers. The names say "backslash"; on disk the separator is "/".
char16_t* FindLastBackslash(char16_t* path);
const char16_t* FindLastBackslash(const char16_t* path);
bool EndsWithBackslash(const char16_t* path);
bool EndsWithBackslash(std::u16string_view path);
// Appends "/" unless present; the new length, 0 for null. The buffer must have room for one more.
int AppendBackslash(char16_t* path);
int AppendBackslash(std::u16string& path);
// Removes one trailing "/"; the new length, 0 for null.
int RemoveTrailingBackslash(char16_t* path);
int RemoveTrailingBackslash(std::u16string& path);

// A 64-bit value and its two 32-bit words, low word first.
void SplitInt64(uint64_t value, uint32_t* low, uint32_t* high);
void MakeInt64(uint32_t low, uint32_t high, uint64_t* value);
