// Conversion of a disc image into a new image of another format (ISO, BIN with a CUE sheet, or
// XDI): the source is opened as a second document, checked, and copied sector by sector through
// the target's row of the format table. The output is deleted unless every sector was copied.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "platform/file_io.h"

struct ImageDocument;

// Facilities of the operations layer that the engine reaches through hooks (this library sits
// below it): creating the output (asking before replacing a file), applying the dialog's save
// settings to the source document, and running the job in the progress dialog.
struct ConversionHooks {
  platform::FileHandle (*createOutputFile)(std::u16string_view path) = nullptr;
  // Copies the settings into the document's save options; null settings clear them.
  void (*applySettings)(ImageDocument* document, const void* settings) = nullptr;
  // Builds an archive document into an image file of the target format; 0 on success.
  int (*buildImage)(ImageDocument* document, std::u16string_view path, int targetFormat) = nullptr;
  void (*runJob)(JobFunction job, ImageDocument* document, int operation, std::u16string_view caption) = nullptr;
};
void SetConversionHooks(const ConversionHooks& hooks);

// Edits the next conversion makes to its source before building an image from the source's
// files (the console's naming switches). A source copied sector by sector cannot take them:
// that conversion is refused, naming `switches`. Each run uses them once.
struct ConversionTreeEdits {
  std::u16string switches;                    // as the user gave them, for the refusal
  std::function<bool(ImageDocument*)> apply;  // false: refused (said to the user)
};
void SetConversionTreeEdits(ConversionTreeEdits edits);

struct ConversionState {
  const void* settings = nullptr;  // ArchiveSaveSettings of the dialog, or null
  int32_t result = -1;
  int32_t operation = 0;           // 1 compress, 2 decompress, 3 convert
  int32_t targetFormat = 0;        // 0 ISO, 1 BIN, 8 XDI (2 DAA: a Wii disc's sectors)
  int32_t spare = -1;
  std::u16string sourcePath;
  std::u16string destinationPath;
  platform::FileHandle outputFile = platform::kNoFile;
  ImageDocument* sourceDocument = nullptr;
  int32_t reportArmed = 0;
  // The build from a tree failed only for entries the source's readers left out (each named):
  // its output holds the rest and stays, as a save keeps it.
  bool keepIncompleteOutput = false;
};
extern ConversionState g_conversion;

// Byte offsets of raw sectors whose EDC check failed during the copy.
extern std::vector<uint64_t> g_edcErrors;

// 0 after a completed conversion, -1 otherwise.
int RunImageConversion(int operation, std::u16string_view caption, std::u16string_view sourcePath,
                       std::u16string_view destinationPath, int spare, int targetFormat, const void* settings);
int ConvertImageJob(ProgressCallbacks* callbacks);
int CheckConversionTarget(ImageDocument* document);
void ReportUnconvertibleImage(ImageDocument* document);
// Says why the document cannot become an image of 2048-byte sectors (a Video CD, an audio CD,
// anything else); g_lastErrorCode 1. Saving refuses the same documents with the same words.
void ShowUnconvertibleImage(const ImageDocument* document);
void ReportEdcErrors(ImageDocument* document);
void ClearEdcErrors();
// Every output written from an image reports the raw sectors whose EDC did not match: from
// Begin on, the document's raw reads are checked and each mismatch collected; End stops the
// check and, when the output was completed, shows the report (an information, not a failure).
void BeginEdcCheck(ImageDocument* document);
void EndEdcCheck(ImageDocument* document, bool completed);
// The report text (without showing it): "%d EDC error(s) detected!" and at most 16 offsets.
std::u16string FormatEdcErrorReport(const std::vector<uint64_t>& offsets);
// True when both paths name the same existing file (device and inode), or are equal.
bool IsSameConversionFile(std::u16string_view a, std::u16string_view b);
