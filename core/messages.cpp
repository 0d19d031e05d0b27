#include "core/formatting.h"
#include "core/messages.h"

#include <cstring>
#include <mutex>

#include "core/archive_comment.h"
#include "core/errors.h"
#include "core/image_document.h"
#include "core/language.h"
#include "core/memory.h"
#include "core/processes.h"
#include "core/read_warnings.h"
#include "core/prompts.h"
#include "core/services.h"
#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/utf.h"

std::u16string g_statusText;

namespace {

constexpr size_t kMaxCustomErrorText = 512;
constexpr size_t kMaxErrorTextResult = 511;
constexpr std::u16string_view kParagraphBreak = u"\r\n\r\n";

// The custom error text is program-wide (a worker sets it, the UI thread shows it).
std::mutex g_errorTextLock;
std::u16string g_customErrorText;

std::u16string Joined(std::u16string_view first, std::u16string_view separator, std::u16string_view second) {
  std::u16string text;
  text.reserve(first.size() + separator.size() + second.size());
  text.append(first).append(separator).append(second);
  return text;
}

// "path\r\n\r\ntext", or the text alone without a path.
std::u16string PathAndText(std::u16string_view path, std::u16string_view text) {
  if (path.empty()) return std::u16string(text);
  return Joined(path, kParagraphBreak, text);
}

char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}


struct SenseRow {
  uint8_t senseKey;
  uint8_t asc;
  uint8_t ascq;
  int error;
};
constexpr SenseRow kSenseTable[] = {
    {0x02, 0x3A, 0x00, kErrorNotReady}, {0x02, 0x3A, 0x01, kErrorNoMedium}, {0x02, 0x3A, 0x02, kErrorNotReady},
    {0x02, 0x04, 0x01, kErrorNotReady}, {0x03, 0x11, 0x05, kErrorCrc},      {0x03, 0x11, 0x06, kErrorCrc},
    {0x04, 0x3E, 0x02, kErrorDeviceIo},
};

}  // namespace

void FillMarker(std::u16string& text, std::u16string_view key, std::u16string_view value) {
  const size_t at = text.find(key);
  if (at != std::u16string::npos) text.replace(at, key.size(), value);
}

// A translated text that may name the path with "%s": the first "%s" becomes the path and "%%"
// a percent sign; anything else stays as written.
std::u16string FillPathIntoText(std::u16string_view text, std::u16string_view path) {
  std::u16string result;
  bool pathPlaced = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 1 < text.size()) {
      if (text[i + 1] == u'%') {
        result.push_back(u'%');
        ++i;
        continue;
      }
      if (text[i + 1] == u's' && !pathPlaced) {
        result.append(path);
        pathPlaced = true;
        ++i;
        continue;
      }
    }
    result.push_back(text[i]);
  }
  return result;
}

namespace {

// A box in console mode: a question is asked with its answers and read from the console (at the
// end of the input it gets the refusing answer, and the run fails); anything else is printed.
int ConsoleMessageBox(std::u16string_view text, unsigned style) {
  switch (style & MB_TYPEMASK) {
    case MB_YESNO:
      return ConsoleAsk(text, CONSOLE_ANSWER_YES | CONSOLE_ANSWER_NO) == CONSOLE_ANSWER_YES ? IDYES : IDNO;
    case MB_YESNOCANCEL:
      switch (ConsoleAsk(text, CONSOLE_ANSWER_YES | CONSOLE_ANSWER_NO | CONSOLE_ANSWER_CANCEL)) {
        case CONSOLE_ANSWER_YES: return IDYES;
        case CONSOLE_ANSWER_NO: return IDNO;
        default: return IDCANCEL;
      }
    case MB_OKCANCEL:
      return ConsoleAsk(text, CONSOLE_ANSWER_OK | CONSOLE_ANSWER_CANCEL) == CONSOLE_ANSWER_OK ? IDOK : IDCANCEL;
    default:
      ConsolePrintString(text);
      ConsolePrintString(std::string_view("\r\n"));
      return 0;
  }
}

}  // namespace

int AppMessageBox(std::u16string_view text, unsigned style) {
  if (g_commandLine.elevatedRun || g_commandLine.ownerRun) {
    std::u16string caption = g_commandLine.elevatedRun ? GetLangString(30440, u"Velmorabinder Virtual Drive")
                                                       : std::u16string(u"Velmorabinder");
    return GetViewServices().ShowMessageBox(text, style, caption, true);
  }
  int previousBusy = g_modalBusy.exchange(1);
  int result = 0;
  if (g_consoleMode.load()) {
    result = ConsoleMessageBox(text, style);
  } else {
    result = GetViewServices().ShowMessageBox(text, style, {}, false);
  }
  g_modalBusy.store(previousBusy);
  return result;
}

void SetLastErrorText(std::u16string_view text) {
  std::lock_guard guard(g_errorTextLock);
  g_customErrorText.assign(text.substr(0, kMaxCustomErrorText));
}

void SetLastErrorText(std::nullptr_t) {
  {
    std::lock_guard guard(g_errorTextLock);
    g_customErrorText.clear();
  }
  platform::SetLastSystemError(0);
}

bool HasCustomErrorText() {
  std::lock_guard guard(g_errorTextLock);
  return !g_customErrorText.empty();
}

std::u16string GetLastErrorText() {
  std::u16string text;
  {
    std::lock_guard guard(g_errorTextLock);
    text = g_customErrorText;
  }
  if (text.empty()) {
    int error = platform::GetLastSystemError();
    if (error != 0) text = platform::SystemErrorText(error);
  }
  if (text.size() > kMaxErrorTextResult) text.resize(kMaxErrorTextResult);
  return text;
}

int SetLastErrorFromSense(std::span<const uint8_t> sense, int defaultError) {
  if (sense.size() >= 14) {
    for (const SenseRow& row : kSenseTable) {
      if (sense[2] == row.senseKey && sense[12] == row.asc && sense[13] == row.ascq) {
        platform::SetLastSystemError(row.error);
        return 1;
      }
    }
  }
  if (platform::GetLastSystemError() == 0) platform::SetLastSystemError(defaultError);
  return 1;
}

void ShowFileError(std::u16string_view path) {
  AppMessageBox(PathAndText(EscapeControlCharacters(path), GetLastErrorText()), MB_ICONERROR);
  SetLastErrorText(nullptr);
}

int AskRetryFileError(std::u16string_view path, std::u16string_view text) {
  std::u16string errorText = text.empty() ? GetLastErrorText() : std::u16string(text);
  return AppMessageBox(PathAndText(EscapeControlCharacters(path), errorText), MB_ABORTRETRYIGNORE | MB_ICONERROR);
}

void ReportFileOpenError(std::u16string_view path, std::u16string_view text) {
  std::u16string errorText = text.empty() ? GetLastErrorText() : std::u16string(text);
  const std::u16string shown = EscapeControlCharacters(path);
  if (g_consoleMode.load()) {
    ConsolePrintString(Joined(shown, u": ", errorText));
    return;
  }
  AppMessageBox(Joined(shown, kParagraphBreak, errorText), MB_ICONERROR);
  RemoveRecentFile(path);
}

std::u16string ImageOpenErrorText(int code) {
  switch (code) {
    case 7: return GetLangString(30370, u"The file size is too large.");
    case 8: return GetLangString(30380, u"The archive is invalid or unsupported.");
    case 9: return GetLangString(30580, u"Can not read directory structure.");
    case 14: return GetLangString(30550, u"You must input password to open this file.");
    case 15:
      return GetLangString(30610,
                           u"File version mismatch. To open this file, please visit our website to get the "
                           u"latest version.");
    case 16: return GetLastErrorText();
    case 18: return GetLangString(30660, u"Data error or wrong password!");
    case 19: return GetLangString(30381, u"The password is wrong or the archive is invalid.");
    default: break;
  }
  // A code without a text of its own: the system's cause when there is one, else the code.
  std::u16string cause = GetLastErrorText();
  if (!cause.empty()) return cause;
  return platform::Utf8ToUtf16("The file can not be opened (error " + std::to_string(code) + ").");
}

void ReportImageOpenError(std::u16string_view path, int code) {
  if (code == 1) return;  // the user cancelled a choice: nothing to say
  if (code == 6) FatalOutOfMemory();
  std::u16string text = ImageOpenErrorText(code);
  if (g_consoleMode.load()) {
    ConsolePrintString(Joined(EscapeControlCharacters(path), u": ", text) + u"\r\n");
  } else {
    std::u16string message = Joined(EscapeControlCharacters(path), kParagraphBreak, text);
    if (code == 15) {
      if (AppMessageBox(message, MB_OKCANCEL | MB_ICONERROR) == IDOK) ShellOpen(GetWebLink(4));
    } else {
      AppMessageBox(message, MB_ICONERROR);
    }
  }
  RemoveRecentFile(path);
}

void ShowFileTooLargeMessage(std::u16string_view path) {
  std::u16string text = GetLangString(
      980, u"The file size is too big(> 4G Bytes), and can not be added into the archive.");
  GetViewServices().ShowMessageBox(Joined(path, kParagraphBreak, text), MB_ICONINFORMATION, {}, false);
}

int RequireDocumentSaved() {
  ImageDocument* document = g_currentDocument;
  if (document == nullptr || document->modifiedMask == 0) return 0;
  AppMessageBox(GetLangString(710, u"The current file has been changed. You need save it first."),
                MB_OK | MB_ICONQUESTION);
  return -1;
}

int ConfirmOverwriteItem(TreeEntry* entry, std::u16string_view name) {
  int remembered = g_overwriteMode.load();
  if (remembered == ANSWER_YES_ALL || remembered == ANSWER_NO_ALL) return remembered;
  if (remembered == ANSWER_CANCEL) {
    g_lastErrorCode = ERR_CANCELLED;
    return ANSWER_CANCEL;
  }
  PromptArgs args;
  args.text = GetLangString(700, u"The file or folder name already exists. Do you want to overwrite it?");
  args.valueText = std::u16string(name);
  args.entry = entry;
  int answer = ANSWER_CANCEL;
  RequestUserPrompt(PROMPT_FILE_EXISTS, args, &answer, nullptr);
  if (answer == ANSWER_CANCEL) g_lastErrorCode = ERR_CANCELLED;
  return answer;
}

int AskReplaceExtractedFile(std::u16string_view path, TreeEntry* entry, int trackIndex) {
  PromptArgs args;
  args.context = trackIndex >= 0 ? 2 : 1;
  args.text = GetLangString(690, u"The file already exists. Do you want to overwrite it?");
  args.valueText = path;
  args.entry = entry;
  if (trackIndex >= 0) args.value = trackIndex;
  // A question nobody answered must never count as "yes to all".
  int answer = ANSWER_CANCEL;
  RequestUserPrompt(PROMPT_FILE_EXISTS, args, &answer, nullptr);
  if (answer < ANSWER_YES || answer > ANSWER_CANCEL) answer = ANSWER_CANCEL;
  if (answer == ANSWER_CANCEL) g_lastErrorCode = ERR_CANCELLED;
  return answer;
}

void ReportBurnSourceError(std::u16string_view path, int reset) {
  static std::mutex lock;
  static std::u16string lastPath;
  std::lock_guard guard(lock);
  if (reset == 1) {
    lastPath.clear();
    return;
  }
  if (EqualIgnoringCase(path, lastPath)) return;
  ReportBurnMessageText(1, Joined(path, u": ", GetLastErrorText()));
  {
    std::lock_guard errorGuard(g_errorTextLock);
    g_customErrorText.clear();
  }
  lastPath.assign(path);
}

void ShowDirectoryReadWarnings(std::u16string_view documentPath, uint32_t readWarningBits) {
  if (documentPath.empty()) return;
  const std::u16string text = DirectoryReadWarningText(documentPath, readWarningBits);
  if (!text.empty()) AppMessageBox(text, MB_ICONINFORMATION);
}

void ShowDocumentComment(ImageDocument* document) {
  if (document == nullptr || document->archiveComment.empty()) return;
  std::string_view comment = document->archiveComment;
  comment = comment.substr(0, 1024);
  // The stored comment may end in its terminator.
  if (size_t nul = comment.find('\0'); nul != std::string_view::npos) comment = comment.substr(0, nul);
  const std::u16string text = CommentBytesToText(comment, document->archiveCommentCodePage);
  if (text.empty()) return;
  AppMessageBox(text, MB_ICONINFORMATION);
}

size_t ConvertToWideInPlace(std::span<uint8_t> buffer, size_t byteCount) {
  if (byteCount > buffer.size() || buffer.size() < byteCount * 4 + 64) return byteCount;
  std::string_view bytes(reinterpret_cast<const char*>(buffer.data()), byteCount);
  std::u16string text;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    text = platform::Utf8ToUtf16(bytes.substr(3));
  } else {
    auto converted = platform::MultiByteToUtf16(bytes, platform::kCodePageAnsi);
    if (!converted) return byteCount;
    text = std::move(*converted);
  }
  if ((text.size() + 1) * sizeof(char16_t) > buffer.size()) return byteCount;
  std::memcpy(buffer.data(), text.data(), text.size() * sizeof(char16_t));
  std::memset(buffer.data() + text.size() * sizeof(char16_t), 0, sizeof(char16_t));
  return byteCount;
}

void SetStatusText(std::u16string_view text) { g_statusText.assign(text); }
void SetStatusText(std::nullptr_t) { g_statusText.clear(); }

void ClearStatusText() {
  g_statusText.clear();
  g_lastErrorCode = ERR_NONE;
}
