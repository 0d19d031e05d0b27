// The image document: the one record that stands for an open or new disc image, disk image,
// archive or audio CD project. Every reader, writer, container and view works on it; the
// current one is g_currentDocument and the folder the file list shows is g_currentFolder.
//
// The record is a plain struct owned through raw pointers because the whole program passes it
// around that way: AllocImageDocument makes one, FreeImageDocument frees it with everything it
// owns. The states of readers and containers live in other modules; the document keeps one
// pointer per state (forward-declared types) and frees each through the release function its
// module registered (RegisterDocumentStateRelease), so this core never links against them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/directory_tree.h"
#include "core/entry_data.h"
#include "core/image_source.h"
#include "core/left_out_entries.h"
#include "core/owned_item_files.h"
#include "platform/file_io.h"

// States owned by the document whose modules live outside the core.
struct DaaContext;
struct KvfContext;
struct XdiContext;
struct DiscLayout;
struct FatVolume;
struct FatSectorCache;
struct VirtualImage;
struct HfsVolume;
struct HfsPlusVolume;
struct VlrfsVolume;
struct WimState;
struct NtfsVolume;
struct Ext2Volume;
struct VhdState;
struct VdiState;
struct IsoDeferredTree;
struct VmdkState;
struct BlockMap;
struct ArchiveState;
struct UdfVolume;
struct UdfPartitionMap;
struct NrgState;
struct BootCatalog;
struct DuplicateTables;

// Document kinds. 0..22 are rows of g_imageFormats.
enum DocumentKind : int {
  DOC_KIND_UNKNOWN = -1,
  DOC_KIND_ISO = 0,
  DOC_KIND_BIN = 1,
  DOC_KIND_DAA = 2,
  DOC_KIND_NRG = 3,
  DOC_KIND_DMG = 4,
  DOC_KIND_UIF = 5,
  DOC_KIND_ISZ = 6,
  DOC_KIND_KVF = 7,
  DOC_KIND_XDI = 8,
  DOC_KIND_AUDIO = 100,
  DOC_KIND_PARTITION = 150,
  DOC_KIND_ARCHIVE = 151,
  DOC_KIND_WIM = 152,
  DOC_KIND_GUESSED_LAYOUT = 1000,  // 1000..1007
  DOC_KIND_GUESSED_LAYOUT_LAST = 1007,
};

// Whether a file written as `kind` keeps an archive comment (a 7z archive keeps none).
inline constexpr bool KindStoresComment(int kind, bool sevenZip) {
  return kind == DOC_KIND_DAA || kind == DOC_KIND_XDI || kind == DOC_KIND_KVF || (kind == DOC_KIND_ARCHIVE && !sevenZip);
}

inline constexpr bool IsGuessedLayoutKind(int kind) {
  return kind >= DOC_KIND_GUESSED_LAYOUT && kind <= DOC_KIND_GUESSED_LAYOUT_LAST;
}

// Indexes of ImageDocument::volumeTexts (the textKind of GetVolumeText / SetVolumeText).
enum VolumeTextKind : int {
  VOLUME_TEXT_LABEL = 0,
  VOLUME_TEXT_SYSTEM = 1,
  VOLUME_TEXT_VOLUME_SET = 2,
  VOLUME_TEXT_PUBLISHER = 3,
  VOLUME_TEXT_PREPARER = 4,
  VOLUME_TEXT_APPLICATION = 5,
  VOLUME_TEXT_COPYRIGHT = 6,
  VOLUME_TEXT_ABSTRACT = 7,
  VOLUME_TEXT_BIBLIOGRAPHIC = 8,
  VOLUME_TEXT_COUNT = 9,
};
inline constexpr std::size_t kVolumeTextMaxChars = 511;

// Open codes of OpenImageDocument (ReportImageOpenError turns them into messages).
enum ImageOpenCode : int {
  OPEN_OK = 0,
  OPEN_CANCELLED = 1,
  OPEN_OUT_OF_MEMORY = 6,
  OPEN_TOO_LARGE = 7,
  OPEN_UNRECOGNISED = 8,
  OPEN_TREE_UNREADABLE = 9,
  OPEN_PASSWORD_REQUIRED = 14,
  OPEN_VERSION_MISMATCH = 15,
  OPEN_WRONG_PASSWORD = 19,
};

// Largest accepted image file: exactly 2^60 bytes passes.
inline constexpr uint64_t kMaxImageFileSize = uint64_t{1} << 60;

// Raw staging: 64 stored sectors of up to 3,168 bytes.
inline constexpr int kStagingSectors = 64;
inline constexpr int kMaxStoredSectorSize = 3168;
inline constexpr std::size_t kSectorBufferSize = std::size_t{kStagingSectors} * kMaxStoredSectorSize;  // 202,752

inline constexpr int kPasswordBytes = 257;
struct PasswordField {
  int32_t isSet = 0;
  std::array<char, kPasswordBytes> text{};  // 8-bit (ANSI) text, NUL-terminated
};

// Volume split settings of the next save, also taken over from an opened container.
struct SaveOptions {
  int32_t splitIntoVolumes = 0;
  uint64_t volumeSize = 0;
  int32_t volumeNaming = 0;         // naming scheme of the volume files
  int32_t pauseBetweenVolumes = 0;
  int32_t selfExtracting = 0;       // save as a self-extracting executable
};

// The fields the burn setup fills for the image writer when a session is appended.
struct DiscSessionInfo {
  int32_t appendToDisc = 0;
  int32_t sessionsOnDisc = 0;
  int32_t nextWritableAddress = -1;
  std::unique_ptr<uint8_t[]> previousSessionCopy;  // first sectors of the previous session
  int32_t previousSessionSectors = 0;              // sectors held by previousSessionCopy
  char16_t driveLetter = 0;                        // the drive holding the disc; 0 none
};

struct ImageDocument {
  // --- files and paths ---
  std::u16string imagePath;
  std::u16string sheetPath;         // companion CUE or MDS sheet; empty = none
  int32_t openedBySheet = 0;        // the user named the sheet; it is then the display name
  std::u16string outputPath;
  FileHandle imageFile = kNoFile;
  // The image's bytes when they come from inside a compressed stream or an archive (then
  // imageFile is kNoFile); read through ReadImageFileBytes.
  std::unique_ptr<ImageByteSource> byteSource;
  FileHandle outputFile = kNoFile;
  uint64_t fileSize = 0;
  uint64_t outputBytes = 0;         // bytes written so far; reset when sector 0 is written

  // --- geometry of the stored sectors (set by probing) ---
  int32_t dataOffset = 0;           // signed: negative puts the first sectors before the file start
  int32_t sectorSize = 0;           // stored bytes per sector
  int32_t userDataOffset = 0;       // offset of the 2048 user bytes inside a stored sector
  std::array<int32_t, 4> guessedSectorSizes{};
  int32_t guessedDescriptorOffset = -1;  // file offset of the first "CD001" found; -1 none

  // --- save settings and passwords ---
  SaveOptions saveOptions;
  PasswordField openPassword;
  PasswordField savePassword;
  int32_t compressionLevel = 0;     // 0 Normal, 1 Better, 2 Best
  int32_t optimizeDuplicates = 0;
  int32_t outputFormat = 0;         // g_imageFormats row WriteImageSectors writes through
  int32_t archiveSubKind = 0;
  int32_t hasPrimaryDescriptor = 0;
  int32_t kind = DOC_KIND_UNKNOWN;

  // --- container states (owned; freed through their registered release functions) ---
  DaaContext* daaReader = nullptr;
  DaaContext* daaWriter = nullptr;
  KvfContext* kvfReader = nullptr;
  KvfContext* kvfWriter = nullptr;
  XdiContext* xdiReader = nullptr;
  XdiContext* xdiWriter = nullptr;

  DiscLayout* discLayout = nullptr;
  uint8_t videoCdKind = 0;          // 0 none, 1 Video CD, 2 Super Video CD
  int32_t isMixedMode = 0;
  int32_t isoDisabled = 0;

  // --- ISO 9660 volume descriptors ---
  std::array<uint8_t, 2048> primaryDescriptor{};
  std::array<uint8_t, 2048> jolietDescriptor{};
  int32_t volumeTextsChanged = 0;
  int32_t primaryDescriptorIndex = -1;
  int32_t jolietDescriptorIndex = -1;
  std::array<uint8_t, 34> rootDirectoryRecord{};
  std::array<std::u16string, VOLUME_TEXT_COUNT> volumeTexts;

  FatVolume* fatVolume = nullptr;
  int32_t changedSinceBurnList = 0;
  int32_t readFromVirtualImage = 0;
  int32_t ownsTree = 0;             // only then does FreeImageDocument free the tree
  uint32_t modifiedMask = 0;        // 1 volume label, 2 entries
  uint32_t editCount = 0;           // raised by every edit (SetDocumentModified)
  std::array<void*, 3> writerBuffers{};  // container writers' work buffers (released by them)

  // --- directory tree ---
  TreeEntry rootEntry;
  TreeFolder* rootFolder = nullptr;
  // The files the tree's entries took from a drop or a paste, kept as the document's own; made
  // by the first such add.
  std::unique_ptr<OwnedItemFiles> ownedItemFiles;
  BootCatalog* bootCatalog = nullptr;
  int32_t bootRecordIndex = -1;
  int32_t checkRawReads = 0;        // raw reads are checked against their EDC

  int32_t writeToVirtualImage = 0;
  VirtualImage* virtualImage = nullptr;
  DiscSessionInfo discSession;

  HfsPlusVolume* hfsPlusVolume = nullptr;
  HfsVolume* hfsVolume = nullptr;
  int32_t macHybrid = 0;
  VlrfsVolume* vlrfsVolume = nullptr;
  int32_t selectedSession = 0;      // 1-based session chosen at open; 0 none
  uint32_t readWarnings = 0;        // READ_WARNING_* bits: what the tree's reader had to leave out
  LeftOutEntries leftOutEntries;    // entries the readers found but kept out of the tree
  FatSectorCache* fatSectorCache = nullptr;

  // --- volume dates ---
  time_t creationTime = 0;
  time_t modificationTime = 0;
  time_t effectiveTime = 0;
  time_t expirationTime = 0;
  time_t fixedRootDate = 0;
  int32_t freshDescriptors = 0;
  int32_t useNameIndexes = 0;

  // --- partitions and other readers ---
  int32_t partitionStart = 0;
  int32_t partitionLength = 0;
  int32_t partitionClass = 0;
  int32_t partitionCount = 0;
  // The row taken at the open's question (a partition, a WIM image, a session), from 1; 0 when
  // none was asked. A mount sends it, so that the drive serves what the user chose.
  int32_t importRow = 0;
  WimState* wimState = nullptr;
  NtfsVolume* ntfsVolume = nullptr;
  Ext2Volume* ext2Volume = nullptr;
  VhdState* vhdState = nullptr;
  VmdkState* vmdkState = nullptr;
  VdiState* vdiState = nullptr;
  BlockMap* blockMap = nullptr;
  ArchiveState* archiveState = nullptr;
  std::string archiveComment;       // 8-bit text
  int32_t archiveCommentCodePage = 0;  // its code page (platform/codepage.h); 0 the ANSI one
  void* writerState = nullptr;      // DAA/KVF/XDI writers' extra block (released by them)
  std::size_t writerStateSize = 0;
  int32_t discDocument = 0;         // reads a physical disc
  int32_t udfEnabled = 0;
  UdfPartitionMap* udfPartitionMaps = nullptr;
  UdfVolume* udfVolume = nullptr;
  int32_t udfPartitionMapCount = 0;
  int32_t iszPasswordMissing = 0;
  int32_t iszPasswordWrong = 0;
  NrgState* nrgState = nullptr;

  int32_t logicalBlockSize = 0;
  int32_t primaryDescriptorValid = 0;
  int32_t volumeSpaceSize = 0;
  int32_t sectorCount = 0;          // 2048-byte sectors of the image
  int32_t layoutSectorCount = 0;    // set by the writer's layout; ReadImageSectors prefers it
  int32_t xboxRootSector = 0;
  int32_t xboxRootSize = 0;
  int32_t isXbox = 0;
  int32_t quietReads = 0;           // failed reads are not reported (probing)
  int32_t truncationAccepted = 0;   // see TruncationAnswer in sector_io.h
  std::u16string wiiRegion;         // "NTSC", "PAL" or empty
  int32_t isWii = 0;
  int32_t readOnly = 0;
  int32_t jolietLevel = 0;
  int32_t isoNameLimit = 0;
  int32_t jolietNameLimit = 0;
  int32_t allowLowerCase = 0;
  DuplicateTables* duplicateTables = nullptr;

  // Index into the registered file-system loaders of the one ProbeFileSystem chose; -1 none.
  int32_t fileSystemLoader = -1;
  // Reads the data of the entries the document's volume or container holds (core/entry_data.h);
  // set by whoever loaded the tree, from the table it registered with. Null: a new document.
  EntryDataReader entryReader = nullptr;
  // A listing that walks a large tree once asks the opener to leave subfolders unread
  // (deferFolderReads), so that it needs memory for one branch of the tree, not all of it. A
  // reader that can do so marks such folders (TreeFolder::contentsDeferred) and sets
  // readDeferredFolder, which ReadDeferredFolder (core/directory_tree.h) calls; readers that
  // cannot simply read the whole tree.
  int32_t deferFolderReads = 0;
  int (*readDeferredFolder)(ImageDocument* doc, TreeFolder* folder) = nullptr;
  IsoDeferredTree* isoDeferredTree = nullptr;  // owned: the ISO reader's state for those reads

  int32_t criticalSectionReady = 0;
  std::mutex criticalSection;

  // Staging buffer for raw-sector reads and writes, made by the first of them
  // (DocumentSectorBuffer): most documents never read a raw sector.
  std::unique_ptr<uint8_t[]> sectorBuffer;
  std::once_flag sectorBufferMade;
};

// The open document and the folder shown in the file list.
extern ImageDocument* g_currentDocument;
extern TreeFolder* g_currentFolder;
// ImageDocument::readWarnings: a directory lay past the end of the image file; a directory could
// not be read (its folder is shown empty or left out). ShowDirectoryReadWarnings tells the user.
inline constexpr uint32_t READ_WARNING_END_OF_FILE = 1;
inline constexpr uint32_t READ_WARNING_DIRECTORY = 2;

// 0-based session chosen while an image is opened; -1 none.
extern int g_selectedSession;
// First sector of the session the image writer lays out; new documents reset it to 0. Defined
// with the document so that the writer's layout module finds it here.
extern int32_t g_sessionStartLba;

// Modules that own a state pointer of the document register the routine that frees it; the
// slots are listed in the order in which FreeImageDocument releases them.
enum class DocumentStateSlot : int {
  BootCatalog,
  VirtualImage,
  HfsWorkBuffer,
  HfsVolumes,
  WimState,
  NtfsVolume,
  Ext2Volume,
  VhdState,
  VdiState,
  VmdkState,
  FatVolume,        // the FAT volume and its sector cache
  WriterBuffers,    // the three writer buffers, the self-extractor icon path
  BlockMap,
  DiscLayout,
  WriterState,      // the writer's extra block
  NrgState,
  DaaContexts,      // reader and writer contexts of each container family
  KvfContexts,
  XdiContexts,
  UdfVolume,        // partition maps and UdfVolume
  ArchiveState,
  VlrfsVolume,
  DuplicateTables,
  IsoDeferredTree,
  Count,
};
using DocumentStateRelease = void (*)(ImageDocument* doc);
// Registers (or replaces, or with null removes) the release routine of one slot. The routine
// frees its state and clears the document's pointer; it is called for every freed document.
void RegisterDocumentStateRelease(DocumentStateSlot slot, DocumentStateRelease release);

// A zero-state document; null when memory is short.
ImageDocument* AllocImageDocument();
// The document's raw-sector staging buffer (kSectorBufferSize bytes), made at the first call;
// null when memory is short.
uint8_t* DocumentSectorBuffer(ImageDocument* doc);
// Frees the document and everything it owns; null is accepted.
void FreeImageDocument(ImageDocument* doc);
// Frees g_currentDocument and clears it and g_currentFolder.
void CloseCurrentDocument();

// New empty documents; null on failure.
ImageDocument* NewIsoDocument();
ImageDocument* NewKvfDocument();
ImageDocument* NewArchiveDocument(int subKind);
ImageDocument* NewAudioCdDocument();

// Root TreeFolder for the embedded rootEntry; 0, or -1 when none resulted.
int CreateRootFolder(ImageDocument* doc);
// Clears the nine texts, then "New ISO" / "New Archive", "Win32", "Velmorabinder".
void SetDefaultVolumeTexts(ImageDocument* doc, int kindOrMinus1);
// The volume text of textKind (see VolumeTextKind and the special cases of archives and XBOX).
std::u16string GetVolumeText(const ImageDocument* doc, int textKind);
// Stores at most 511 characters and sets volumeTextsChanged.
void SetVolumeText(ImageDocument* doc, int textKind, std::u16string_view text);

// Opens an image whose file the caller opened; the document owns imageFile from here on (it is
// closed exactly once, also on failure). Returns the document or null; *outCode gets the open
// code (ImageOpenCode). loadTree: 0 the volume only, 1 its tree too, kLoadTreeDeferred the tree
// with subfolders the reader may leave for ReadDeferredFolder.
inline constexpr int kLoadTreeDeferred = 2;
ImageDocument* OpenImageDocument(std::u16string_view path, std::u16string_view sheetPath, FileHandle imageFile,
                                 int loadTree, int openedBySheet, int* outCode);

// Opens the image whose bytes `source` gives (an image inside a compressed stream or an archive)
// as OpenImageDocument opens a file: the same probes, readers and tree. The document owns the
// source from here on; on failure it is freed. The containers (DAA, NRG, DMG...) read files of
// their own and are not looked for.
ImageDocument* OpenImageDocumentFromSource(std::u16string_view path, std::unique_ptr<ImageByteSource> source,
                                           int loadTree, int* outCode);

// Reads the file system of a document on a disc in a drive (discDocument set, no image file,
// its sectors read through the disc reader), from the session g_selectedSession names (the
// first without one), and loads its tree. An open code.
int LoadDiscDocumentTree(ImageDocument* doc);

bool IsCurrentImageReadOnly();
// 1 or 0: 153 has a file tree, 1 has audio tracks, 32 has Mode 2 Video CD data.
int CurrentImageSupports(int code);
inline constexpr int kSupportsFileTree = 153;
inline constexpr int kSupportsAudioTracks = 1;
inline constexpr int kSupportsVideoCd = 32;

// Text after the last "." of the path, lower-cased, when the dot and what follows are at most
// 6 characters; else empty. The whole path is searched.
std::u16string GetLowerExtension(std::u16string_view path);
// First g_imageFormats row of that extension (ignoring case), else 2 for "ksi"/"exe", 7 "kvf",
// DOC_KIND_ARCHIVE "zip"/"7z", -1 otherwise.
int FindFormatByExtension(std::u16string_view extension);
