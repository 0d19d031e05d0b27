// Layout of an ISO 9660 / Joliet / UDF image before it is written: every structure and every
// file's data gets its sector address (LBA, 2048-byte sectors) here, and the writer then emits
// the sectors strictly in ascending order, so this plan is also the order of writing.
//
// Order from the start LBA S (0 for an image file, the next writable address of a disc when a
// session is appended): 16 zero sectors, the primary descriptor, the boot record, the Joliet
// descriptor, the set terminator, the UDF recognition sequence, the marker sector, the UDF
// sequences from S+32 and the UDF anchor and file entries from S+256, the path tables (from
// S+320 at least when later sessions rewrite the start of the disc), the ISO directories, the
// Joliet directories, the boot catalog and boot image, the file data, the closing UDF anchor.
//
// The state is process-wide: one image is planned and written at a time.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct ImageDocument;
struct TreeEntry;
struct TreeFolder;
struct ProgressCallbacks;

inline constexpr int64_t kSystemAreaSectors = 16;
// Zero sectors after the file data of an ISO 9660 volume, counted in its size, as xorriso and
// genisoimage write them: readers read ahead past the last structure they follow (libisofs
// looks for a checksum tag after the last directory), and a volume of empty folders that ended
// at its last directory could not be read by them.
inline constexpr int64_t kTailPaddingSectors = 150;
// Sectors kept for descriptors when later sessions rewrite the start of the disc.
inline constexpr int64_t kRewriteDescriptorArea = 320;
// Placement values of Video CD track markers: such a file has no data in the data area.
inline constexpr uint32_t kPlacementMarkerFirst = 0xFFFFFF00u;

// S, the first sector of the plan.
extern int64_t g_layoutStartLba;
// The next free sector while planning; after the plan, the image's end (exclusive).
extern int64_t g_nextLayoutLba;
// Next folder numbers while the directories are numbered (1-based).
extern int32_t g_isoFolderNumber;
extern int32_t g_jolietFolderNumber;
// Path tables: type L, optional type L (always 0), type M, optional type M (always 0).
extern std::array<uint32_t, 4> g_isoPathTableLba;
extern std::array<uint32_t, 4> g_jolietPathTableLba;
// Sectors of ONE path table (L or M), rounded up to an even count.
extern int32_t g_isoPathTableSectors;
extern int32_t g_jolietPathTableSectors;

// One run of file data the writer must emit, in plan order. Identical files that share an
// earlier run, files of an earlier session and files at fixed places have no run of their own.
struct PlannedFileRun {
  TreeEntry* entry = nullptr;
  int64_t lba = 0;
  int64_t sectors = 0;
};
// The runs of the last plan, ascending and contiguous from g_fileDataStartLba.
extern std::vector<PlannedFileRun> g_plannedFileRuns;
// First sector of the file data area and the sector after its last run.
extern int64_t g_fileDataStartLba;
extern int64_t g_fileDataEndLba;

// Where the plan put the writer's fixed structures (absolute LBAs; -1 when not written). The
// writer checks its position against each before it writes the structure.
struct PlannedStructures {
  int64_t primaryDescriptor = -1;
  int64_t bootRecord = -1;
  int64_t jolietDescriptor = -1;
  int64_t setTerminator = -1;
  int64_t udfRecognition = -1;
  int64_t marker = -1;
  int64_t udfArea = -1;      // first sector handed to the UDF descriptor area
  int64_t udfAreaEnd = -1;   // the sector after its last file entry
  int64_t bootArea = -1;     // boot catalog, then the boot images
  int64_t bootAreaEnd = -1;
  int64_t tailPadding = -1;  // the zero sectors after the file data
  int64_t closingAnchor = -1;
};
extern PlannedStructures g_plannedStructures;

// Which parts the document writes.
bool IsoTreeWritten(const ImageDocument* doc);   // ISO 9660 switch on
bool JolietTreeWritten(const ImageDocument* doc);// ISO 9660 on and a Joliet level
bool UdfTreeWritten(const ImageDocument* doc);   // UDF switch on

// g_sessionStartLba becomes the disc's next writable address when the document is burned on
// the fly, appended to a disc that already holds a session; else 0. Always 0.
int SetSessionStartLba(ImageDocument* doc);

// A file of the disc's earlier sessions in a session appended to it: its data stays where it
// lies on the disc.
[[nodiscard]] bool KeepsItsDataOnTheDisc(const TreeEntry* entry);

// ceil(bytes / 2048) rounded up to an even count (at least 2 for a non-empty table).
int32_t PathTableSectorsFor(uint32_t bytes);
// Turns the prepared path-table byte sizes into g_isoPathTableSectors / g_jolietPathTableSectors.
void ComputePathTableSectors();

// Plans the document's image from startLba (-1: g_sessionStartLba). Returns 1; a failure is
// left in g_lastErrorCode and the remaining steps are skipped (nothing is written).
int PlanImageLayout(ImageDocument* doc, ProgressCallbacks* callbacks, int64_t startLba);

// Mode 1 numbers the folders and clears their directory LBAs; mode 0 numbers them and places
// every directory that has no LBA yet at g_nextLayoutLba.
void AssignIsoDirectoryExtents(ImageDocument* doc, TreeFolder* folder, int mode);
void AssignDirectoryExtents(ImageDocument* doc, TreeFolder* folder, int mode);
// Mode 1 clears every file's data LBA; mode 0 places file data. 0, or -1 with g_lastErrorCode set.
int AssignFileExtents(ImageDocument* doc, TreeFolder* folder, int mode, ProgressCallbacks* callbacks);
void AllocateIsoPathTables();
void AllocateJolietPathTables();
// g_nextLayoutLba becomes at least S + 320.
void ReserveDescriptorArea(ImageDocument* doc);
