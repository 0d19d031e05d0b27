// Extraction: copies items of the current document (the tree of an opened image, the tracks of
// a Video CD) to files and folders on disk. ExtractItems runs ExtractJob, which walks the
// selected-item list and, per file, asks before overwriting, creates the output, copies the data
// in chunks of at most 32 KB (a Video CD track reads as its RIFF/CDXA file, core/entry_data.h)
// and dates the file from the image. Archive documents go whole to the archive engine.
//
// Names come from the image and are untrusted. A target path is built only from components that
// are not empty, ".", ".." and hold no "/"; outputs are then reached component by component from
// the extraction folder with O_NOFOLLOW, so neither a crafted name nor a symbolic link planted
// in the destination makes anything be written outside the chosen folder. Such an entry, and one
// the disk refuses, is named and passed over; the job writes the rest and then fails
// (core/unwritten_entries.h), as it does for what the readers left out of the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "platform/file_io.h"
#include "platform/pending_file.h"

struct ArchiveTargetLayout;
struct ImageDocument;
struct TreeEntry;
struct TreeFolder;

// Settings of the next extraction (the Extract dialog and the views set them).
extern int g_extractAllFiles;        // paths from the root folder; reset after every job
extern int g_openFolderAfterExtract;
extern int g_overwriteAll;           // never ask, overwrite
extern int g_overwriteSilently;      // overwrite without asking (work-folder extractions)
extern TreeFolder* g_extractBaseFolder;  // relative paths start here
extern std::u16string g_extractPathBuffer;  // the last target path built
extern std::u16string g_audioFileNameFormat;
// The folder every output of the running extraction must stay inside (set by the job and the
// console executor; empty = no containment beyond the name checks).
extern std::u16string g_extractRootFolder;

inline constexpr size_t kExtractChunkBytes = 32768;   // the progress step
inline constexpr size_t kExtractIoBytes = size_t{1} << 20;  // one read and one write of file data

// The ripper of the audio-track items of a selection (the audio subsystem registers it): one
// track into the folder.
using AudioTrackRipper = void (*)(ProgressCallbacks* callbacks, ImageDocument* document, int track,
                                  std::u16string_view folder);
void SetAudioTrackRipper(AudioTrackRipper ripper);

// The job; always 0. `callbacks` null in console mode.
int ExtractJob(ProgressCallbacks* callbacks);
// Writes what `layout` plans of an archive document into `folder`. Where a password turns out
// wrong (a file of another password, in an archive made in steps) it asks whether to try again
// (on the console or in the window) and goes on from that file with the next password; declined,
// every entry left unwritten is named.
void ExtractArchiveAskingPasswords(ProgressCallbacks* callbacks, ImageDocument* document, std::u16string_view folder,
                                   ArchiveTargetLayout& layout);
// Extracts the folder's entries and, below it, its subfolders (depth-limited, cycle-checked).
void ExtractFolderContents(ProgressCallbacks* callbacks, ImageDocument* document, TreeFolder* folder,
                           std::u16string_view targetFolder);
// Names, as entries not written, what the document's readers left out of the tree inside
// `folder` (see core/left_out_entries.h).
void ReportLeftOutEntries(ImageDocument* document, const TreeFolder* folder);
// 1 done or skipped, 0 declined or cancelled, -1 failed (reported).
int ExtractItem(ProgressCallbacks* callbacks, ImageDocument* document, TreeEntry* entry, std::u16string_view target);
// WriteExtractedFile's answer when the entry's own data could not be read (the document is
// otherwise readable; the reader's reason is in the last error text).
inline constexpr int kExtractEntryUnreadable = -2;
// 1, 0 cancelled, -1 failed, kExtractEntryUnreadable.
int WriteExtractedFile(ProgressCallbacks* callbacks, ImageDocument* document, TreeEntry* entry,
                       std::u16string_view target, platform::FileHandle output);

// destination + the entry's folder path from g_extractBaseFolder + its name ("/" after a
// folder); also left in g_extractPathBuffer. Nothing when a component cannot be a safe file
// name. The path may be longer than the system takes in one call: outputs are made one name at
// a time (CreateExtractTarget).
std::optional<std::u16string> BuildExtractTargetPath(ImageDocument* document, const TreeEntry* entry,
                                                     std::u16string_view destination);
// The name when it holds no "/"; the part after the last "/" when the user accepts it (files
// only); nothing otherwise.
std::optional<std::u16string> RepairFileName(std::u16string_view name, int isFolder);
std::u16string_view SkipToFileName(std::u16string_view path);

// 0 go on (nothing there, a folder there, or yes), -1 skip. Stores the answer in g_overwriteMode.
int ConfirmOverwrite(std::u16string_view path, TreeEntry* entry, int trackIndex);
// ANSWER_YES ... ANSWER_CANCEL.
int AskOverwrite(std::u16string_view path, TreeEntry* entry, int trackIndex);
// Sets the access and modification times from a 7-byte ISO 9660 directory date (years since
// 1900 as an unsigned byte, offset from GMT in signed quarter hours).
void SetExtractedFileTime(platform::FileHandle output, const uint8_t* isoDate);
// "Extract failed!" with the path and the error text, unless nothing or a cancel is recorded.
void ReportExtractFailure(std::u16string_view path);

// Creates the hidden output file of a target path beside its final name (see PendingFile):
// inside g_extractRootFolder every folder on the way is made (when missing) and entered without
// following links. False with the system error set.
bool CreateExtractTarget(std::u16string_view path, platform::PendingFile* file);
// The modification time of a 7-byte ISO 9660 directory date.
struct timespec ExtractedFileTime(const uint8_t* isoDate);
// Makes a folder the same way; true when it exists afterwards.
bool CreateExtractFolder(std::u16string_view path);
