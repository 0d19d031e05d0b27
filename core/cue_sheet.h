// CUE sheets (and the sheet functions shared with MDS files): reading a sheet into a DiscLayout,
// finding the companion sheet of an image, and writing CUE sheets for images the program makes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct DiscLayout;
struct ImageDocument;

// A sheet of 0 bytes or of 131,072 bytes or more is refused.
inline constexpr size_t kMaxSheetFileSize = 0x20000 - 1;

// The bytes of a sheet file from its start, or nullopt when it cannot be read or its size is
// refused. The file is read a piece at a time; with `enough`, reading stops once it says the bytes
// read so far suffice, so that a reader that tells from the first bytes that the file is not its
// kind reads no more of it (every image the user opens is first tried as a sheet).
std::optional<std::string> ReadSheetFile(std::u16string_view path, bool (*enough)(std::string_view readSoFar) = nullptr);
// The bytes of a sheet file before its first NUL, where the text of a CUE sheet ends; nullopt
// as for ReadSheetFile. A binary file is not read beyond its first zero byte.
std::optional<std::string> ReadSheetText(std::u16string_view path);

// A new layout read from a CUE sheet, or null when the sheet is refused. When it is refused
// because a FILE line names a file that cannot be opened, that file's path goes to
// `unopenedFile` (when given), so that the user is told which file is missing.
DiscLayout* ParseCueSheet(std::u16string_view sheetPath, std::u16string* unopenedFile = nullptr);
// The layout of the first of ParseCueSheet, ParseMdsSheet whose layout passes CheckSheetLayout;
// null otherwise (with the CUE sheet's file that could not be opened in `unopenedFile`).
DiscLayout* LoadDiscLayoutFromSheet(std::u16string_view path, std::u16string* unopenedFile = nullptr);
// Not null, with tracks, valid, and (when imagePath is not empty) naming that image.
bool CheckSheetLayout(const DiscLayout* layout, std::u16string_view imagePath);
// The sheet of an image: "bin" -> "cue", "mdf" -> "mds", counted only when it parses and names
// this image. Empty when none.
std::u16string FindCompanionSheet(std::u16string_view imagePath);
// The path up to and including its last '.' followed by the extension.
std::u16string MakeSiblingSheetPath(std::u16string_view path, std::u16string_view extension);
// Resolves a FILE name of a sheet: "*.ext" takes the sheet's path with that extension, an
// absolute name is taken as it is, any other is joined to the sheet's folder; "\" separators
// of sheets made on Windows become "/". Empty when the result is not 1..1023 characters.
std::u16string ResolveSheetFilePath(std::u16string_view sheetPath, std::u16string_view name);

// The CUE sheet of an image the program wrote, beside it with the extension "cue": the audio
// sheet of the document's layout when it was not opened at a chosen session, else the data
// sheet. 0, or -1 after the error was shown.
int WriteCueSheet(std::u16string_view imagePath, const ImageDocument* doc);
// With waveFlag the tracks marked in `selection` (the audio-disc save's track selection; null
// = all) are written as one WAVE file, at their running positions in it.
int WriteAudioCueSheet(std::u16string_view imagePath, const DiscLayout* layout, int waveFlag,
                       const std::array<int, 100>* selection = nullptr);
// FILE "<name>" BINARY, TRACK 01 MODE1/2352, INDEX 01 00:00:00.
// The path of the sheet written beside an image: its extension replaced by "cue".
std::u16string CueSheetPathOf(std::u16string_view imagePath);
int WriteDataCueSheet(std::u16string_view imagePath);
