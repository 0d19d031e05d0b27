/*
 * Puts questions about volumes to the user through RequestUserPrompt and turns the answers into
 * open files, go-on or stop results, and paths. The question structs travel as a pointer in the
 * prompt's context, so they must stay alive until the call returns. Giving up on a missing volume
 * raises a process-wide counter that is never reset, so a caller compares two readings of it. A
 * refused next-volume question is noted with NoteUserCancelled instead.
 */
#include "core/volume_prompts.h"

#include <atomic>

#include "core/errors.h"
#include "core/files.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/prompts.h"
#include "platform/last_error.h"

namespace {

std::atomic<uint64_t> g_volumeQuestionsGivenUp{0};

}  // namespace

uint64_t VolumeQuestionsGivenUp() { return g_volumeQuestionsGivenUp.load(); }

void NoteVolumeQuestionGivenUp() { ++g_volumeQuestionsGivenUp; }

platform::FileHandle OpenVolumeOrAsk(int containerKind, std::u16string& name) {
  platform::FileHandle file = OpenFileRead(name);
  if (file != platform::kNoFile) return file;
  // Kept now because the prompt may run other system calls that replace the last error before it
  // is reported.
  const int openError = platform::GetLastSystemError();
  PromptArgs args;
  args.text = name;
  args.value = containerKind;
  // Starting from IDCANCEL makes a prompt that nobody answers count as giving up.
  int result = IDCANCEL;
  std::u16string chosen;
  RequestUserPrompt(PROMPT_VOLUME_PATH, args, &result, &chosen);
  if (result == IDCANCEL || chosen.empty()) {
    NoteVolumeQuestionGivenUp();
    // Nobody named the volume: say which one is missing, with the reason it did not open.
    platform::SetLastSystemError(openError);
    ShowFileError(name);
    // The work that needed the volume stops here (said): an extraction must not go on to ask
    // for it again with every file that lies in it.
    SetErrorIfNone(ERR_CANCELLED);
    return platform::kNoFile;
  }
  // The answer opened when it was given; it may have gone since.
  file = OpenFileRead(chosen);
  // The caller's path changes only once the answer is open; otherwise it keeps the old one.
  if (file != platform::kNoFile) name = std::move(chosen);
  return file;
}

bool AskBeforeNextVolume(NextVolumeQuestion& question, int volume) {
  PromptArgs args;
  args.context = reinterpret_cast<intptr_t>(&question);
  args.text = question.volumeName;
  args.value = volume;
  int result = IDCANCEL;
  RequestUserPrompt(PROMPT_NEXT_VOLUME_SIZE, args, &result, nullptr);
  if (result != IDOK) {
    NoteUserCancelled();
    return false;
  }
  // A volume that fills its disk leaves no room for the next, so the pause is turned on again even
  // if the answer had cleared it.
  if (question.volumeSize == ~uint64_t{0}) question.pauseAfterEachVolume = true;
  return true;
}

std::u16string VolumesTogetherAdvice() {
  return GetLangString(30680, u"Please put all volumes under the same folder before edit, convert, or mount a "
                              u"multi-volume archive, and make sure no volume is opened by other program.");
}

int AskUntilAllVolumesOpen(MissingVolumesQuestion& question,
                           const std::function<std::vector<std::u16string>()>& missingVolumes) {
  for (;;) {
    // Every round tries the volumes afresh, so files put in place during the question drop off the
    // list.
    question.missing = missingVolumes();
    if (question.missing.empty()) return 1;
    PromptArgs args;
    args.context = reinterpret_cast<intptr_t>(&question);
    args.text = question.allowSkip ? u"1" : u"0";
    args.value = question.containerKind;
    int result = IDCANCEL;
    std::u16string skip;
    RequestUserPrompt(PROMPT_MISSING_VOLUMES, args, &result, &skip);
    if (result == IDCANCEL) {
      NoteVolumeQuestionGivenUp();
      return 2;
    }
    // A skip counts only where it is allowed; any other answer leads to another try.
    if (question.allowSkip && skip == u"1") return 1;
  }
}

int AskUntilAllVolumesOpen(int containerKind, std::u16string_view firstVolume, bool allowSkip,
                           const std::function<std::vector<std::u16string>()>& missingVolumes) {
  MissingVolumesQuestion question;
  question.containerKind = containerKind;
  question.firstVolume = std::u16string(firstVolume);
  question.allowSkip = allowSkip;
  return AskUntilAllVolumesOpen(question, missingVolumes);
}

std::u16string VolumeFileName(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"/\\");
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::u16string VolumePathFromAnswer(std::u16string_view answer, std::u16string_view expectedPath) {
  if (answer.empty()) return std::u16string(expectedPath);
  std::u16string path(answer);
  const auto status = platform::StatPath(path);
  // Only an existing folder gets the expected name added: with "/a/set2.daa" expected, the answer
  // "/mnt" gives "/mnt/set2.daa". A path that cannot be examined is returned as typed.
  if (!status || status->type != platform::FileType::kDirectory) return path;
  if (path.back() != u'/') path += u'/';
  return path + VolumeFileName(expectedPath);
}
