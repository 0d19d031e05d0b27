/*
 * Starts other programs, builds the product's web addresses and converts text between UTF-16 and
 * UTF-8 within fixed buffers. Paths and arguments arrive as UTF-16 and become UTF-8 argument
 * vectors, which are spawned in a new session without making the caller wait; a separate thread
 * waits for each child. Elevated starts share one route that puts pkexec in front of the program.
 * Web site, support address and viewer are read from the settings at each call and fall back to
 * built-in defaults, so a changed setting takes effect without a restart.
 */
#include "core/processes.h"

#include "core/language.h"
#include "core/services.h"
#include "core/settings.h"
#include "platform/spawn.h"
#include "platform/utf.h"

#include <algorithm>
#include <array>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Runs the program without waiting; a detached waiter reaps it.
bool StartDetached(const std::vector<std::string>& argv) {
  platform::SpawnOptions options;
  options.newSession = true;
  const pid_t pid = platform::SpawnProgram(argv, options);
  // A negative pid means nothing was started. True says only that the process exists, not that it
  // did its work.
  if (pid < 0) return false;
  platform::WaitForProgramInThread(pid);
  return true;
}

// A relative name starting with '-' would read as an option to the program it is handed to.
std::string AsOperand(std::u16string_view path) {
  std::string utf8 = platform::Utf16ToUtf8(path);
  if (!utf8.empty() && utf8.front() == '-') utf8.insert(0, "./");
  return utf8;
}

// The slash is added only when missing, so "/opt/x" and "/opt/x/" give the same path. An empty
// folder yields "/" plus the name, never a bare name.
std::string InstalledProgram(std::u16string_view folder, std::string_view name) {
  std::string path = platform::Utf16ToUtf8(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// Each argument stays one element of the vector, so spaces in it need no quoting. Success means
// pkexec was started; a refused authorisation is not reported here.
bool RunElevated(std::string program, std::span<const std::u16string> arguments) {
  std::vector<std::string> argv{"pkexec", std::move(program)};
  for (const std::u16string& a : arguments) argv.push_back(platform::Utf16ToUtf8(a));
  return StartDetached(argv);
}

// Rejects control characters, the space and DEL. An empty text passes, so callers need their own
// test for it.
bool HasUnsafeChars(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c <= 0x20 || c == 0x7F; });
}

// The configured site when it is an http(s) address, else the default.
std::u16string WebSiteBase() {
  std::optional<std::u16string> site = RegGetString(u"WebSite");
  if (!site || HasUnsafeChars(*site) || !(site->starts_with(u"https://") || site->starts_with(u"http://"))) {
    return std::u16string(kDefaultWebSite);
  }
  while (site->size() > 8 && site->back() == u'/') site->pop_back();
  return *site;
}

std::u16string SupportMailAddress() {
  std::optional<std::u16string> mail = RegGetString(u"SupportMail");
  if (!mail || mail->empty() || HasUnsafeChars(*mail) || mail->find(u'@') == std::u16string::npos) {
    return std::u16string(kDefaultSupportMail);
  }
  return *mail;
}

// Needs i < text.size(). An unpaired surrogate counts as one unit, so loops stepping by the result
// always advance.
std::size_t Utf16SequenceLength(std::u16string_view text, std::size_t i) {
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) return 2;
  return 1;
}

// Length of `text` without a final UTF-8 sequence that the end of the text cuts off.
std::size_t WithoutCutSequence(std::string_view text) {
  // Looks back at most four bytes, the longest UTF-8 sequence, for the last lead byte. For "a" E2
  // 82, the lead E2 is found at back = 2 but needs 3 bytes, so the result is 1 and only "a"
  // remains.
  const std::size_t n = text.size();
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    const auto b = static_cast<uint8_t>(text[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking for its lead
    // Stays 0 for ASCII and for bytes that cannot lead a sequence; the text then keeps its full
    // length and the decoder deals with them.
    std::size_t need = 0;
    if (b >= 0xC2 && b <= 0xDF) need = 2;
    else if (b >= 0xE0 && b <= 0xEF) need = 3;
    else if (b >= 0xF0 && b <= 0xF4) need = 4;
    return (need > back) ? n - back : n;
  }
  return n;
}

}  // namespace

bool ShellOpen(std::u16string_view pathOrUrl) {
  if (pathOrUrl.empty()) return false;
  return StartDetached({"xdg-open", AsOperand(pathOrUrl)});
}

void ProcessWaitThreadProc(std::unique_ptr<ProcessWaitInfo> info) {
  if (info && info->process > 0) platform::WaitForProgram(info->process);
}

bool OpenWithViewer(std::u16string_view path, int mode) {
  if (path.empty()) return false;
  std::vector<std::string> argv;
  if (mode == 2) {
    // The setting is a single argv element, so it must name a program alone; options written after
    // the name would not be split off.
    argv = {platform::Utf16ToUtf8(GetDefaultViewer()), AsOperand(path)};
  } else {
    argv = {"xdg-open", AsOperand(path)};
  }
  platform::SpawnOptions options;
  options.newSession = true;
  const pid_t pid = platform::SpawnProgram(argv, options);
  if (pid < 0) return false;
  auto info = std::make_unique<ProcessWaitInfo>();
  info->process = pid;
  // Copied because the view may refer to text that is gone while the detached thread still runs.
  info->path = std::u16string(path);
  std::thread(ProcessWaitThreadProc, std::move(info)).detach();
  return true;
}

std::u16string GetDefaultViewer() {
  std::optional<std::u16string> viewer = RegGetString(u"DefaultViewer");
  if (!viewer || viewer->empty()) return u"xdg-open";
  return *viewer;
}

bool SetDefaultViewer(std::u16string_view path) { return RegSetString(u"DefaultViewer", path); }

bool RunMainProgramElevated(std::span<const std::u16string> arguments) {
  return RunElevated(InstalledProgram(GetInstallDir(), "velmorabinder"), arguments);
}

bool RunHelperElevated(std::span<const std::u16string> arguments) {
  // The helper lives where the virtual-drive subsystem says; before that subsystem registers
  // its services, that is the install folder.
  std::u16string folder = GetVirtualDriveInstallDir();
  if (folder.empty()) folder = GetInstallDir();
  return RunElevated(InstalledProgram(folder, "vlhelper"), arguments);
}

bool RunInstallerElevated(std::u16string_view installerPath) {
  if (installerPath.empty()) return false;
  // Must be a named local: the span below points at it until RunElevated has converted it.
  const std::u16string sleep = u"/sleep=3000";
  return RunElevated(platform::Utf16ToUtf8(installerPath), std::span<const std::u16string>(&sleep, 1));
}

std::u16string GetWebLink(int kind) { return GetWebLinkForLanguage(kind, g_uiLanguageId); }

// For kind 4 the result is the site plus "/download.htm", or plus "/cn/download.htm" for language
// 2052.
std::u16string GetWebLinkForLanguage(int kind, uint16_t uiLanguageId) {
  if (kind == 3) return SupportMailAddress();
  const bool chinese = uiLanguageId == kChineseLanguageId;
  std::u16string link = WebSiteBase();
  if (chinese) link.append(u"/cn");
  switch (kind) {
    case 4: link.append(u"/download.htm"); break;
    case 5: link.append(u"/virtual-drive.htm"); break;
    case 7: link.append(u"/tutorial/index.htm"); break;
    case 6:
      if (chinese) break;
      [[fallthrough]];
    default:
      if (chinese) link.append(u"/index.htm");
      break;
  }
  return link;
}

// Stops at the first sequence that does not fit. With a 4-byte buffer, "aé€" writes 1 + 2 bytes
// and leaves out the 3-byte "€". The return value does not reveal this; only the count in
// `written` does.
int WideToUtf8(std::u16string_view text, std::span<char> buffer, std::size_t* written) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t units = Utf16SequenceLength(text, i);
    const std::string bytes = platform::Utf16ToUtf8(text.substr(i, units));
    if (pos + bytes.size() + 1 > buffer.size()) break;  // keep one byte free, never split
    std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    pos += bytes.size();
    i += units;
  }
  if (written != nullptr) *written = pos;
  return 1;
}

int Utf8ToWide(std::string_view text, std::span<char16_t> buffer, std::size_t* written) {
  // Without a NUL, find gives npos and min keeps the whole text.
  text = text.substr(0, std::min(text.size(), text.find('\0')));
  // Has to follow the NUL cut, which can itself leave an incomplete sequence at the end, and
  // precede the decoding, which would otherwise see the fragment.
  text = text.substr(0, WithoutCutSequence(text));
  const std::u16string decoded = platform::Utf8ToUtf16(text);
  // The test keeps an empty buffer's size from wrapping around to a huge room.
  const std::size_t room = buffer.empty() ? 0 : buffer.size() - 1;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < decoded.size();) {
    const std::size_t units = Utf16SequenceLength(decoded, i);
    if (pos + units > room) break;
    for (std::size_t k = 0; k < units; ++k) buffer[pos++] = decoded[i + k];
    i += units;
  }
  if (written != nullptr) *written = pos;
  return 1;
}

std::string WideToUtf8Static(std::u16string_view text) {
  std::array<char, 1024> buffer{};
  std::size_t n = 0;
  // Text beyond 1023 bytes is dropped without notice.
  WideToUtf8(text, buffer, &n);
  return std::string(buffer.data(), n);
}

std::u16string Utf8ToWideStatic(std::string_view text) {
  std::array<char16_t, 1024> buffer{};
  std::size_t n = 0;
  // At most 1022 units, so that a copy into a 1024-unit field keeps room for two terminators.
  Utf8ToWide(text, std::span<char16_t>(buffer.data(), buffer.size() - 1), &n);
  return std::u16string(buffer.data(), n);
}

int GetOsKind() { return kOsKindModern; }

bool IsVistaOrLater() { return true; }
