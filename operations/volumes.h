// The user's side of multi-volume sets: the volume-size vocabulary shared by every size control
// and the command line (presets, text form, parsing, limits), the callbacks through which the
// container writers and readers open volume k, the check that a set is complete before it is
// edited, converted, saved or mounted, and the resolution of a set's first volume.
//
// The containers own their sets; they hand this module a VolumeSet that describes one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

struct ImageDocument;

// ---- volume-size vocabulary ----

inline constexpr uint64_t kMinVolumeSize = 131072;                 // 128K
inline constexpr uint64_t kMaxVolumeSize = 2199023255552ull;        // 2048G

// The presets of the size lists, in order ("Autodetect" is offered after them).
const std::vector<std::u16string>& VolumeSizePresets();
// Trims, cuts at the first '-', upper-cases a..z, trims again.
std::u16string CleanVolumeSizeText(std::u16string_view text);
// Last character a digit, ',', 'K', 'M' or 'G'; the others digits, blanks or commas; a digit.
bool IsValidVolumeSizeText(std::u16string_view text);
// Digits in base 10 (blanks and commas skipped); K, M, G multiply and end the scan.
uint64_t ParseVolumeSize(std::u16string_view text);
// The text a size control shows for a size ("", "Autodetect", a preset, "10M", "1,234").
std::u16string FormatVolumeSize(uint64_t size);
// Reads a size text as a size control does: 1 with *size set, else the problem is shown and 0.
int ReadVolumeSizeText(std::u16string_view text, uint64_t* size);
// Whether the writer of an output of this kind (DOC_KIND_*) can stop before each new volume to
// ask for it ("Pause after each volume"): DAA and KVF can, and so can the image types, whose
// volumes are written as a KVF set; XDI and the archive library's zip and 7z volumes cannot.
[[nodiscard]] bool CanPauseBetweenVolumes(int outputKind);

// ---- volume sets ----

struct VolumeSet {
  int containerKind = 0;          // 2 DAA/KSI, 7 KVF, 8 XDI
  ImageDocument* document = nullptr;
  int writing = 0;                // the set is being written
  uint64_t volumeSize = 0;        // VOLUME_SIZE_AUTODETECT: asked for each volume
  std::vector<std::u16string> names;  // by volume number
  std::vector<uint8_t> opened;        // by volume number
  std::function<bool(int volume)> ensureName;  // makes sure names[volume] exists
  std::function<int()> openAll;                // 1 when every volume is named and open
};

// Opens volume k for the set's writer or reader; kNoFile when it cannot be (the container
// reports). Writers of DAA/KVF sets ask for the next volume's size when the document pauses
// after each volume; readers ask for a volume they cannot find.
platform::FileHandle OpenNextVolume(VolumeSet& set, int volume);
// Asks where volume k is; the opened file or kNoFile.
platform::FileHandle AskForVolumePath(VolumeSet& set, int volume);
// 1 when the set may be used (all open, or the user skips the missing ones), 2 cancelled.
int OpenAllVolumesOrAsk(VolumeSet& set, int allowSkip);

// Container hooks for ConfirmMultiVolumeOpen: whether the first 40 bytes are a volume of the
// container, and the name of its set's first volume.
struct MultiVolumeProbe {
  bool (*isVolume)(const uint8_t* first40) = nullptr;
  std::u16string (*firstVolumeName)(std::u16string_view anyVolume) = nullptr;
};
void RegisterMultiVolumeProbe(int containerKind, MultiVolumeProbe probe);
// Replaces the path of any volume by the set's first volume; empties it when that cannot be
// found (after saying so).
void ConfirmMultiVolumeOpen(std::u16string& path);

// Console answers of the volume prompts, used by the operation services. The size question
// carries a NextVolumeQuestion (core/volume_prompts.h) and answers in it. The path question (PROMPT_VOLUME_PATH
// and PROMPT_VOLUME_REQUIRED) carries the expected path and answers with a path that opened; the
// missing-volumes question carries a MissingVolumesQuestion (core/volume_prompts.h).
int AnswerVolumeSizePrompt(intptr_t context, std::u16string_view text, intptr_t volume, std::u16string* resultText);
int AnswerVolumePathPrompt(std::u16string_view expectedPath, std::u16string* chosenPath);
int AnswerMissingVolumesPrompt(intptr_t context, std::u16string_view allowSkipText, std::u16string* resultText);
