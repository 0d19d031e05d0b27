/*
 * Turns volume size texts into byte counts and back, opens or creates the parts of a split image
 * one at a time, and answers the related questions on the console. OpenNextVolume,
 * AskForVolumePath and OpenAllVolumesOrAsk work on a caller's VolumeSet; a path the user picks
 * replaces the stored name, so the set itself remembers where a volume was found.
 * ConfirmMultiVolumeOpen works earlier, on a bare path, with the probes registered per container
 * kind. The Answer functions give up with IDCANCEL outside console mode.
 */
#include "operations/volumes.h"

#include <algorithm>
#include <map>
#include <string>

#include "core/files.h"
#include "core/formatting.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "core/services.h"
#include "core/volume_prompts.h"
#include "operations/archive_save_settings.h"
#include "operations/console_output.h"
#include "operations/save_document.h"
#include "platform/utf.h"

namespace {

constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
constexpr uint64_t kFloppySize = 1457664;

// A function-local static is built on first use, so a probe can be registered from another file's
// static initialisation without depending on the order in which globals are constructed.
std::map<int, MultiVolumeProbe>& Probes() {
  static std::map<int, MultiVolumeProbe> probes;
  return probes;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string Trim(std::u16string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!CharEqualNoCase(a[i], b[i])) return false;
  }
  return true;
}

std::u16string AutodetectText() { return GetLangString(860, u"Autodetect"); }

// The output path is recorded before the file is created, so it names this volume even when
// creation fails. Only the recorded copy is cut to 511 characters; the file is created under the
// full name.
platform::FileHandle CreateVolumeFile(std::u16string_view name) {
  g_outputImagePath = std::u16string(name.substr(0, 511));
  return CreateOutputPart(name);
}

// Asks where volume k of the set is (the answer is a path that opened) and opens it.
platform::FileHandle AskWhereVolumeIs(VolumeSet& set, int volume, int kind, platform::OpenMode mode) {
  // The index must already lie inside set.names, which both callers check before they come here.
  PromptArgs args;
  args.text = set.names[static_cast<size_t>(volume)];
  args.value = set.containerKind;
  int result = IDCANCEL;
  std::u16string chosen;
  RequestUserPrompt(kind, args, &result, &chosen);
  // Cancelling and an empty answer are both noted as giving up. A chosen path that fails to open
  // is not: that returns kNoFile without the note.
  if (result == IDCANCEL || chosen.empty()) {
    NoteVolumeQuestionGivenUp();
    return platform::kNoFile;
  }
  const platform::FileHandle file = platform::OpenFile(chosen, mode);
  // The name is replaced only after a successful open, so a failed choice leaves the expected name
  // in place for the next question.
  if (file != platform::kNoFile) set.names[static_cast<size_t>(volume)] = std::move(chosen);
  return file;
}

// A console line, or nothing at the end of the input.
bool ReadConsoleAnswer(std::u16string* line) {
  if (ConsoleReadLine(line)) return true;
  NoteConsoleInputEnded();
  return false;
}

}  // namespace

// The order matters: FormatVolumeSize picks entries 0, 3, 4, 6 and 7 by position, so inserting or
// moving a preset means changing those indexes too.
const std::vector<std::u16string>& VolumeSizePresets() {
  static const std::vector<std::u16string> presets = {
      u"1,457,664 - 3.5\"", u"10M", u"100M", u"650M - CD-650M", u"700M - CD-700M",
      u"4096M", u"4482M - DVD-4.7G", u"8152M - DVD-8.5G"};
  return presets;
}

// Reduces a typed or picked text to the bare size by dropping everything from the first dash:
// "650m - CD-650M" becomes "650M". The second trim is needed because the cut leaves the blank that
// stood before the dash.
std::u16string CleanVolumeSizeText(std::u16string_view text) {
  std::u16string cleaned = Trim(text);
  if (const size_t dash = cleaned.find(u'-'); dash != std::u16string::npos) cleaned.resize(dash);
  for (char16_t& c : cleaned) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return Trim(cleaned);
}

// Expects text already cleaned, since lower-case units are refused. A unit may stand only in the
// last position and at least one digit is required: "10 M" and "1,457,664" pass, "10MB" and "K" do
// not.
bool IsValidVolumeSizeText(std::u16string_view text) {
  if (text.empty()) return false;
  bool digit = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool isDigit = c >= u'0' && c <= u'9';
    digit = digit || isDigit;
    if (i + 1 == text.size()) {
      if (!(isDigit || c == u',' || c == u'K' || c == u'M' || c == u'G')) return false;
    } else if (!(isDigit || c == u' ' || c == u',')) {
      return false;
    }
  }
  return digit;
}

// Blanks and commas are skipped, and the first other non-digit ends the number, as a factor if it
// is K, M or G. "10M" gives 10 * 1048576 = 10485760, and empty text gives 0.
uint64_t ParseVolumeSize(std::u16string_view text) {
  uint64_t value = 0;
  for (char16_t c : text) {
    if (c == u' ' || c == u',') continue;
    if (c >= u'0' && c <= u'9') {
      // Saturate instead of wrapping, so that an absurd size is refused by the limits.
      const uint64_t digit = static_cast<uint64_t>(c - u'0');
      value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
      continue;
    }
    const uint64_t factor = c == u'K' ? kKiB : c == u'M' ? kMiB : c == u'G' ? kGiB : 0;
    // The limit is tested by division because the product itself could wrap: 20,000,000,000G would
    // pass 64 bits and becomes UINT64_MAX.
    if (factor != 0) value = value > UINT64_MAX / factor ? UINT64_MAX : value * factor;
    break;
  }
  return value;
}

std::u16string FormatVolumeSize(uint64_t size) {
  if (size == 0) return {};
  if (size == VOLUME_SIZE_AUTODETECT) return AutodetectText();
  const auto& presets = VolumeSizePresets();
  // Sizes with a described preset return that exact text, so the result matches an entry of the
  // preset list; the description is cut off again when the text is read back.
  if (size == kFloppySize) return presets[0];
  if (size == 650 * kMiB) return presets[3];
  if (size == 700 * kMiB) return presets[4];
  if (size == 4482 * kMiB) return presets[6];
  if (size == 8152 * kMiB) return presets[7];
  // Whole mebibytes are written with M, so 10485760 becomes "10M"; any other size is written out
  // in bytes, so that nothing is lost to rounding.
  if (size % kMiB == 0) return FormatThousands(size / kMiB) + u"M";
  return FormatThousands(size);
}

// Returns 1 with *size set, or 0 after telling the user why; on 0, *size keeps its old value.
int ReadVolumeSizeText(std::u16string_view text, uint64_t* size) {
  const std::u16string cleaned = CleanVolumeSizeText(text);
  // The translated label goes through the same cleaning as the input, so a label containing a dash
  // still matches. Cleaning raises only a to z, hence the comparison that ignores case for other
  // letters.
  if (EqualsIgnoringCase(cleaned, CleanVolumeSizeText(AutodetectText()))) {
    *size = VOLUME_SIZE_AUTODETECT;
    return 1;
  }
  if (IsValidVolumeSizeText(cleaned)) {
    const uint64_t value = ParseVolumeSize(cleaned);
    if (value >= kMinVolumeSize && value <= kMaxVolumeSize) {
      *size = value;
      return 1;
    }
  }
  const std::u16string message =
      cleaned.empty()
          ? GetLangString(840, u"The volume size can not be empty.")
          : GetLangString(850,
                          u"The volume size value is invalid. \r\nPlease select the value from the drop list or input "
                          u"it directly.\r\n\r\nFor example:\r\n\r\n10,485,760  or  10240K  or  10M  or  2G\r\n\r\n"
                          u"Note: The size should be no less than 128K and no more than 2048G.");
  AppMessageBox(message, MB_ICONINFORMATION);
  return 0;
}

bool CanPauseBetweenVolumes(int outputKind) { return outputKind != DOC_KIND_XDI && outputKind != DOC_KIND_ARCHIVE; }

platform::FileHandle OpenNextVolume(VolumeSet& set, int volume) {
  // ensureName runs before the size check and before the reference to the name is taken, because
  // it may still be adding names to the set.
  if (volume < 0 || (set.ensureName && !set.ensureName(volume))) return platform::kNoFile;
  if (static_cast<size_t>(volume) >= set.names.size()) return platform::kNoFile;
  const std::u16string& name = set.names[static_cast<size_t>(volume)];
  if (set.writing) {
    const bool pause = set.document != nullptr && set.document->saveOptions.pauseBetweenVolumes != 0;
    if (pause && (set.containerKind == DOC_KIND_DAA || set.containerKind == DOC_KIND_KVF)) {
      NextVolumeQuestion question;
      question.volumeName = name;
      question.volumeSize = set.volumeSize;
      if (!AskBeforeNextVolume(question, volume)) return platform::kNoFile;
      // The answers are stored for the volumes that follow: the new size stays in force, and
      // clearing the pause option means the question is not asked again.
      set.volumeSize = question.volumeSize;
      set.document->saveOptions.pauseBetweenVolumes = question.pauseAfterEachVolume ? 1 : 0;
    }
    return CreateVolumeFile(name);
  }
  g_outputImagePath = name.substr(0, 511);
  const platform::FileHandle file = platform::OpenFile(name, platform::OpenMode::kReadWrite);
  if (file != platform::kNoFile) return file;
  return AskWhereVolumeIs(set, volume, PROMPT_VOLUME_REQUIRED, platform::OpenMode::kReadWrite);
}

// Unlike OpenNextVolume, this does not try the stored name first; it goes straight to the user and
// opens the answer for reading only.
platform::FileHandle AskForVolumePath(VolumeSet& set, int volume) {
  if (volume < 0 || (set.ensureName && !set.ensureName(volume))) return platform::kNoFile;
  if (static_cast<size_t>(volume) >= set.names.size()) return platform::kNoFile;
  return AskWhereVolumeIs(set, volume, PROMPT_VOLUME_PATH, platform::OpenMode::kRead);
}

int OpenAllVolumesOrAsk(VolumeSet& set, int allowSkip) {
  if (!set.openAll) return 2;
  const std::u16string first = set.names.empty() ? std::u16string() : set.names[0];
  // The callback makes one attempt to open the whole set and returns the names still missing; an
  // empty list means success.
  return AskUntilAllVolumesOpen(set.containerKind, first, allowSkip != 0, [&set] {
    std::vector<std::u16string> missing;
    if (set.openAll() == 1) return missing;
    for (size_t i = 0; i < set.names.size(); ++i) {
      // Volumes beyond the end of set.opened count as missing: with three names and opened holding
      // 1 and 0, the second and third are reported.
      if (i >= set.opened.size() || set.opened[i] == 0) missing.push_back(set.names[i]);
    }
    // A set that fails without saying which volume still has to be answered for.
    if (missing.empty() && !set.names.empty()) missing.push_back(set.names[0]);
    return missing;
  });
}

// A second registration for the same kind replaces the first. Probes are tried in ascending order
// of kind, and the first that recognises the header decides.
void RegisterMultiVolumeProbe(int containerKind, MultiVolumeProbe probe) { Probes()[containerKind] = probe; }

// Redirects path to the set's first volume when a later one was picked. A file that can't be read
// or that no probe recognises leaves path as it was.
void ConfirmMultiVolumeOpen(std::u16string& path) {
  if (Probes().empty()) return;
  uint8_t first[40] = {};
  {
    platform::UniqueFile file(OpenFileRead(path));
    if (!file || !ReadAt(file.get(), first, 0, sizeof first)) return;
  }
  for (const auto& [kind, probe] : Probes()) {
    if (probe.isVolume == nullptr || probe.firstVolumeName == nullptr || !probe.isVolume(first)) continue;
    std::u16string name = probe.firstVolumeName(path);
    if (name.empty() || EqualsIgnoringCase(name, path)) return;
    if (platform::UniqueFile(OpenFileRead(name))) {
      path = name;
      return;
    }
    if (name.size() > 3) {
      // The first volume may instead exist with an exe ending. The last three characters are
      // swapped, so "disc.daa" is also looked for as "disc.exe".
      std::u16string exe = name.substr(0, name.size() - 3) + u"exe";
      if (platform::UniqueFile(OpenFileRead(exe))) {
        path = exe;
        return;
      }
    }
    AppMessageBox(name + u"\r\n\r\n" + GetLastErrorText() + u"\r\n" +
                      GetLangString(30670, u"You are ready to open a multi-volume archive. Velmorabinder needs this "
                                           u"volume to continue."),
                  MB_ICONERROR);
    // The function returns nothing, so the emptied path is how the caller learns that the first
    // volume was not found.
    path.clear();
    return;
  }
}

// ---- console forms of the volume questions ----

int AnswerVolumeSizePrompt(intptr_t context, std::u16string_view /*text*/, intptr_t /*volume*/,
                           std::u16string* /*resultText*/) {
  if (!g_consoleMode.load() || context == 0) return IDCANCEL;
  // The context must point to a live NextVolumeQuestion; the answers go back through it, not
  // through the result text.
  auto& question = *reinterpret_cast<NextVolumeQuestion*>(context);
  for (;;) {
    ConsolePrintString(question.volumeName + u"\r\n");
    ConsolePrintString(GetLangString(0, u"Volume size(bytes, K means 1024, M means 1024K, G means 1024M):"));
    std::u16string line;
    if (!ReadConsoleAnswer(&line)) return IDCANCEL;
    uint64_t size = 0;
    // ReadVolumeSizeText has already reported what was wrong, so the loop only asks again; the end
    // of the input is what breaks it off.
    if (!ReadVolumeSizeText(line, &size)) continue;
    question.volumeSize = size;
    question.pauseAfterEachVolume = true;  // the size is asked again for the next one
    return IDOK;
  }
}

int AnswerVolumePathPrompt(std::u16string_view expectedPath, std::u16string* chosenPath) {
  if (!g_consoleMode.load() || expectedPath.empty()) return IDCANCEL;
  for (;;) {
    // A progress line may be under way: the question starts on a line of its own.
    ConsolePrintString(u"\r\n" + std::u16string(expectedPath) + u"\r\n");
    ConsolePrintString(GetLangString(0, u"You need to have the above volume to continue. Insert the disk with this "
                                        u"volume or choose the path to specify the volume path.") +
                       u"\r\n");
    ConsolePrintString(GetLangString(1475, u"Volume path:") + u" ");
    std::u16string line;
    if (!ReadConsoleAnswer(&line)) {
      ConsolePrintf("\r\n");
      return IDCANCEL;
    }
    std::u16string candidate = VolumePathFromAnswer(line, expectedPath);
    // This open is only a test and the handle closes at once; the caller gets the path and opens
    // the file itself.
    if (platform::UniqueFile(OpenFileRead(candidate))) {
      *chosenPath = std::move(candidate);
      return IDOK;
    }
    ReportFileOpenError(candidate);
    ConsolePrintf("\r\n");
  }
}

int AnswerMissingVolumesPrompt(intptr_t context, std::u16string_view allowSkipText, std::u16string* resultText) {
  if (!g_consoleMode.load() || context == 0) return IDCANCEL;
  const auto& question = *reinterpret_cast<const MissingVolumesQuestion*>(context);
  ConsolePrintString(VolumesTogetherAdvice() + u"\r\n");
  ConsolePrintString(GetLangString(30700, u"Volumes missed or can not be opened:") + u"\r\n");
  for (const std::u16string& name : question.missing) ConsolePrintString(u"  " + VolumeFileName(name) + u"\r\n");
  // One question with its answers: the window's "Volume path:" label would read as a second one.
  int answer = CONSOLE_ANSWER_CANCEL;
  if (allowSkipText == u"1") {
    // y skips the missing volumes, n looks for them again.
    answer = ConsoleAsk(GetLangString(30710, u"Skip unaccessible volumes") + u"? ",
                        CONSOLE_ANSWER_YES | CONSOLE_ANSWER_NO | CONSOLE_ANSWER_CANCEL);
    // "1" tells the caller to skip the missing volumes and "0" to look again; on cancel the result
    // text is left untouched.
    if (answer != CONSOLE_ANSWER_CANCEL) *resultText = answer == CONSOLE_ANSWER_YES ? u"1" : u"0";
  } else {
    answer = ConsoleAsk(GetLangString(0, u"Look for them again beside ") + question.firstVolume + u"? ",
                        CONSOLE_ANSWER_OK | CONSOLE_ANSWER_CANCEL);
    if (answer == CONSOLE_ANSWER_OK) *resultText = u"0";
  }
  if (answer != CONSOLE_ANSWER_CANCEL) return IDOK;
  if (ConsoleInputEnded()) {
    // Nobody is left to put the volumes in place: the run fails naming them.
    for (const std::u16string& name : question.missing) {
      ConsolePrintString(GetLangString(0, u"Missing volume: ") + name + u"\r\n");
    }
  }
  return IDCANCEL;
}
