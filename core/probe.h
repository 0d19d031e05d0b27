// Probing an opened image file: which container holds the sectors (a g_imageFormats row, a
// container, or a raw layout guessed from where the first volume descriptor lies), where sector
// 0 lies and how large a stored sector is, and which file system the sectors carry.
//
// File systems and containers are modules outside the core. Each fills one small table of
// operations and is registered by one explicit call, in one ordered list kept by the start-up
// code (RegisterBuiltinFileSystems in filesystems/, the containers' registration later), the
// way libarchive registers its formats. Probes check structure, not just a magic number, and
// answer "not mine" when they do not recognise the volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/entry_data.h"

struct ImageDocument;

// Flags of a FileSystemLoader.
enum FileSystemLoaderFlags : unsigned {
  FS_LOADER_NONE = 0,
  // The volume makes the document read-only (XBOX, HFS, HFS+, Wii).
  FS_LOADER_READ_ONLY = 1u << 0,
  // A Mac volume: beside an ISO 9660 primary descriptor (a hybrid disc) its tree is shown only
  // when the setting "ShowMacFiles" is 1; otherwise the ISO 9660 tree is.
  FS_LOADER_MAC = 1u << 1,
  // Runs before the others and whatever the descriptors said (UDF); when it answers 1 the other
  // probes are skipped.
  FS_LOADER_FIRST = 1u << 2,
  // The fallback chosen when no probe answered: the ISO 9660 reader. Its probe answers whether
  // an accepted primary descriptor exists.
  FS_LOADER_DESCRIPTOR_FALLBACK = 1u << 3,
};

struct FileSystemLoader {
  const char* name;
  // 1 when the volume is this file system (after checking its structure), else 0. May set the
  // document's flags (isXbox, isWii, udfEnabled...) and its reader state. Reads with quietReads.
  int (*probe)(ImageDocument* doc);
  // Fills doc->rootFolder (already created by the caller); 0, or -1 when the tree cannot be read.
  // Null: the volume has no tree (a Wii disc).
  int (*load)(ImageDocument* doc);
  // Optional: classifies one volume descriptor sector: 1 primary, 2 Joliet, 3 boot record,
  // 4 terminator (ends the loop), -1 other. sectorIndex is the sector's number in the image.
  // The prober hands over the sectors from 16 of the session on, while each carries "CD001" at
  // offset 1, and at most up to sector 49 of the session.
  int (*classifyDescriptor)(ImageDocument* doc, int sectorIndex, const uint8_t* sector);
  unsigned flags;
  // Reads a range of an entry's data (core/entry_data.h); the document keeps it once its tree
  // is loaded.
  EntryDataReader readEntry = nullptr;
};

// Appends a loader at the end of the ordered list, or replaces the loader of the same name in
// place (so registration may run more than once).
void RegisterFileSystemLoader(const FileSystemLoader& loader);
// Empties the list (tests).
void ClearFileSystemLoaders();
std::span<const FileSystemLoader> GetFileSystemLoaders();

// The Wii disc probe kept in the core; RegisterBuiltinFileSystems places it between the HFS+
// probes and the VLRFSVOL probe.
extern const FileSystemLoader kWiiDiscLoader;

// A container (DAA, NRG, DMG, UIF, ISZ, KVF, XDI) opener.
struct ContainerOpener {
  const char* name;
  int kind;  // its g_imageFormats row
  // Optional: 1 when the file is this container whatever kind was asked (a DAA image behind a
  // self-extracting stub is found by its trailer).
  int (*claimsWholeFile)(ImageDocument* doc);
  // Opens the container on doc->imagePath / imageFile and probes its file system (with
  // ProbeFileSystem); 0, or -1 with kind -1 and its state freed.
  int (*open)(ImageDocument* doc);
  // Optional: an open code (14 password required, 15 newer version, 19 wrong password) when the
  // container's state says so, else 0.
  int (*openCode)(const ImageDocument* doc);
};
void RegisterContainerOpener(const ContainerOpener& opener);
void ClearContainerOpeners();
std::span<const ContainerOpener> GetContainerOpeners();

// Hooks into parts of the core and the UI that come later; each is optional.
struct OpenHooks {
  // Replaces doc->discLayout from a CUE or MDS sheet.
  void (*loadDiscLayoutFromSheet)(ImageDocument* doc, std::u16string_view sheetPath) = nullptr;
  // Disc layout queries.
  int (*isMixedModeFrom)(const ImageDocument* doc, int track) = nullptr;
  int (*startsWithAudioTracks)(const ImageDocument* doc, int track) = nullptr;
  int32_t (*discLayoutSectorCount)(const ImageDocument* doc) = nullptr;
  // First sector of the session's first track, or of the first data track of session 0.
  int32_t (*sessionStartLba)(const ImageDocument* doc, int session) = nullptr;
  int32_t (*firstDataTrackLba)(const ImageDocument* doc) = nullptr;
  void (*detectVideoCdDisc)(ImageDocument* doc) = nullptr;
  int (*readBootCatalog)(ImageDocument* doc) = nullptr;
};
extern OpenHooks g_openHooks;

// Where the file-system probes of a disc start: the selected session's first track, else the
// first data track of a mixed-mode disc; 0 without a disc layout.
int32_t FirstProbeSector(const ImageDocument* doc);

// The whole decision; kindHint -1 takes the kind from the file extension. Leaves kind or -1.
void DetectImageKind(ImageDocument* doc, int kindHint);
void DetectContainerOrAny(ImageDocument* doc, int preferredKind);
void DetectContainer(ImageDocument* doc, int kind);
// Geometry of row `kind` (or of a guessed layout), ProbeFileSystem, sector count; 0 or -1.
int ApplyFormatRowAndProbe(ImageDocument* doc, int kind);
// Reads the volume descriptors and runs the probes; 0 when a file system was found, else -1
// with kind -1. Containers call it after setting their geometry.
int ProbeFileSystem(ImageDocument* doc, int kind);
// Loads the tree through the loader ProbeFileSystem chose; 0 or -1.
int LoadProbedTree(ImageDocument* doc);
void GuessRawLayout(ImageDocument* doc);
int ApplyGuessedLayout(ImageDocument* doc, int kind);
int CheckWiiDisc(ImageDocument* doc);
void UpdateMixedModeFlag(ImageDocument* doc);

// Whether the first bytes of a file show the volume descriptors of a disc where one of the
// format table's geometries puts sector 16 (an ISO 9660 primary descriptor), or UDF's volume
// recognition sequence at byte 32768: an image the probes above know, wherever it is stored.
bool HeadShowsDiscVolume(std::span<const uint8_t> head);
// Whether `bytes` stand at `at` within `head`.
bool HeadHoldsAt(std::span<const uint8_t> head, std::size_t at, std::string_view bytes);
// Whether the first bytes of a file show a volume the other file-system probes may know (HFS,
// HFS+, an Apple partition map, XDVDFS, a Wii disc). Only a hint: the probes decide.
bool HeadShowsOtherVolume(std::span<const uint8_t> head);

bool EndsWithIgnoreCase(std::u16string_view text, std::u16string_view suffix);
// First position of pattern within the first `length` bytes, or null.
const uint8_t* SearchBytePattern(const uint8_t* buffer, std::span<const uint8_t> pattern, std::size_t length);
