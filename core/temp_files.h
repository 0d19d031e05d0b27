// The program's temporary files: one private work folder per process (made with mkdtemp, mode
// 0700, below the configured or the system's temporary folder), a list of temporary files that
// a job registers and deletes together, the folder-path creator of extractions, and unique
// temporary names. Deletions never follow symbolic links, so a link planted in the work folder
// cannot make the program delete anything outside it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

struct ImageDocument;

// The work folder's path with a trailing "/", or empty when it is not set up.
extern std::u16string g_tempWorkFolder;

// The prefix of the work folder's name; mkdtemp appends six random characters.
inline constexpr std::u16string_view kTempWorkFolderPrefix = u"$Velmorabinder$";

struct TempFileEntry {
  std::u16string path;
  platform::FileHandle handle = platform::kNoFile;
};
// The registered temporary files, deleted together by DeleteTempFiles. Guarded by
// g_tempFilesLock.
extern std::vector<TempFileEntry> g_tempFiles;
extern std::mutex g_tempFilesLock;

// Creates the work folder below "TempFolder" (when set) or the system's temporary folder, and
// holds a lock on it for as long as the process has it. Nothing is reported when it fails;
// g_tempWorkFolder then stays empty.
void InitTempWorkFolder();
// Removes the work folders that runs which ended without removing their own (a crash, a kill)
// left in the same place: the user's own folders of that name that no live run holds locked.
void RemoveWorkFoldersOfEndedRuns();
// Main-window creation: what crashed runs left is removed, then the work folder is made.
void PrepareTempWorkFolder();
// Main-window destruction: deletes the work folder and everything in it.
void RemoveTempWorkFolder();

// Deletes everything in the folder and then the folder itself (kept, emptied, under
// g_automation). Symbolic links are removed, never followed. Returns the number of folders
// that could not be removed.
int DeleteFolderTree(std::u16string_view folder);

// Creates every missing folder of the path up to its last "/" (the last component is the file
// to be written). When the folder part does not exist afterwards, the custom error text says so
// and g_lastErrorCode becomes ERR_CREATE_FOLDER. The document is not used.
void CreateDirectoryPath(ImageDocument* document, std::u16string_view path);

// Whether `bytes` more may be written into the folder and still leave the file system its
// reserve: a twentieth of its size, at least 1 GiB (half of a file system smaller than 2 GiB);
// $VELMORABINDER_TEMP_RESERVE_MB sets another in MiB. True when the free space cannot be
// learned. When false, the thread's last error is ENOSPC.
bool TempSpaceAllows(std::u16string_view folder, uint64_t bytes);
// That reserve of the folder's file system; 0 when its size cannot be learned.
uint64_t TempFolderReserve(std::u16string_view folder);

// Registers a temporary file (with an open handle or kNoFile); flush 1 deletes the whole list
// at once.
void AddTempFile(std::u16string_view path, platform::FileHandle handle, int flush);
// Closes each registered handle and deletes each file, in order; the list ends empty.
void DeleteTempFiles();

// A new, empty file with a unique name in the work folder, created exclusively and kept, so that
// no other process can take the name; its path, or empty when none could be made.
std::u16string MakeTempFileName();

// A new, empty, private folder (mkdtemp) inside the work folder, named `prefix` and six random
// characters, with a trailing "/"; empty when none could be made, which is shown with the reason
// (g_lastErrorCode ERR_CREATE_FOLDER). Whatever is written there goes with the work folder.
std::u16string MakeWorkSubfolder(std::string_view prefix);
// The same, telling nobody: empty with the reason in the thread's last system error.
std::u16string MakeWorkSubfolderQuietly(std::string_view prefix);

// The prefix of the work subfolders the files of a drag or copy out of a window are written to.
inline constexpr std::string_view kTransferFolderPrefix = "items-";
// Whether `path` lies inside such a folder of a work folder beside this run's (this window's or
// another's): files the program wrote once for a transfer and never changes, which go when the
// window that wrote them ends.
bool IsInTransferFolder(std::u16string_view path);
