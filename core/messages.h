// Messages and error reporting: the one message-box routine that knows how the program runs
// (windowed, as a task instance, or as the console back end, where messages are printed), the
// error-text store, the standard file-error messages and a few fixed questions and notices.
//
// Outside text (paths, translated texts, error texts) is never used as a format: every message
// is put together from fixed formats with the texts as arguments.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct ImageDocument;
struct TreeEntry;

// Message-box styles and answers, with the values callers and language files know.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONHAND = MB_ICONERROR;
inline constexpr unsigned MB_ICONSTOP = MB_ICONERROR;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONEXCLAMATION = MB_ICONWARNING;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_ICONASTERISK = MB_ICONINFORMATION;
inline constexpr unsigned MB_DEFBUTTON1 = 0x000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_TYPEMASK = 0xF;
inline constexpr unsigned MB_ICONMASK = 0xF0;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Shows `text` with the style; the button pressed. In console mode a box with a question (Yes and
// No, Ok and Cancel) asks it on the console and answers as the box would; any other box is
// printed with a line break and answers 0 without waiting.
int AppMessageBox(std::u16string_view text, unsigned style);
// The text with its first "%s" replaced by `path` and "%%" by a percent sign.
std::u16string FillPathIntoText(std::u16string_view text, std::u16string_view path);
// Puts `value` in place of the marker `key` ("%1", "%2") of a translated text.
void FillMarker(std::u16string& text, std::u16string_view key, std::u16string_view value);

// The custom error text (at most 512 units); SetLastErrorText(nullptr) clears it and sets the
// thread's last system error to 0.
void SetLastErrorText(std::u16string_view text);
void SetLastErrorText(std::nullptr_t);
// The custom text when one is set (it stays set), else the system's text of the last system
// error, else empty. At most 511 units.
std::u16string GetLastErrorText();
// True while a custom error text is set.
bool HasCustomErrorText();

// Sets the last system error from SCSI sense data (byte 2 sense key, bytes 12 and 13 ASC and
// ASCQ); when no row matches and no error is pending, `defaultError` (an errno value). 1.
int SetLastErrorFromSense(std::span<const uint8_t> sense, int defaultError);

// The errno values the sense rows map to (a drive not ready, no medium, a CRC error, a device
// error).
inline constexpr int kErrorNotReady = EAGAIN;
inline constexpr int kErrorNoMedium = ENOMEDIUM;
inline constexpr int kErrorCrc = EIO;
inline constexpr int kErrorDeviceIo = EIO;

// "path\r\n\r\nerror text" (or the text alone for an empty path) with the error icon; then the
// custom error text is cleared.
void ShowFileError(std::u16string_view path = {});
// The same with Abort, Retry and Ignore; `text` empty = GetLastErrorText. The custom text stays.
int AskRetryFileError(std::u16string_view path = {}, std::u16string_view text = {});
// `text` empty = GetLastErrorText. Console: "path: text"; windowed: a box, and the path leaves
// the recent-file list.
void ReportFileOpenError(std::u16string_view path, std::u16string_view text = {});
// The message of an image-open code (the codes of OpenImageDocument); code 1 is never reported.
void ReportImageOpenError(std::u16string_view path, int code);
// The text of an image-open code, as ReportImageOpenError shows it.
std::u16string ImageOpenErrorText(int code);
void ShowFileTooLargeMessage(std::u16string_view path);
// 0 when the current document has no unsaved changes, else -1 after saying so.
int RequireDocumentSaved();
// Answers ANSWER_YES ... ANSWER_CANCEL (core/prompts.h), honouring an earlier "to all" answer.
int ConfirmOverwriteItem(TreeEntry* entry, std::u16string_view name);
// Asks whether the file `path` on disk may be replaced by the extracted `entry` (an audio track
// `trackIndex` when not -1): the question shows both files' sizes and dates. ANSWER_YES ...
// ANSWER_CANCEL; an answer that is none of them counts as Cancel, which sets g_lastErrorCode.
int AskReplaceExtractedFile(std::u16string_view path, TreeEntry* entry, int trackIndex);
// One error line per failing path (compared ignoring case) in the burn log; reset 1 forgets.
void ReportBurnSourceError(std::u16string_view path, int reset);
// One information box when bit 0 (unexpected end of file) or bit 1 (a damaged directory
// structure) of the document's read-warning bits is set; the path fills the text's "%s".
void ShowDirectoryReadWarnings(std::u16string_view documentPath, uint32_t readWarningBits);
void ShowDocumentComment(ImageDocument* document);

// Converts 8-bit text (UTF-8 after a byte-order mark, else the ANSI code page) to UTF-16 in the
// same buffer, which holds at least 4 * byteCount + 64 bytes. Returns byteCount; the buffer is
// unchanged when the conversion fails. The UTF-16 text is terminated by a zero unit.
size_t ConvertToWideInPlace(std::span<uint8_t> buffer, size_t byteCount);

// The saved status text of the running operation. Written and read on the job's thread.
extern std::u16string g_statusText;
void SetStatusText(std::u16string_view text);
void SetStatusText(std::nullptr_t);
// Forgets the status text and resets g_lastErrorCode; jobs call it before they start.
void ClearStatusText();
