// Starting other programs (documents and web pages, a viewer, the program itself and its helper
// with elevation, a downloaded installer), the product's web links, bounded UTF-8 conversions and
// the system queries start-up relies on. Every start hands an argument vector to posix_spawn;
// no text ever reaches a shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

// The record a viewer's waiter thread owns: the started process and the file it shows.
struct ProcessWaitInfo {
  pid_t process = -1;
  std::u16string path;
};

// Opens a file or a URL with the desktop's associated program ("xdg-open" with the text as its
// only argument). True when the opener was started.
bool ShellOpen(std::u16string_view pathOrUrl);

// Opens `path` with the associated program (mode 0), the desktop's choice of program (mode 1;
// there is no standard open-with chooser, so this is "xdg-open" too) or the default viewer
// (mode 2, GetDefaultViewer). On success a waiter thread reaps the started process.
bool OpenWithViewer(std::u16string_view path, int mode);

// Waits for the process to end and frees the record.
void ProcessWaitThreadProc(std::unique_ptr<ProcessWaitInfo> info);

// "DefaultViewer", else "xdg-open".
std::u16string GetDefaultViewer();
bool SetDefaultViewer(std::u16string_view path);

// Elevated runs through pkexec: the installed program "velmorabinder" or the helper "vlhelper"
// in the install folder with the given arguments; a downloaded installer with "/sleep=3000".
// True when pkexec was started; none of them waits.
bool RunMainProgramElevated(std::span<const std::u16string> arguments);
bool RunHelperElevated(std::span<const std::u16string> arguments);
bool RunInstallerElevated(std::u16string_view installerPath);

// The product's web addresses by kind: 3 the support e-mail address, 4 the download page, 5 the
// virtual-drive page, 7 the tutorial, anything else the home page; with the UI language 2052 the
// pages below "/cn/", and kind 6 the "/cn" folder itself. The site comes from the setting
// "WebSite" and the address from "SupportMail", with the defaults below.
inline constexpr std::u16string_view kDefaultWebSite = u"https://www.velmorabinder.example";
inline constexpr std::u16string_view kDefaultSupportMail = u"support@velmorabinder.example";
inline constexpr uint16_t kChineseLanguageId = 2052;
std::u16string GetWebLink(int kind);
std::u16string GetWebLinkForLanguage(int kind, uint16_t uiLanguageId);

// Bounded UTF-8 conversions. WideToUtf8 writes whole UTF-8 sequences (a surrogate pair becomes
// one 4-byte sequence, an unpaired surrogate U+FFFD) while one byte of the buffer stays free; it
// does not terminate the buffer. `written` receives the byte count when given. Returns 1.
int WideToUtf8(std::u16string_view text, std::span<char> buffer, std::size_t* written = nullptr);
// Decodes `text` (up to its first NUL) into at most buffer.size() - 1 units without splitting a
// surrogate pair; ill-formed bytes become U+FFFD; a sequence cut off by the end of the text stops
// the decoding. Does not terminate the buffer. Returns 1.
int Utf8ToWide(std::string_view text, std::span<char16_t> buffer, std::size_t* written = nullptr);
// The same into a 1024-byte (1023 used) or 1024-unit (1022 used) result.
std::string WideToUtf8Static(std::u16string_view text);
std::u16string Utf8ToWideStatic(std::string_view text);

// OS kinds: 0 other, 1 Windows 98/Me, 2 NT 5.0, 3 NT 5.1, 4 NT 5.2, 5 32-bit under 64-bit, 6 NT 6
// or later. Callers choose between an old and a modern code path by it; every system this
// program runs on has the modern facilities, so the answer is always 6.
inline constexpr int kOsKindModern = 6;
int GetOsKind();
bool IsVistaOrLater();
