/*
 * Handles the switches and commands of command-line mode. The parser finds a name in the table and
 * calls its handler, which reads the values after its own position, stores them in the command
 * state, the writer options or the current document, and returns how many arguments it used. Most
 * commands are only recorded here, one per run, through SetCommand; the two comment commands and
 * "-email" act at once. Order on the line matters: after "convert" the document switches are
 * refused or kept, and ApplyConvertTreeSwitches replays the kept ones through the same handlers
 * once the source is open.
 */
#include "operations/command_switches.h"

#include "containers/daa/daa_writer.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/document_edit.h"
#include "core/image_document.h"
#include "core/memory.h"
#include "core/services.h"
#include "operations/command_line.h"
#include "operations/console_add_path.h"
#include "operations/console_comment.h"
#include "operations/console_executors.h"
#include "operations/console_output.h"
#include "operations/send_mail.h"
#include "operations/command_line_values.h"
#include "platform/utf.h"

namespace {

using Args = std::span<char* const>;

constexpr int kBad = 0;

// g_commandState must be set before any handler runs.
CommandState& State() { return *g_commandState; }

std::u16string Wide(const char* utf8) { return platform::Utf8ToUtf16(utf8); }

// With three arguments and index 1, one value fits (2 < 3) but two do not (3 < 3). Only presence
// is tested, so a following switch also counts as a value.
bool HasArgs(Args args, int index, int count) { return index + count < static_cast<int>(args.size()); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A whole decimal integer; anything else (also an empty text or trailing characters) fails.
bool ParseInt(std::string_view text, int64_t* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  // from_chars accepts a leading '-' but no '+' or blank, and reports a number too large for
  // int64_t as an error. "12x" stores 12 and still fails, so *out counts only when the result is
  // true.
  auto [ptr, ec] = std::from_chars(text.data(), end, *out);
  return ec == std::errc() && ptr == end;
}

// For paths inside an image, where both separators are accepted. Local paths do not go through
// here, because a backslash can be part of a file name on disk.
std::u16string SlashesForward(std::u16string text) {
  for (char16_t& c : text) {
    if (c == u'\\') c = u'/';
  }
  return text;
}

// A command switch refuses to run when a command is already set.
bool SetCommand(uint32_t code) {
  // The first command stays; a second one is refused even when it is the same.
  if (State().commandCode != CMD_NONE) return false;
  State().commandCode = code;
  return true;
}

// The source document of "convert" while its kept switches are applied to it.
ImageDocument* g_convertSource = nullptr;

// The document the switches edit. "convert" opens its source only when it runs: a switch that
// would edit it is refused rather than dropped, except those it keeps (KeptForConvert).
ImageDocument* Document() {
  // Has to come before the CMD_CONVERT test, which would give null while the kept switches are
  // being applied.
  if (g_convertSource != nullptr) return g_convertSource;
  return State().commandCode == CMD_CONVERT ? nullptr : g_currentDocument;
}

// With "convert", keeps a naming switch and its `count` values for ApplyConvertTreeSwitches.
bool KeptForConvert(Args args, int i, int count) {
  // With a value missing nothing is kept, and the handler goes on to its own error. During the
  // replay this is false as well, so that the handler does its real work.
  if (State().commandCode != CMD_CONVERT || g_convertSource != nullptr || !HasArgs(args, i, count)) return false;
  // Copies the switch and its values as strings: for i = 4 and count = 1, args[4] and args[5].
  State().convertTreeSwitches.emplace_back(args.begin() + i, args.begin() + i + count + 1);
  return true;
}

// ----- output and general switches -----

int Recursive(Args, int) {
  State().flags |= kCommandFlagRecursive;
  return 1;
}

int OutputFolder(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  State().outputFolder = Wide(args[i + 1]);
  return 2;
}

int OutputType(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  const std::string_view word = args[i + 1];
  CommandState& s = State();
  if (EqualsNoCase(word, "iso")) {
    s.outputType = kOutputTypeIso;
  } else if (EqualsNoCase(word, "kvf")) {
    s.outputType = kOutputTypeKvf;
  } else if (EqualsNoCase(word, "zip")) {
    // Only the two archive words set archiveSubKind; "iso" and "kvf" leave it alone.
    s.outputType = kOutputTypeArchive;
    s.archiveSubKind = 1;
  } else if (EqualsNoCase(word, "7z")) {
    s.outputType = kOutputTypeArchive;
    s.archiveSubKind = 2;
  } else {
    return kBad;
  }
  return 2;
}

int OutputFile(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  State().outputFile = Wide(args[i + 1]);
  return 2;
}

int SetPassword(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  ArchiveSaveSettings& settings = State().saveSettings;
  // The password is converted first, so a refused one never switches passwordEnabled on.
  if (!ConvertCommandLinePassword(Wide(args[i + 1]), &settings.password)) return kBad;
  settings.passwordEnabled = 1;
  return 2;
}

int VolumeSize(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  uint64_t size = 0;
  if (!ParseCommandLineVolumeSize(args[i + 1], &size)) return kBad;
  // Both fields change together, and only after the size was accepted.
  State().saveSettings.splitToVolumes = 1;
  State().saveSettings.volumeSize = size;
  return 2;
}

int OpenPassword(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  std::u16string text = Wide(args[i + 1]);
  // The field holds 127 characters; a longer password would be cut and then never match.
  if (text.size() > kCommandTextMaxChars) return kBad;
  State().openPassword = std::move(text);
  return 2;
}

int Method(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  const std::string_view word = args[i + 1];
  // Sets nothing: levelOverride keeps the value it has.
  if (EqualsNoCase(word, "normal")) return 2;
  if (EqualsNoCase(word, "better")) {
    g_daaWriterOptions.levelOverride = 2;
  } else if (EqualsNoCase(word, "best")) {
    g_daaWriterOptions.levelOverride = 3;
  } else {
    return kBad;
  }
  return 2;
}

// Eight lower-case hexadecimal digits, two per byte of the handle in memory order (least
// significant byte first).
int OwnerWindow(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  const std::string_view text = args[i + 1];
  if (text.size() != 8) return kBad;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  uint32_t value = 0;
  for (int byte = 0; byte < 4; ++byte) {
    const int high = digit(text[static_cast<size_t>(byte) * 2]);
    const int low = digit(text[static_cast<size_t>(byte) * 2 + 1]);
    if (high < 0 || low < 0) return kBad;
    // The first pair is the lowest byte: "78563412" gives 0x12345678. The cast comes before the
    // shift because a byte of 0x80 or more moved up by 24 would not fit a signed int.
    value |= static_cast<uint32_t>(high * 16 + low) << (8 * byte);
  }
  g_commandLine.ownerWindow = value;
  return 2;
}

int EventName(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  std::u16string text = Wide(args[i + 1]);
  if (text.size() > kCommandTextMaxChars) return kBad;
  State().eventName = std::move(text);
  return 2;
}

int WriterTuningSwitch(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  const std::string_view letter = args[i + 1];
  if (letter.size() != 1 || std::string_view("ABCEHILMNSZ").find(letter[0]) == std::string_view::npos) return kBad;
  // These five letters need a number after them, so the switch takes three arguments. The others
  // take two and pass 0 as the value.
  const bool takesNumber = std::string_view("ABILS").find(letter[0]) != std::string_view::npos;
  int64_t value = 0;
  if (takesNumber && (!HasArgs(args, i, 2) || !ParseInt(args[i + 2], &value))) return kBad;
  std::u16string refusal;
  if (!SetDaaTuningOption(letter[0], value, &refusal)) {
    // The text is filled in by SetDaaTuningOption; without one the refusal goes back to the parser
    // with nothing printed here.
    if (!refusal.empty()) ConsolePrintString(refusal + u"\r\n");
    return kBad;
  }
  return takesNumber ? 3 : 2;
}

// Changes the folder of the whole process, so relative paths used later start from the new one. An
// empty name is accepted and changes nothing.
int WorkingDirectory(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  const char* folder = args[i + 1];
  // A folder that cannot be entered would leave relative outputs landing elsewhere.
  if (folder[0] != '\0' && ::chdir(folder) != 0) return kBad;
  return 2;
}

int ApplyStoredAssociations(Args, int) {
  // The file-association settings are not part of this build: nothing was applied, and the
  // exit code must not say otherwise.
  ExitProgram(-1);
}

int SendByEmail(Args args, int i) {
  // The composer is offered the file; the run ends with the switch's own code either way.
  if (HasArgs(args, i, 1)) (void)SendFileByEmail(Wide(args[i + 1]));
  // The run ends here, so switches after this one are not read.
  ExitProgram(1);
}

// ----- commands -----

int ListVirtualDrives(Args, int) { return SetCommand(CMD_LIST_VIRTUAL_DRIVES) ? 1 : kBad; }

int SetDriveCount(Args args, int i) {
  int64_t count = 0;
  // The number is checked before the command is claimed, so a bad count leaves no command set. 0
  // and 23 are both allowed.
  if (!HasArgs(args, i, 1) || !ParseInt(args[i + 1], &count) || count < 0 || count > 23) return kBad;
  if (!SetCommand(CMD_SET_DRIVE_COUNT)) return kBad;
  State().driveCount = static_cast<int32_t>(count);
  return 2;
}

int Mount(Args args, int i) {
  // SetCommand comes last in the test, so missing values do not leave CMD_MOUNT set.
  if (!HasArgs(args, i, 2) || !SetCommand(CMD_MOUNT)) return kBad;
  State().inputPath = Wide(args[i + 1]);
  // The result is ignored on purpose of keeping the typed path: when no first volume opens,
  // inputPath stays as it was.
  ResolveFirstVolumeName(State().inputPath);
  State().driveText = Wide(args[i + 2]);
  return 3;
}

int Unmount(Args args, int i) {
  if (!HasArgs(args, i, 1)) return kBad;
  const std::string_view drive = args[i + 1];
  // "all", in any letter case, is a command of its own and leaves driveText alone.
  if (EqualsNoCase(drive, "all")) return SetCommand(CMD_UNMOUNT_ALL) ? 2 : kBad;
  if (!SetCommand(CMD_UNMOUNT)) return kBad;
  State().driveText = Wide(args[i + 1]);
  return 2;
}

int Automount(Args, int) { return SetCommand(CMD_AUTOMOUNT) ? 1 : kBad; }

int List(Args args, int i) {
  if (!HasArgs(args, i, 1) || !SetCommand(CMD_LIST)) return kBad;
  State().inputPath = Wide(args[i + 1]);
  // The folder may be left out (the root is listed), also before a switch such as -r.
  if (!HasArgs(args, i, 2) || args[i + 2][0] == '-') {
    // "list a.iso -r" ends here with 2 arguments taken, so the parser reads "-r" next. "list a.iso
    // \docs" goes on below, stores "/docs" and takes 3.
    State().imagePath.assign(1, u'/');
    return 2;
  }
  State().imagePath = SlashesForward(Wide(args[i + 2]));
  return 3;
}

int Extract(Args args, int i) {
  if (!HasArgs(args, i, 2)) return kBad;
  std::u16string full;
  // Made absolute against the folder that is current now, so a "-wd" read later does not move it.
  // The other commands store a relative path as it is. A path that is refused leaves no command
  // set.
  if (!MakeFullCommandLinePath(Wide(args[i + 1]), &full)) return kBad;
  if (!SetCommand(CMD_EXTRACT)) return kBad;
  State().inputPath = std::move(full);
  ResolveFirstVolumeName(State().inputPath);
  State().imagePath = SlashesForward(Wide(args[i + 2]));
  return 3;
}

int Convert(Args args, int i) {
  // Edits made by switches before the command would be lost in the same way.
  if (g_currentDocument != nullptr && g_currentDocument->modifiedMask != 0) return kBad;
  // Once the command is set, Document() gives null until the source is open. A naming switch meant
  // for the converted image therefore has to follow the command.
  if (!HasArgs(args, i, 1) || !SetCommand(CMD_CONVERT)) return kBad;
  State().inputPath = Wide(args[i + 1]);
  return 2;
}

// "create" needs something after it, which is then parsed as a switch of its own.
int Create(Args args, int i) {
  if (!HasArgs(args, i, 1) || !SetCommand(CMD_CREATE)) return kBad;
  State().inputPath = Wide(args[i + 1]);
  return 1;
}

int Add(Args args, int i) {
  // The Document() test is what refuses "-add" after "convert": ConsoleAddSwitch reads
  // g_currentDocument by itself and would edit it.
  if (!HasArgs(args, i, 2) || Document() == nullptr) return kBad;
  // False means an unusable image folder text. A local path that cannot be added does not come
  // back here, as ConsoleAddSwitch ends the run.
  return ConsoleAddSwitch(Wide(args[i + 1]), Wide(args[i + 2])) ? 3 : kBad;
}

int Help(Args, int) { return SetCommand(CMD_HELP) ? 1 : kBad; }
int CreateLangFile(Args, int) { return SetCommand(CMD_CREATE_LANG_FILE) ? 1 : kBad; }

// ----- document switches -----

int Label(Args args, int i) {
  // Must come before the Document() test, which fails after "convert". In the replay it returns
  // false and the label is set on the source.
  if (KeptForConvert(args, i, 1)) return 2;
  if (!HasArgs(args, i, 1) || Document() == nullptr) return kBad;
  SetVolumeText(Document(), VOLUME_TEXT_LABEL, Wide(args[i + 1]));
  SetDocumentModified(kModifiedLabel);
  return 2;
}

int JolietLevel(Args args, int i) {
  int64_t level = -1;
  if (!HasArgs(args, i, 1) || !ParseInt(args[i + 1], &level) || level < 0 || level > 3) {
    ConsolePrintf("Jolitet level must be from 0 tp 3.\r\n");
    return kBad;
  }
  // This switch is not among those kept for "convert", so after that command it is refused here.
  if (Document() == nullptr) return kBad;
  Document()->jolietLevel = static_cast<int32_t>(level);
  SetDocumentModified(kModifiedEntries);
  return 2;
}

int Udf(Args args, int i) {
  // -1 means no valid word was seen, which covers a missing value and any word but "on" and "off".
  int value = -1;
  if (HasArgs(args, i, 1)) {
    if (EqualsNoCase(args[i + 1], "on")) value = 1;
    if (EqualsNoCase(args[i + 1], "off")) value = 0;
  }
  if (value < 0) {
    ConsolePrintf("Usage: -udf on | off\r\n");
    return kBad;
  }
  if (Document() == nullptr) return kBad;
  Document()->udfEnabled = value;
  SetDocumentModified(kModifiedEntries);
  return 2;
}

int IsoNameLength(Args args, int i) {
  // Kept before its value is looked at: after "convert", "-iso-name-len 50" is accepted now and
  // refused only in ApplyConvertTreeSwitches.
  if (KeptForConvert(args, i, 1)) return 2;
  int64_t length = 0;
  if (!HasArgs(args, i, 1) || !ParseInt(args[i + 1], &length) || (length != 12 && length != 30 && length != 221)) {
    ConsolePrintf("Usage: -iso-name-len 12 | 30 | 221\r\n");
    return kBad;
  }
  if (Document() == nullptr) return kBad;
  Document()->isoNameLimit = static_cast<int32_t>(length);
  SetDocumentModified(kModifiedEntries);
  return 2;
}

int JolietNameLength(Args args, int i) {
  // Without a value the switch is not kept, so the usage text appears at once even after
  // "convert".
  if (KeptForConvert(args, i, 1)) return 2;
  int64_t length = 0;
  if (!HasArgs(args, i, 1) || !ParseInt(args[i + 1], &length) || (length != 64 && length != 110)) {
    ConsolePrintf("Usage: -joliet-name-len 64 | 110\r\n");
    return kBad;
  }
  if (Document() == nullptr) return kBad;
  Document()->jolietNameLimit = static_cast<int32_t>(length);
  SetDocumentModified(kModifiedEntries);
  return 2;
}

int AllowLowerCase(Args args, int i) {
  // The switch has no value, so only its own name is kept.
  if (KeptForConvert(args, i, 0)) return 1;
  if (Document() == nullptr) return kBad;
  Document()->allowLowerCase = 1;
  SetDocumentModified(kModifiedEntries);
  return 1;
}

int DisableOptimization(Args, int) {
  // Not kept for "convert", so it is refused there like any run without a document.
  if (Document() == nullptr) return kBad;
  Document()->optimizeDuplicates = 0;
  SetDocumentModified(kModifiedEntries);
  return 1;
}

// The five date switches share one reader; `field` picks the document's date.
int DateSwitch(Args args, int i, time_t ImageDocument::*field) {
  int64_t value = 0;
  if (!HasArgs(args, i, 1) || !ParseCommandLineDate(args[i + 1], &value)) {
    // args[i] is the switch as typed, so one message serves all five names.
    ConsolePrintf("Usage: %s mm-dd-yyyy:hh:mm:ss\r\n", args[i]);
    return kBad;
  }
  if (Document() == nullptr) return kBad;
  Document()->*field = static_cast<time_t>(value);
  SetDocumentModified(kModifiedEntries);
  return 2;
}

// The table holds plain two-parameter function pointers, so each date needs a small function of
// its own to name its member.
int FileDate(Args args, int i) { return DateSwitch(args, i, &ImageDocument::fixedRootDate); }
int CreationDate(Args args, int i) { return DateSwitch(args, i, &ImageDocument::creationTime); }
int ModificationDate(Args args, int i) { return DateSwitch(args, i, &ImageDocument::modificationTime); }
int EffectiveDate(Args args, int i) { return DateSwitch(args, i, &ImageDocument::effectiveTime); }
int ExpirationDate(Args args, int i) { return DateSwitch(args, i, &ImageDocument::expirationTime); }

int Comment(Args args, int i) {
  if (!HasArgs(args, i, 1)) {
    ConsolePrintf("Usage: -comment <string>\r\n");
    return kBad;
  }
  // The comment goes into the save settings and not into a document, so this works without one and
  // also after "convert".
  SetCommentFromText(Wide(args[i + 1]), &State().saveSettings);
  return 2;
}

int CommentFromFile(Args args, int i) {
  if (!HasArgs(args, i, 1) || !SetCommentFromFile(args[i + 1], &State().saveSettings)) {
    ConsolePrintf("Usage: -comment <string>\r\n");
    return kBad;
  }
  return 2;
}

// Each comment command overwrites this, so with two of them on the line the later result stands.
int g_commentCommandResult = -1;

int ShowComment(Args args, int i) {
  if (!HasArgs(args, i, 1)) {
    ConsolePrintf("Usage: show-comment <image file>\r\n");
    return kBad;
  }
  // Runs during parsing and does not claim the command slot. A failure shows only in
  // g_commentCommandResult; the arguments still count as well formed.
  g_commentCommandResult = RunShowCommentCommand(Wide(args[i + 1]));
  return 2;
}

int ExtractCommentToFile(Args args, int i) {
  if (!HasArgs(args, i, 2)) {
    ConsolePrintf("Usage: extract-comment-to-file <image file> <comment file>\r\n");
    return kBad;
  }
  // Runs at once like ShowComment, and takes its three arguments whatever the result.
  g_commentCommandResult = RunExtractCommentToFileCommand(Wide(args[i + 1]), Wide(args[i + 2]));
  return 3;
}

// Names are compared whole, so "-o" does not catch "-od". The array size must match the number of
// rows: a row too many does not compile, while one too few leaves an entry with a null handler.
constexpr std::array<SwitchEntry, 45> kSwitchTable{{
    {"-r", Recursive},
    {"-od", OutputFolder},
    {"-ot", OutputType},
    {"-o", OutputFile},
    {"-setpassword", SetPassword},
    {"-volsize", VolumeSize},
    {"-wd", WorkingDirectory},
    {"-password", OpenPassword},
    {"-method", Method},
    {"-hwnd", OwnerWindow},
    {"-evt", EventName},
    {"-OO", WriterTuningSwitch},
    {"-vset", ApplyStoredAssociations},
    {"-email", SendByEmail},
    {"listvd", ListVirtualDrives},
    {"setvdnum", SetDriveCount},
    {"mount", Mount},
    {"unmount", Unmount},
    {"automount", Automount},
    {"list", List},
    {"extract", Extract},
    {"convert", Convert},
    {"create", Create},
    {"-add", Add},
    {"-delete", Convert},
    {"-label", Label},
    {"-joliet", JolietLevel},
    {"-udf", Udf},
    {"-iso-name-len", IsoNameLength},
    {"-joliet-name-len", JolietNameLength},
    {"-allow-lower-case-iso-name", AllowLowerCase},
    {"-disable-optimization", DisableOptimization},
    {"-file-datetime", FileDate},
    {"-vol-creation-datetime", CreationDate},
    {"-vol-modification-datetime", ModificationDate},
    {"-vol-effective-datetime", EffectiveDate},
    {"-vol-expiration-datetime", ExpirationDate},
    {"-comment", Comment},
    {"-comment-from-file", CommentFromFile},
    {"show-comment", ShowComment},
    {"extract-comment-to-file", ExtractCommentToFile},
    {"-?", Help},
    {"-h", Help},
    {"-help", Help},
    {"create-lang-file", CreateLangFile},
}};

}  // namespace

// The table lives as long as the program, so the span may be kept.
std::span<const SwitchEntry> SwitchTable() { return kSwitchTable; }

// Requires a source that is not null. With null, the handlers would keep their switches again and
// so grow the list while it is being walked.
bool ApplyConvertTreeSwitches(ImageDocument* source) {
  bool applied = true;
  // From here Document() returns the source and KeptForConvert declines, which lets the same
  // handlers edit it.
  g_convertSource = source;
  for (const std::vector<std::string>& kept : State().convertTreeSwitches) {
    std::vector<char*> argv;
    // The pointers lead into the kept strings, so the list must not change during the loop. The
    // cast only fits the handlers' argument type; the words are not written to.
    for (const std::string& word : kept) argv.push_back(const_cast<char*>(word.c_str()));
    for (const SwitchEntry& entry : kSwitchTable) {
      if (entry.name != kept.front()) continue;
      // Index 0 because the kept words start with the switch: for {"-label", "DISC"} the value is
      // argv[1].
      if (entry.handler(argv, 0) <= kBad) {
        ConsolePrintf("Bad parameter: %s", kept.front().c_str());
        applied = false;
      }
      break;
    }
    // Stops at the first refused switch; those before it stay applied to the source.
    if (!applied) break;
  }
  // Reached after a failure too, since the loops leave by break; otherwise Document() would go on
  // returning the source.
  g_convertSource = nullptr;
  return applied;
}

// "-wd" is in the table as well, so one elsewhere on the line runs in its turn.
int HandleWorkingDirectorySwitch(std::span<char* const> args, int index) { return WorkingDirectory(args, index); }

int CommentCommandResult() { return g_commentCommandResult; }
// Puts back the starting value, so that a later parse in the same process does not see an old
// result.
void ResetCommentCommandResult() { g_commentCommandResult = -1; }
