/*
 * Formats 8-bit text, brackets password input with echo markers and prints the console's fixed
 * texts. Output ends in the core's ConsolePrintf or ConsolePrintString: ANSI text is formatted,
 * converted to UTF-16 and then printed, while markers, banner and help go straight there. The
 * liveness test alone asks the console channel instead of writing. No state is kept here; the run
 * flags come from g_commandLine.
 */
#include "operations/console_output.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/services.h"
#include "operations/console_channel.h"
#include "platform/codepage.h"
#include "platform/utf.h"

namespace {

// Formats in two passes: the first, with a null buffer, only measures. That pass uses up the
// argument list it is given, so it gets a copy and `args` stays fresh for the second. `ok` tells a
// formatting error from a text that is really empty, as both return an empty string.
std::string FormatAnsi(const char* format, va_list args, bool* ok) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  *ok = n >= 0;
  if (n < 0) return {};
  // One byte more than the length, for the terminator vsnprintf writes. "%d" with 42 measures 2,
  // so the buffer is 3 bytes, and the resize below drops the terminator to leave "42".
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

void ConsolePrintAnsiText(std::string_view ansi) {
  std::optional<std::u16string> wide = platform::MultiByteToUtf16(ansi, platform::kCodePageAnsi);
  // Bytes that cannot be converted print as an empty string, and the caller is not told.
  ConsolePrintString(wide ? std::u16string_view(*wide) : std::u16string_view());
}

int ConsolePrintAnsi(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = false;
  std::string text = FormatAnsi(format, args, &ok);
  va_end(args);
  // Nothing has been printed yet at this point, so a failed format leaves no partial output.
  if (!ok) return -1;
  ConsolePrintAnsiText(text);
  return 0;
}

int IsConsoleClientAlive() {
  // Internal runs answer without asking the channel, so its state cannot make them look dead.
  if (g_commandLine.elevatedRun || g_commandLine.ownerRun) return 0;
  return console_channel::IsFrontEndAlive() ? 0 : -1;
}

// Adds no line end, so the dots and the closing " done." follow on the same line.
void ConsoleStartTicks(std::u16string_view text) { ConsolePrintString(text); }

void ConsoleDone() { ConsolePrintf(" done.\r\n"); }

void ConsoleEchoMarker(int on) { ConsolePrintf("%s", on ? "<E1>" : "<E0>"); }

bool ConsoleReadPassword(std::u16string* password) {
  ConsoleEchoMarker(0);
  bool got = ConsoleReadLine(password);
  // Sent before the result is looked at, so the terminal gets its echo back even when the input
  // ended without a password.
  ConsoleEchoMarker(1);
  if (!got) NoteConsoleInputEnded();
  return got;
}


void PrintConsoleBanner() {
  ConsolePrintf("\r\n");
  // The version word comes from the language table as UTF-16, so this line is joined and printed
  // as a wide string.
  ConsolePrintString(u"Velmorabinder " + GetLangString(1760, u"Version") + u" 1.0\r\n");
  ConsolePrintf("            Type ztcmd -? for help\r\n\r\n");
}

void PrintConsoleHelp() {
  static constexpr const char* kLines[] = {
      "Usage:    ztcmd <command> [parameters] [-switches]\r\n\r\n",
      "<Commands>\r\n",
      "\r\n",
      " listvd           List all virtual drives created by Velmorabinder\r\n",
      "\r\n",
      " setvdnum <n>     Set number of virtual drives. n is between 0 and 23.\r\n",
      "     Example:  Set number of virtual drives to 1.\r\n",
      "     Command:  ztcmd setvdnum 1\r\n",
      "\r\n",
      " mount <file name> <drive>        Mount archive.\r\n",
      "     Example:  Mount d:\\test.zip to drive F: .\r\n",
      "     Command:  ztcmd mount d:\\test.zip F:\r\n",
      "\r\n",
      " unmount <drive|all>              Unmount archive.\r\n",
      "     Example:  unmount drive F: .\r\n",
      "     Command:  ztcmd unmount F:\r\n",
      "     Example:  unmount all drives.\r\n",
      "     Command:  ztcmd unmount all\r\n",
      "\r\n",
      " list <archive name> <directory>    List files and directorys in archive.\r\n",
      "     Example:  List all files and directorys in root direcory of d:\\test.zip \r\n",
      "               recursively.\r\n",
      "     Command:  ztcmd list d:\\test.zip / -r\r\n",
      "\r\n",
      " extract <archive name> <dir/file name>   Extract file/directory from archive.\r\n",
      "     Example:  Extract all files and directorys in root direcory of d:\\test.zip\r\n",
      "               to d:\\temp recursively.\r\n",
      "     Command:  ztcmd extract d:\\test.zip / -od d:\\temp\r\n",
      "\r\n",
      " convert <image file>    Convert image file to other format.\r\n",
      "     Example:  Convert d:\\test.iso to d:\\test.xdi \r\n",
      "     Command:  ztcmd convert d:\\test.iso -o d:\\test.xdi\r\n",
      "\r\n",
      " create                  Create archive from files or folders.\r\n",
      "     Example:  Create d:\\test.zip from d:\\test and d:\\test.txt.\r\n",
      "     Command:  ztcmd create -o d:\\test.zip -add d:\\test / -add d:\\test.txt / \r\n",
      "\r\n",
      "<Switches>\r\n",
      "\r\n",
      " -r             List directory recursively.\r\n",
      " -o             Specify output file name.\r\n",
      " -od            Specify output folder.\r\n",
      " -add <local dir/file name> <dir in image file>\r\n",
      "                Add local file or directory to output file.\r\n",
      " -volsize <n>   Split output file to multiple volumes, and set volume\r\n",
      "                size to <n>. Example: -volsize 100M\r\n",
      " -setpassword <password>   Set password for output file. \r\n",
      "                Example: -setpassword 60917283\r\n",
  };
  // Each line is passed as an argument, not as the format, so a percent sign added to the help
  // text would print as it is.
  for (const char* line : kLines) ConsolePrintf("%s", line);
}
