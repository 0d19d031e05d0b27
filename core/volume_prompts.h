// The questions a reader of a split DAA, KVF or XDI set asks when a volume is not where the set
// says: where a single volume is (the user names a file, or a folder that holds it), and, before
// a whole set is converted or edited, which volumes are still missing; and the question a writer
// of a DAA or KVF set asks before each new volume when the user chose to pause after each one. The readers sit below the
// user interface; they ask through the worker-prompt service, and the console or the window
// answers (operations/volumes.h and operations/dialogs).
//
// The path question carries the volume's expected full path as its text and the container kind
// as its value; the answer is the path of a file that opened for reading, or nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

// The list of a set's volumes that could not be opened, shown by the missing-volumes question
// (its context). Paths are full paths; the question shows their file names.
struct MissingVolumesQuestion {
  int containerKind = 0;       // 2 DAA/KSI, 7 KVF, 8 XDI
  std::u16string firstVolume;  // the path of the set's first volume
  std::vector<std::u16string> missing;
  bool allowSkip = false;
};

// Before a writer creates volume k (k > 0) of a set it writes with "Pause after each volume": the
// volumes before it are complete under their names, and the user may take them away, change the
// medium, and choose the size of this volume and those after it. The question's context.
struct NextVolumeQuestion {
  std::u16string volumeName;         // the full path of volume k
  uint64_t volumeSize = 0;           // bytes; all bits set: each volume fills its disk
  bool pauseAfterEachVolume = true;  // ask again before the next volume
};
// Asks it (PROMPT_NEXT_VOLUME_SIZE); true when the user went on, with the answer in `question`
// (a size of "Autodetect" keeps the pause on), false when cancelled or nobody answered.
bool AskBeforeNextVolume(NextVolumeQuestion& question, int volume);

// The advice the missing-volumes question and the refusals about a set's volumes begin with.
std::u16string VolumesTogetherAdvice();

// Opens volume `name` for reading; when it does not open, asks where it is and opens the answer,
// which then replaces `name`. kNoFile when the user gave no usable path (cancelled, or the end
// of the console input).
platform::FileHandle OpenVolumeOrAsk(int containerKind, std::u16string& name);

// Makes sure every volume of a set opens before the set is used as a whole. `missingVolumes`
// tries them and returns the paths that failed. While some fail, the user is shown the list and
// may put the files in place and go on (or skip them when allowed). 1 go on, 2 cancelled.
int AskUntilAllVolumesOpen(MissingVolumesQuestion& question,
                           const std::function<std::vector<std::u16string>()>& missingVolumes);
// The same for a set whose first volume is `firstVolume`, of container kind 2, 7 or 8.
int AskUntilAllVolumesOpen(int containerKind, std::u16string_view firstVolume, bool allowSkip,
                           const std::function<std::vector<std::u16string>()>& missingVolumes);

// How many volume questions have ended without the volume so far (the user gave up, or the
// console's input ended): tells a caller whether a run that failed stopped at a missing volume.
[[nodiscard]] uint64_t VolumeQuestionsGivenUp();
void NoteVolumeQuestionGivenUp();

// The file a user's answer to the path question names: the expected path for an empty answer,
// the expected file name inside a folder that was named, else the answer itself.
std::u16string VolumePathFromAnswer(std::u16string_view answer, std::u16string_view expectedPath);

// The file name part of a volume path (after the last '/' or '\').
std::u16string VolumeFileName(std::u16string_view path);
