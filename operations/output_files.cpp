/*
 * Turns an output path into an open part file, or into kNoFile once a check has refused it. The
 * link check comes first, then the replace question, and only then is the part created. Both
 * checks answer 0 to go on and -1 to stop, and the callers chain them with ||, so the first
 * refusal skips the later questions. The question goes to the console or to a message box,
 * depending on g_consoleMode.
 */
#include "operations/output_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "core/cue_sheet.h"
#include "core/files.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/services.h"
#include "operations/console_output.h"
#include "platform/last_error.h"
#include "platform/output_link.h"
#include "platform/utf.h"

int g_replaceWithoutAsking = 0;

namespace {

// Looks at the owner's write bit alone: mode 0444 counts as read-only, 0644 does not.
bool IsReadOnly(const platform::FileStat& info) { return (info.mode & S_IWUSR) == 0; }

bool MakeWritable(std::u16string_view path, const platform::FileStat& info) {
  const std::string native = platform::Utf16ToUtf8(path);
  // Keeps the other permission bits and adds the owner's write bit, so 0444 becomes 0644.
  if (::chmod(native.c_str(), static_cast<mode_t>((info.mode & 07777) | S_IWUSR)) == 0) return true;
  // Records errno at once, because the caller builds its message from GetLastErrorText.
  platform::SetLastSystemError(errno);
  return false;
}

bool AskReplace(std::u16string_view path, bool readOnly) {
  const std::u16string question =
      readOnly ? GetLangString(680, u"The file already exists with read-only attribute. Do you want to overwrite it?")
               : GetLangString(690, u"The file already exists. Do you want to overwrite it?");
  if (g_consoleMode.load()) {
    const std::u16string text = std::u16string(path) + u": " + question;
    return ConsoleAsk(text, CONSOLE_ANSWER_OK | CONSOLE_ANSWER_CANCEL) == CONSOLE_ANSWER_OK;
  }
  const std::u16string text = std::u16string(path) + u"\r\n\r\n" + question;
  // The second button is the default, so pressing Enter at once does not agree to the replacement.
  return AppMessageBox(text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

platform::FileHandle CreatePartShowingError(std::u16string_view path) {
  const platform::FileHandle file = CreateOutputPart(path);
  if (file == platform::kNoFile) ShowFileError(path);
  return file;
}

}  // namespace

int CheckOutputLinks(std::u16string_view path) {
  const std::string native = platform::Utf16ToUtf8(path);
  const std::optional<std::string> target = platform::FollowOutputLinks(native);
  std::u16string why;
  // errno is tested straight after FollowOutputLinks, before another call can change it.
  if (!target && errno == ELOOP) {
    why = GetLangString(0, u"The symbolic links of this name lead round in a loop: nothing can be written through them.");
  } else if (!target) {
    platform::SetLastSystemError(errno);
    why = GetLastErrorText();
  } else if (*target != native && !platform::StatPath(platform::Utf8ToUtf16(*target)).has_value()) {
    // A dangling link makes the file it names, in that file's folder.
    const size_t slash = target->rfind('/');
    // The folder part of the target: "a.iso" gives ".", "/a.iso" gives "/", and "/mnt/x/a.iso"
    // gives "/mnt/x".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target->substr(0, slash);
    const auto info = platform::StatPath(platform::Utf8ToUtf16(folder));
    if (!info || info->type != platform::FileType::kDirectory) {
      why = GetLangString(0, u"This symbolic link names a file in a folder that does not exist: ") +
            platform::Utf8ToUtf16(*target);
    }
  }
  if (why.empty()) return 0;
  AppMessageBox(std::u16string(path) + u"\r\n\r\n" + why, MB_ICONERROR);
  SetLastErrorText(nullptr);
  return -1;
}

int ConfirmReplaceExistingFile(std::u16string_view path) {
  const auto info = platform::StatPath(path);
  if (!info) return 0;
  // Leaves before the mode is looked at, so with the flag set no permission is changed either.
  if (g_replaceWithoutAsking != 0) return 0;
  // The read-only wording and the chmod apply to regular files only; anything else gets the plain
  // question.
  const bool readOnly = info->type == platform::FileType::kRegular && IsReadOnly(*info);
  if (!AskReplace(path, readOnly)) return -1;
  if (readOnly && !MakeWritable(path, *info)) {
    AppMessageBox(std::u16string(path) + u"\r\n\r\n" + GetLastErrorText(), MB_ICONERROR);
    return -1;
  }
  return 0;
}

int ConfirmReplaceCueSheet(std::u16string_view binPath) { return ConfirmReplaceExistingFile(CueSheetPathOf(binPath)); }

platform::FileHandle CreateOutputFile(std::u16string_view path) {
  if (CheckOutputLinks(path) == -1 || ConfirmReplaceExistingFile(path) == -1) return platform::kNoFile;
  return CreatePartShowingError(path);
}

platform::FileHandle CreateBinOutputFile(std::u16string_view path) {
  // Both questions come before the part is created, so refusing the CUE sheet also leaves the
  // image unwritten.
  if (CheckOutputLinks(path) == -1 || ConfirmReplaceExistingFile(path) == -1 || ConfirmReplaceCueSheet(path) == -1) {
    return platform::kNoFile;
  }
  return CreatePartShowingError(path);
}

// Skips the link check as well as the question, so the caller must have done both.
platform::FileHandle CreateConfirmedOutputFile(std::u16string_view path) { return CreatePartShowingError(path); }

platform::FileHandle OpenExistingFileReadWrite(std::u16string_view path) {
  return platform::OpenFile(path, platform::OpenMode::kReadWrite);
}

platform::FileHandle OpenFileReadShared(std::u16string_view path) { return OpenFileRead(path); }
