// The one way an image or archive file becomes a document: the frame, the console commands,
// the converter, the burner and the virtual drives all open files through OpenImageFile. It
// resolves companion sheets and multi-volume sets, and when the image readers do not know the
// file, tries partitioned disk images, WIM images and archives in turn.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_io.h"

struct ImageDocument;

// Flags of the operation service OpenImageFile(path, openFlags) (core/services.h).
enum OpenImageFlags : int {
  OPEN_FLAG_ADD_TO_RECENT = 1,
  OPEN_FLAG_TRY_OTHER_KINDS = 2,
  OPEN_FLAG_ARCHIVE_HANDLER = 4,
};

// The opened document, or null with g_lastErrorCode 2 (the reason already shown). With
// deferFolderReads, the image's reader may leave subfolders for ReadDeferredFolder.
ImageDocument* OpenImageFile(std::u16string_view path, int addToRecent, int tryOtherKinds, int archiveHandler,
                             bool deferFolderReads = false);

// The image and sheet a path stands for: a sheet opens its image; an image takes a companion
// sheet beside it. `kind` 1 when the path was the sheet, else 2. False when there is nothing
// to open (reported).
bool ResolveImageFile(std::u16string_view path, std::u16string* imagePath, std::u16string* sheetPath, int* kind);

// Openers of other document kinds that live outside the operations (disk images with
// partitions, WIM images); each returns a document or null with an open code. Registered by
// their modules; absent ones are skipped.
struct OtherKindOpeners {
  ImageDocument* (*openPartition)(std::u16string_view path, platform::FileHandle file, int* code) = nullptr;
  ImageDocument* (*openWim)(std::u16string_view path, platform::FileHandle file, int* code) = nullptr;
};
extern OtherKindOpeners g_otherKindOpeners;

// Called with the path that should enter the recent-files list (the windowed program sets it).
extern void (*g_addRecentFile)(std::u16string_view path);
// Empties the recent-files list and stores it empty; null when the window has no such list.
extern void (*g_clearRecentFiles)();
