// The ISO 9660 / Joliet reader: volume descriptors into the document, and the directory
// hierarchy into the document's tree.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct ImageDocument;
struct TreeEntry;
struct FileSystemLoader;

// Depth of folders below the root that a tree may have; deeper is treated as a damaged image
// (ECMA-119 allows 8, extensions go further; paths of 1,023 levels are the tree's own limit).
inline constexpr int kMaxIsoDirectoryDepth = 1000;
// Largest directory extent read, rounded up to whole sectors.
inline constexpr uint64_t kMaxIsoDirectoryBytes = 536868864;

// 1 accepted primary descriptor, 2 accepted Joliet descriptor, 3 El Torito boot record,
// 4 terminator, -1 anything else or a descriptor not taken.
int ClassifyVolumeDescriptor(ImageDocument* doc, int sectorIndex, const uint8_t* sector);
// Fill the nine volume texts from a primary (Windows-1252) or Joliet (UCS-2 BE) descriptor.
void SetPrimaryTexts(ImageDocument* doc, const uint8_t* descriptor);
void SetJolietTexts(ImageDocument* doc, const uint8_t* descriptor);

// Reads the hierarchy below doc->rootDirectoryRecord into doc->rootFolder; 0, or -1 when the
// root directory cannot be read or the structure is damaged (see LastIsoTreeFault).
int LoadIsoTree(ImageDocument* doc);

// Why the last LoadIsoTree of this thread failed.
enum class IsoTreeFault {
  kNone,
  kUnreadableRoot,   // the root directory is inconsistent, too large or cannot be read
  kMalformedRecord,  // a record or identifier runs past its record, sector or directory
  kLoop,             // "Directory structure contains loop": a directory extent met twice
  kTooDeep,          // more than kMaxIsoDirectoryDepth levels
};
IsoTreeFault LastIsoTreeFault();

// 2 when the first record at the record's extent has consistent both-endian extent and length
// fields, 0 when not, -1 when the record itself is inconsistent or the sector cannot be read.
int CheckDirectoryExtent(ImageDocument* doc, const uint8_t* record);

// Whether the document's tree was read from the image's ISO 9660 volume (its primary or Joliet
// hierarchy), not from another file system the image holds beside it (HFS+, UDF).
[[nodiscard]] bool TreeReadFromIsoVolume(const ImageDocument* doc);
// Whether the document's tree is read from the volume's Joliet hierarchy (it has an accepted
// Joliet descriptor). The document's Joliet level says what a save writes, which for a volume
// read without Joliet is Joliet too (see the loader), so the reading side asks this instead.
[[nodiscard]] bool TreeReadThroughJoliet(const ImageDocument* doc);
// The name of a directory record's identifier: Joliet (UCS-2 big-endian) when the document
// reads the Joliet hierarchy, else Windows-1252; ";1"-style version suffixes removed. Written
// into `name`, whose room a reader of many records keeps from one name to the next.
void DecodeIsoName(const ImageDocument* doc, std::span<const uint8_t> identifier, std::u16string& name);
// UCS-2 big-endian to UTF-16 (surrogate pairs pass through); ";1" and trailing dots removed.
void DecodeJolietName(std::span<const uint8_t> identifier, std::u16string& name);

// 1 when the descriptors gave an accepted primary descriptor of 2048-byte blocks.
int ProbeIsoVolume(ImageDocument* doc);
// The ISO 9660 entry of the probing table.
const FileSystemLoader& IsoFileSystemLoader();
