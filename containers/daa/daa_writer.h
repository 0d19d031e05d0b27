// Writing DAA images: the format-table write function WriteDaaSectors takes the 2048-byte
// sectors of the image being saved in order from sector 0, compresses each chunk (deflate with
// the chosen variant and, at levels 1 and 2, Lzma86, keeping the smaller; stored when neither
// helps), appends its CRC-32, scrambles it when a password is set, writes it (across volume
// files when split) and, at the image's last sector, writes the chunk table and the final
// headers.
//
// What a saver does: set doc->outputFormat = DOC_KIND_DAA, open doc->outputFile (read-write,
// at doc->outputPath, from which volume names are built), set the sector count
// (doc->layoutSectorCount, else doc->sectorCount), compressionLevel, saveOptions (split,
// volumeSize, volumeNaming, pauseBetweenVolumes, selfExtracting), savePassword and
// archiveComment; then call WriteImageSectors for sectors 0, 1, ... in order. The write of the
// last sector finishes the image. FreeDaaWriter (or freeing the document) ends an unfinished
// writer; the caller closes doc->outputFile as usual.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/sector_io.h"

struct DaaContext;
struct ImageDocument;

// The process-wide tuning of the DAA writer (and the KVF and XDI writers): "DmFlags" and the
// console switches "-OO" and "-method". All 0 by default except the shared LZMA header.
struct DaaWriterOptions {
  int32_t keyedChunks = 0;      // "DmFlags" bit 0 (has no effect: nothing to derive a key from)
  int32_t prefixDigest = 0;     // bit 1 (has no effect, the same)
  int32_t rollingMix = 0;       // bit 5, "-OO" M
  int32_t packedTable = 0;      // bit 6, "-OO" C (only with the table at the end)
  int32_t tableAtEnd = 0;       // bit 7, "-OO" E
  int32_t noLzma = 0;           // bit 8, "-OO" Z
  int32_t variant = 0;          // bits 9-10, "-OO" I n
  int32_t mixedEntries = 0;     // bit 11, "-OO" N
  int32_t levelOverride = 0;    // "-OO" L n, "-method": level n - 1 when n != 0
  int32_t chunkSize = 0;        // "-OO" S n: n x 1,024 bytes
  int32_t lengthBits = 0;       // "-OO" A n
  int32_t methodBits = 0;       // "-OO" B n
  int32_t sharedLzmaHeader = 1; // "-OO" H clears it
};
extern DaaWriterOptions g_daaWriterOptions;

// Checks one "-OO" number before it is stored: letter A, B, I, L or S and its value. True when
// it is usable; otherwise false with the reason in `message` (the console prints it).
bool CheckDaaTuningValue(char letter, int64_t value, std::u16string* message);
// Stores a checked "-OO" value (letters A B C E H I L M N S Z); false (and a message) when the
// letter or the value is refused.
bool SetDaaTuningOption(char letter, int64_t value, std::u16string* message);

// The options a new writer uses: g_daaWriterOptions with "DmFlags" applied (only the bits that
// give images the reader can read), then cleared as the level and the split ask.
DaaWriterOptions ReadDaaWriterOptions(int level, bool split);

// The format-table write function of DOC_KIND_DAA: count, or 0 on failure.
int WriteDaaSectors(ImageDocument* doc, int64_t lba, const uint8_t* buffer, int count, const WritePassThrough& pass);
// A new writer for the document (not yet started), or null with the reason in the last-error
// text.
DaaContext* CreateDaaWriter(ImageDocument* doc);
// Ends the document's writer, finished or not.
void FreeDaaWriter(ImageDocument* doc);

// The self-extractor stub "Velmorabinder.SFX" in the install folder, opened for reading;
// kNoFile when there is none.
int GetDaaSfxStubPath();
// Would give the self-extractor the program's icon. The stub is an ELF program, which has no
// icon resources and whose icon no Linux desktop takes from the file, so nothing is written and
// 0 ("not written") is returned; the writers go on without an icon.
int ApplySfxIcon(DaaContext* ctx);
// "The volume number exceeds limitation. Please increase the volume size." and the last-error
// text "Failed writing archive.".
void ReportTooManyVolumes();
