// The one record through which everything that decides how a document is written out as an
// archive or compressed image (volumes, password, comment, self-extracting output, compression
// level) travels between the user interface, the command line and the document. Callers copy
// the document's values into a record, let a sheet or the command line edit it, and write it
// back; the write-back says whether anything that is saved changed.
#pragma once

#include <array>
#include <cstdint>

struct ImageDocument;

// The volume size that means "ask for the size of each volume".
inline constexpr uint64_t VOLUME_SIZE_AUTODETECT = ~uint64_t{0};

inline constexpr int kArchivePasswordBytes = 257;       // 256 bytes of text and the terminator
inline constexpr int kArchiveCommentBytes = 65537;      // 65,536 bytes of text and the terminator
inline constexpr uint32_t kArchiveCommentMaxLength = 65536;

struct ArchiveSaveSettings {
  int32_t splitToVolumes = 0;
  int32_t pauseAfterEachVolume = 0;  // always set with VOLUME_SIZE_AUTODETECT
  uint64_t volumeSize = 0;
  int32_t passwordEnabled = 0;
  std::array<char, kArchivePasswordBytes> password{};  // ANSI, NUL-terminated
  std::array<char, kArchiveCommentBytes> comment{};    // in commentCodePage, NUL-terminated
  uint32_t commentLength = 0;                          // bytes without the terminator; 0 = none
  int32_t commentCodePage = 0;                         // platform/codepage.h; 0 the ANSI one
  int32_t selfExtracting = 0;
  int32_t compressionLevel = 0;  // 0 Normal, 1 Better, 2 Best; other values pass through
};

// Fills the record from the document.
void GetArchiveSaveSettings(const ImageDocument* document, ArchiveSaveSettings* settings);
// Writes the record into the document; 2 when a saved value changed, else 0 (the value for
// SetDocumentModified).
int ApplyArchiveSaveSettings(ImageDocument* document, const ArchiveSaveSettings& settings);
