// Makes a document's directory tree ready for the ISO 9660 / Joliet writer (ECMA-119 with the
// Joliet extension): "." and ".." entries, unique ISO 9660 and Joliet names per folder, the
// directory record lengths, each folder's entries linked in ISO order (writer.nextIso) and in
// Joliet order (writer.nextJoliet), the directory sizes and the byte sizes of both path tables.
//
// Only the write-side fields of the tree change (isoName, jolietName, isoRecord name and record
// length, the writer fields); the user's long names are never touched. Names are unique by exact
// comparison: this system keeps names that differ only in case as different files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/progress.h"

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;
struct NameIndex;

// Byte lengths of one ISO and one Joliet path table, summed while the tree is prepared. Defined
// here; the writer clears both before each image write (FreeWriterState) and turns them into
// sector counts.
extern uint32_t g_isoPathTableSize;
extern uint32_t g_jolietPathTableSize;

// Largest ISO 9660 directory record; a longer one cannot be written.
inline constexpr int kMaxIsoRecordLength = 255;
// Highest number tried when a unique name is generated ("NAME~999999.EXT").
inline constexpr int kMaxNameNumber = 999999;

// 1 when the tree is ready; 0 when a step failed or the job was cancelled. A failure that the
// user must learn of (a name that cannot be made unique, a record too long) has been shown and
// g_lastErrorCode is set (ERR_CANCELLED for a cancel or a reported failure).
int PrepareTreeForWriting(ImageDocument* doc, ProgressCallbacks* callbacks);

// 0 success, -1 failure; the walks stop at the first failing folder.
int ComputeRecordSizesTree(ImageDocument* doc, TreeFolder* folder, ProgressCallbacks* callbacks);
int SortFolderTree(ImageDocument* doc, TreeFolder* folder, ProgressCallbacks* callbacks);
int ComputeFolderRecordSizes(ImageDocument* doc, TreeFolder* folder, ProgressCallbacks* callbacks);

// Adds the missing "." and ".." entries at the head of the folder's list ("." first). Each is a
// fresh entry: nothing the folder's own entry owns is shared with it. 0, or -1 without memory.
int AddDotEntries(TreeFolder* folder);

// Names every entry of the folder (ISO, then Joliet when Joliet or UDF is written). 0, or -1 on
// a cancel or when an entry could not be given a unique name (then reported, see above).
int AssignFolderNames(ImageDocument* doc, TreeFolder* folder, ProgressCallbacks* callbacks);

// The names of one folder while it is named: the ISO and Joliet names given so far (exact
// comparison), and the entries' long names, exactly and ignoring case (the tree's NameIndex).
struct FolderNameSets {
  std::unordered_set<std::string> isoNames;
  std::unordered_set<std::u16string> jolietNames;
  std::unordered_set<std::u16string> longNames;
  NameIndex* longNameIndex = nullptr;  // owned
  // Next number to try per numbered stem (the name with number 0): names only accumulate while
  // a folder is named, so a number refused once stays refused.
  std::unordered_map<std::string, int> nextIsoNumber;
  std::unordered_map<std::u16string, int> nextJolietNumber;

  FolderNameSets();
  ~FolderNameSets();
  FolderNameSets(const FolderNameSets&) = delete;
  FolderNameSets& operator=(const FolderNameSets&) = delete;
  // Forgets every name; the long names of the folder's entries are entered again.
  void Reset(const TreeFolder* folder);
};
// 1, or 0 when no unique ISO name was found (the entry keeps none).
int AssignIsoName(ImageDocument* doc, TreeEntry* entry, FolderNameSets& names);
// 1, or 0 when no unique Joliet name was found (the entry keeps none).
int AssignJolietName(ImageDocument* doc, TreeEntry* entry, FolderNameSets& names);

// The candidate names. number -1 asks for the plain name (which may still come back numbered
// when the plain name does not fit). limit is in bytes for ISO, in UTF-16 units for Joliet.
std::string MakeIsoName(const ImageDocument* doc, const TreeEntry* entry, std::u16string_view longName, int limit,
                        int number);
std::u16string MakeJolietName(const ImageDocument* doc, const TreeEntry* entry, std::u16string_view longName,
                              int limit, int number);

// Joliet side of one folder: record lengths, the Joliet order, the Joliet directory size and the
// folder's share of g_jolietPathTableSize. 0, or -1 when a Joliet record would pass 255 bytes.
int SortFolderEntries(ImageDocument* doc, TreeFolder* folder);

// Link the folder's entries (nextEntry list) into ISO or Joliet order; the first entry of the
// order is returned (also stored in folder->writer.firstIso / firstJoliet).
TreeEntry* SortIsoEntries(TreeFolder* folder);
TreeEntry* SortJolietEntries(TreeFolder* folder);

// <0, 0, >0. ISO: 8-bit names as stored ("." is "\0", ".." is "\1"); '.' sorts before every other
// byte and ';' before '.', a prefix first. Joliet: entries without a name first, then the names
// as UCS-2 big-endian bytes (ECMA-119 9.3 ordering as Joliet readers expect), a prefix first.
int CompareIsoNames(std::string_view a, std::string_view b);
int CompareJolietNames(const TreeEntry* a, const TreeEntry* b);

// Directory size of a list linked through nextIso (iso true) or nextJoliet: a record that would
// reach the end of a 2048-byte sector starts at the next one.
uint32_t SumDirectorySize(const TreeEntry* first, bool iso);
